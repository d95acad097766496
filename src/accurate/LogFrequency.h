// Log-frequency spectrogram with tuning estimation, the front end of the accurate recognition mode.
//
// Use:
//  1. LogSpectrumSettings s;              // fftSize 0 (4096 at 44100 Hz), hopSeconds 0.02,
//                                         // binsPerSemitone 3, lowestMidi 33 (A1), highestMidi 96 (C7)
//  2. LogSpectrogram ls = computeLogSpectrogram(samples, frames, 44100, s);
//                                         // ls.frames 3000 for a minute, ls.numBins 192, ls.hopSeconds 0.02
//  3. double cents = estimateTuning(ls);  // e.g. -19.7 for a song played 20 cents flat
//  4. applyTuning(ls, cents);             // moves every frame so that semitone centres sit on bins 3k+1
//  5. const float* row = ls.frame(i);     // magnitudes of frame i, bin b at MIDI pitch ls.binPitch(b)
//
// Frame i is centred on sample i * hop (the signal is padded with half a window of zeros at the start),
// so frame i belongs to time i * hopSeconds. Each frame is a Hann-windowed short-time Fourier transform;
// its magnitude spectrum is mapped onto log-spaced bins with a triangular kernel that interpolates where
// the log bins are denser than the FFT bins (low notes) and averages where they are sparser (high notes).
// Tuning is estimated as in Mauch & Dixon (2010), "Approximate note transcription for the improved
// identification of difficult chords", ISMIR: the phase of the three-bins-per-semitone periodicity of the
// song's mean log spectrum.
#pragma once

#include <memory>
#include <vector>

#include "FFT.h"  // RealFFT, the transform of every frame

struct LogSpectrumSettings {
    int fftSize = 0;            // 0: about 93 ms, the power of two nearest to rate * 0.0929 (4096 at 44100 Hz,
                                // 1024 at the analysis rate 11025 Hz)
    double minAnalysisRate = 10000.0;  // the signal is decimated by the largest power of two that keeps
                                       // at least this rate (44100 Hz by 4); 0 keeps the sample rate
    double hopSeconds = 0.02;   // hop between frames
    int binsPerSemitone = 3;    // must be odd, so that one bin sits on each semitone centre
    int lowestMidi = 33;        // A1, 55 Hz
    int highestMidi = 96;       // C7, 2093 Hz
};

struct LogSpectrogram {
    int samplerate = 0;           // analysis rate, after decimation
    int fftSize = 0;
    int hop = 0;                  // samples
    double hopSeconds = 0.0;      // hop / samplerate
    int binsPerSemitone = 3;
    int lowestMidi = 33;
    int numBins = 0;              // (highestMidi - lowestMidi + 1) * binsPerSemitone
    int frames = 0;
    double tuningCents = 0.0;     // the correction applied by applyTuning, 0 before
    std::vector<float> data;      // frames * numBins, frame after frame
    std::vector<float> energy;    // mean square of the windowed samples of each frame

    float* frame(int i) { return data.data() + static_cast<size_t>(i) * numBins; }
    const float* frame(int i) const { return data.data() + static_cast<size_t>(i) * numBins; }
    // MIDI pitch of bin b (fractional); bins binsPerSemitone * k + binsPerSemitone / 2 are semitone centres.
    double binPitch(int b) const {
        return lowestMidi + (b - binsPerSemitone / 2) / static_cast<double>(binsPerSemitone);
    }
};

// The FFT size used for a sample rate when the settings leave it at 0.
int logSpectrumFftSize(int samplerate);

// The decimation factor for a sample rate: the largest power of two (up to 8) with samplerate / factor
// at least minRate.
int decimationFactor(int samplerate, double minRate);

// Low-pass filters and keeps every factor-th sample. The filter (a Blackman-windowed sinc of 10 * factor + 1
// taps, cut-off at the new Nyquist frequency) is flat up to about half of it, well above C7 (2093 Hz),
// and stops everything that would fold back below that. The output has ceil(frames / factor) samples.
std::vector<float> decimate(const float* samples, long frames, int factor);

// Computes the spectrogram of frames mono samples. A song shorter than one hop gives one frame.
// Throws std::invalid_argument for a sample rate below 8000 Hz or invalid settings.
// The same as LogSpectrogramStream fed with all samples at once.
LogSpectrogram computeLogSpectrogram(const float* samples, long frames, int samplerate,
                                     const LogSpectrumSettings& settings);

// The spectrogram of a song whose samples arrive a chunk at a time (read from a file, say): decimation and
// the frame transforms run as the samples come, so only the spectrogram (192 floats per 20 ms frame, about
// 38 KB per second of audio) is kept, never the song's samples. The result equals computeLogSpectrogram's
// bit for bit, however the samples are split into chunks.
//
// Use:
//  1. LogSpectrogramStream st(44100, 7938000, LogSpectrumSettings());  // 180 s at 44100 Hz, as announced
//                                                                        // by the file header
//  2. st.push(chunk, 65536);        // any number of calls, the samples in order, chunks of any length
//  3. LogSpectrogram ls = st.finish();   // ls.frames 8981; the stream is spent afterwards
//
// The constructor throws std::invalid_argument as computeLogSpectrogram does. push throws std::logic_error
// when more samples arrive than announced, finish when fewer did (a reader stops on a short file first).
//
// Open-ended (a live input, length unknown): LogSpectrogramStream st(44100, LogSpectrumSettings());
// st.push(chunk, 441); LogSpectrogram part = st.takeFrames(); hands out the frames completed since the last
// call (part.frames of them, frame i of the stream is part row i - framesTaken() before the call) and keeps
// none of them. A frame is complete when the samples up to half a window after its centre are in (about
// 50 ms plus the decimation filter's 5 input samples per factor); those frames equal computeLogSpectrogram's
// bit for bit. There is no end: a caller that stops pushes half a window of zeros to get the last frames.
class LogSpectrogramStream {
public:
    LogSpectrogramStream(int samplerate, long totalFrames, const LogSpectrumSettings& settings);
    LogSpectrogramStream(int samplerate, const LogSpectrumSettings& settings);  // open-ended
    LogSpectrogram takeFrames();    // open-ended only (std::logic_error otherwise)
    int framesTaken() const;        // frames handed out so far
    ~LogSpectrogramStream();
    LogSpectrogramStream(const LogSpectrogramStream&) = delete;
    LogSpectrogramStream& operator=(const LogSpectrogramStream&) = delete;

    void push(const float* samples, long count);
    LogSpectrogram finish();

private:
    struct State;
    std::unique_ptr<State> mState;
};

// Tuning of the song in cents relative to A = 440 Hz, in [-50, 50). A silent song gives 0.
double estimateTuning(const LogSpectrogram& ls);

// Shifts every frame by -cents so that the song's semitone centres land on the centre bins.
void applyTuning(LogSpectrogram& ls, double cents);

// One sinusoid: MIDI pitch (fractional) and amplitude.
struct Partial {
    double midiPitch;
    double amplitude;
};

// The log-frequency image of a sum of sinusoids through the same window and mapping as the spectrogram
// (layout gives sample rate, FFT size and bins): adds it into out (numBins values). Used to build note
// profiles whose peaks have exactly the width they have in the spectrogram.
void addSinusoidImage(const LogSpectrogram& layout, const std::vector<Partial>& partials, float* out);

// Test-signal renderer: turns a chord label text into a WAV file of synthetic harmonic tones.
//
// Use:
//  1. render::Options opt;                 // samplerate 44100, channels 1, amplitude 0.25 (peak of
//     opt.channels = 2;                    //   one tone), bass true, tuningCents 0.0 (+50 = quarter tone up)
//  2. render::renderLabelText("0\tCMaj\n2\tAMin7\n4\n", "x.wav", opt, &err);
//                                           // true on success; false with a message in err
//  3. render::renderLabelFile("examples/demo.txt", "demo.wav", opt);
//  4. auto s = render::sine(440.0, 1.0, 44100);     // 44100 samples of A4 at amplitude 0.5
//     render::writeWav("a.wav", s, 44100, 1);       // 16-bit PCM WAV, interleaved frames
//
// Label text: one "time<TAB or blank>label" per line, time in seconds with a decimal comma or point;
// lines starting with "#" and empty lines are skipped; the last line's time ends the song (its label,
// if any, is ignored). Labels: a chord name of the vocabulary (ChordVocabulary.h): a note name (A..G,
// optionally "#" or "b") followed by a quality such as Maj, Min, Maj7 (major triad + minor seventh), Min7,
// MajMaj7, Dim or Sus4, e.g. CMaj, F#Min7, BbMaj7, and optionally '/' and a bass note (CMaj/E, an
// inversion); "N" is silence. Of a label with alternatives ("CMaj/AMin") the first is rendered; the
// analyzer's key line ("Cdur", "amoll", "-1") renders as silence. Times must not decrease. Before the
// first label the song is silent.
//
// Sound: every chord tone is placed in the octave C4..B4 and played as 6 partials with amplitudes
// 1/k, a 10 ms attack, an exponential decay (time constant 1.5 s) and a 10 ms release at the chord's
// end; with `bass`, the root (an inversion's bass note) also sounds in the octave C3..B3. A4 = 440 Hz shifted by tuningCents.
// Every channel gets the same signal. If the mix would clip, the whole song is scaled to a peak of
// 0.99. The output depends only on the text and the options.
#pragma once

#include <string>
#include <vector>

namespace render {

struct Options {
    int samplerate = 44100;
    int channels = 1;
    double amplitude = 0.25;
    bool bass = true;
    double tuningCents = 0.0;
};

bool renderLabelText(const std::string& labelText, const std::string& wavPath, const Options& opt,
                     std::string* error = nullptr);
bool renderLabelFile(const std::string& labelPath, const std::string& wavPath, const Options& opt,
                     std::string* error = nullptr);

// amplitude * sin(2 pi f t) for round(seconds * samplerate) samples.
std::vector<float> sine(double freqHz, double seconds, int samplerate, double amplitude = 0.5);
// Writes interleaved float frames as a 16-bit PCM WAV (values clipped to -1..1).
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int samplerate, int channels);

}  // namespace render

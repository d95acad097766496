// Front end of the accurate mode: real FFT, decimation, log spectrogram, tuning, note transcription.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "AccurateRecogniser.h"
#include "LogFrequency.h"
#include "NoteSalience.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

const double kPi = 3.14159265358979323846;

double midiHz(double m) { return 440.0 * std::pow(2.0, (m - 69.0) / 12.0); }

// Harmonic tones: every note with `partials` partials of amplitude decay^(h-1), detuned by cents.
std::vector<float> tones(const std::vector<int>& notes, double seconds, int sr, int partials, double decay,
                         double cents = 0.0, double amp = 0.1) {
    std::vector<float> out(static_cast<size_t>(seconds * sr), 0.0f);
    for (int n : notes) {
        const double f0 = midiHz(n + cents / 100.0);
        double a = amp;
        for (int h = 1; h <= partials; ++h, a *= decay) {
            const double f = f0 * h;
            if (f >= sr / 2.0) break;
            for (size_t i = 0; i < out.size(); ++i) out[i] += static_cast<float>(a * std::sin(2.0 * kPi * f * i / sr));
        }
    }
    return out;
}

// Notes whose salience is at least `share` of the strongest, summed over all frames.
std::vector<int> strongNotes(const NoteSaliences& ns, double share) {
    std::vector<double> total(ns.numNotes, 0.0);
    for (int f = 0; f < ns.frames; ++f)
        for (int n = 0; n < ns.numNotes; ++n) total[n] += ns.frame(f)[n];
    const double mx = *std::max_element(total.begin(), total.end());
    std::vector<int> notes;
    for (int n = 0; n < ns.numNotes; ++n)
        if (mx > 0.0 && total[n] >= share * mx) notes.push_back(ns.lowestMidi + n);
    return notes;
}

}  // namespace

TEST(RealFFT, MatchesDirectTransformOnRandomInput) {
    const int n = 64;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> in(n);
    for (float& v : in) v = d(rng);
    RealFFT fft(n);
    const std::complex<float> sentinel(1234.0f, -1234.0f);
    std::vector<std::complex<float>> out(n / 2 + 2, sentinel);
    fft.forward(in.data(), out.data());
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> ref(0.0, 0.0);
        for (int t = 0; t < n; ++t) ref += std::polar(1.0, -2.0 * kPi * k * t / n) * static_cast<double>(in[t]);
        EXPECT_NEAR(out[k].real(), ref.real(), 1e-4) << "bin " << k;
        EXPECT_NEAR(out[k].imag(), ref.imag(), 1e-4) << "bin " << k;
    }
    EXPECT_EQ(out[n / 2 + 1], sentinel);  // nothing written past n/2 + 1 bins
}

TEST(RealFFT, DcNyquistAndSine) {
    const int n = 32;
    RealFFT fft(n);
    std::vector<std::complex<float>> out(n / 2 + 1);
    struct Case {
        const char* name;
        std::vector<float> in;
        int peakBin;
        float peak;
    };
    std::vector<float> dc(n, 1.0f), nyq(n), sine(n);
    for (int t = 0; t < n; ++t) {
        nyq[t] = t % 2 ? -1.0f : 1.0f;
        sine[t] = static_cast<float>(std::sin(2.0 * kPi * 3 * t / n));
    }
    for (const Case& c : {Case{"dc", dc, 0, n * 1.0f}, Case{"nyquist", nyq, n / 2, n * 1.0f},
                          Case{"sine", sine, 3, n / 2.0f}}) {
        fft.forward(c.in.data(), out.data());
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_NEAR(std::abs(out[k]), k == c.peakBin ? c.peak : 0.0f, 1e-3) << c.name << " bin " << k;
    }
    EXPECT_THROW(RealFFT(48), std::invalid_argument);
    EXPECT_THROW(RealFFT(2), std::invalid_argument);
}

TEST(Decimate, KeepsLowToneAndRemovesHighOne) {
    const int sr = 44100;
    EXPECT_EQ(decimationFactor(44100, 10000.0), 4);
    EXPECT_EQ(decimationFactor(22050, 10000.0), 2);
    EXPECT_EQ(decimationFactor(8000, 10000.0), 1);
    EXPECT_EQ(decimationFactor(44100, 0.0), 1);
    auto rms = [](const std::vector<float>& v) {
        double s = 0.0;
        for (size_t i = v.size() / 4; i < 3 * v.size() / 4; ++i) s += v[i] * v[i];
        return std::sqrt(s / (v.size() / 2));
    };
    const std::vector<float> low = tones({69}, 0.5, sr, 1, 1.0, 0.0, 1.0);      // 440 Hz
    const std::vector<float> high = tones({122}, 0.5, sr, 1, 1.0, 0.0, 1.0);    // 9397 Hz, would fold to 1628 Hz
    const std::vector<float> lowOut = decimate(low.data(), static_cast<long>(low.size()), 4);
    const std::vector<float> highOut = decimate(high.data(), static_cast<long>(high.size()), 4);
    EXPECT_EQ(lowOut.size(), (low.size() + 3) / 4);
    EXPECT_NEAR(rms(lowOut), std::sqrt(0.5), 0.01);
    EXPECT_LT(rms(highOut), 0.01);
}

TEST(Decimate, EqualsTheDirectFilterAtEveryOutputEdgesIncluded) {
    // The documented filter evaluated directly in double precision: a Blackman-windowed sinc of 10 x factor
    // + 1 taps, normalised to unit gain, samples outside the song taken as zero.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int factor : {2, 4}) {
        for (long frames : {1L, 13L, 1001L}) {
            std::vector<float> in(frames);
            for (float& v : in) v = d(rng);
            const std::vector<float> out = decimate(in.data(), frames, factor);
            ASSERT_EQ(static_cast<long>(out.size()), (frames + factor - 1) / factor);
            const int half = 5 * factor;
            std::vector<double> taps;
            double sum = 0.0;
            for (int i = -half; i <= half; ++i) {
                const double x = static_cast<double>(i) / factor;
                const double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
                taps.push_back(sinc * (0.42 + 0.5 * std::cos(kPi * i / half) + 0.08 * std::cos(2.0 * kPi * i / half)));
                sum += taps.back();
            }
            for (size_t o = 0; o < out.size(); ++o) {
                double ref = 0.0;
                for (int i = -half; i <= half; ++i) {
                    const long k = static_cast<long>(o) * factor + i;
                    if (k >= 0 && k < frames) ref += taps[i + half] / sum * in[k];
                }
                EXPECT_NEAR(out[o], ref, 2e-6) << "factor " << factor << ", " << frames << " frames, output " << o;
            }
        }
    }
}

TEST(LogSpectrogramStream, ChunksOfAnySizeGiveTheSameSpectrogramBitForBit) {
    struct Case {
        int rate;      // 44100 decimates by 4, 22050 by 2, 11025 not at all
        long frames;   // 0, shorter than a window, a few seconds
        std::vector<long> chunks;  // pushed in turn, the last size repeated
    };
    const Case cases[] = {{44100, 0, {1}},           {44100, 5, {1}},        {44100, 3000, {1}},
                          {44100, 90001, {7, 4096}}, {44100, 90001, {65536}}, {22050, 45001, {1, 333}},
                          {11025, 30000, {1023, 5}}};
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        std::vector<float> s = tones({45, 64, 69}, static_cast<double>(c.frames) / c.rate, c.rate, 3, 0.7);
        s.resize(c.frames);
        for (float& v : s) v += noise(rng);
        const LogSpectrogram whole = computeLogSpectrogram(s.data(), c.frames, c.rate, LogSpectrumSettings());
        LogSpectrogramStream stream(c.rate, c.frames, LogSpectrumSettings());
        long pos = 0;
        for (size_t k = 0; pos < c.frames; ++k) {
            const long n = std::min(c.chunks[std::min(k, c.chunks.size() - 1)], c.frames - pos);
            stream.push(s.data() + pos, n);
            pos += n;
        }
        const LogSpectrogram chunked = stream.finish();
        ASSERT_EQ(chunked.frames, whole.frames);
        EXPECT_EQ(chunked.samplerate, whole.samplerate);
        EXPECT_TRUE(chunked.data == whole.data);
        EXPECT_TRUE(chunked.energy == whole.energy);
    }
}

TEST(LogSpectrogramStream, RefusesOtherCountsThanAnnounced) {
    const std::vector<float> s(1000, 0.1f);
    LogSpectrogramStream more(44100, 999, LogSpectrumSettings());
    EXPECT_THROW(more.push(s.data(), 1000), std::logic_error);
    LogSpectrogramStream fewer(44100, 1000, LogSpectrumSettings());
    fewer.push(s.data(), 999);
    EXPECT_THROW(fewer.finish(), std::logic_error);
    EXPECT_THROW(LogSpectrogramStream(4000, 10, LogSpectrumSettings()), std::invalid_argument);
}

TEST(LogSpectrogramStream, AFileStreamedGivesTheChordsOfTheLoadedSong) {
    testsupport::TempDir dir;
    const std::string wav = dir.path + "/song.wav";
    render::Options opt;
    opt.channels = 2;
    ASSERT_TRUE(render::renderLabelText("0\tN\n0,5\tCMaj\n2\tAMin7\n3,5\tGMaj\n5\n", wav, opt));
    AccurateSettings settings;
    settings.detectKey = true;
    const AccurateResult loaded = accurateRecognise(Sounddata(wav), settings);
    SoundStream in(wav);
    const AccurateResult streamed = accurateRecognise(in, settings);
    EXPECT_EQ(accurateLabelText(streamed, 0, true), accurateLabelText(loaded, 0, true));
    EXPECT_EQ(streamed.seconds, loaded.seconds);
    EXPECT_EQ(streamed.tuningCents, loaded.tuningCents);
    EXPECT_EQ(accurateChromaText(streamed), accurateChromaText(loaded));
}

TEST(LogSpectrum, SinePeaksOnItsSemitoneCentre) {
    const int sr = 44100;
    for (int midi : {45, 57, 69, 81, 93}) {
        const std::vector<float> s = tones({midi}, 1.0, sr, 1, 1.0, 0.0, 0.5);
        LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
        ASSERT_EQ(ls.numBins, 64 * 3);
        EXPECT_EQ(ls.samplerate, 11025);
        EXPECT_EQ(ls.fftSize, 1024);
        const float* row = ls.frame(ls.frames / 2);
        const int peak = static_cast<int>(std::max_element(row, row + ls.numBins) - row);
        EXPECT_NEAR(ls.binPitch(peak), midi, 0.34) << "midi " << midi;
        // Where log bins are denser than FFT bins the peak keeps the sinusoid's amplitude; above, the
        // log bins average several FFT bins.
        if (midi <= 69) {
            EXPECT_NEAR(row[peak], 0.5, 0.08) << "midi " << midi;
        }
    }
}

TEST(LogSpectrum, SilenceAndTinyInput) {
    std::vector<float> zeros(44100, 0.0f);
    LogSpectrogram ls = computeLogSpectrogram(zeros.data(), 44100, 44100, LogSpectrumSettings());
    EXPECT_EQ(ls.frames, 50);
    EXPECT_TRUE(std::all_of(ls.data.begin(), ls.data.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(estimateTuning(ls), 0.0);
    LogSpectrogram empty = computeLogSpectrogram(nullptr, 0, 44100, LogSpectrumSettings());
    EXPECT_EQ(empty.frames, 1);
    EXPECT_THROW(computeLogSpectrogram(zeros.data(), 100, 4000, LogSpectrumSettings()), std::invalid_argument);
}

TEST(Tuning, DetunedRenderingIsEstimatedAndCorrected) {
    const int sr = 44100;
    for (double cents : {-20.0, 0.0, 15.0, -35.0}) {
        const std::vector<float> s = tones({48, 55, 60, 64, 67, 72}, 2.0, sr, 6, 0.7, cents);
        LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
        const double est = estimateTuning(ls);
        EXPECT_NEAR(est, cents, 4.0) << "rendered " << cents << " cents";
        applyTuning(ls, est);
        EXPECT_EQ(ls.tuningCents, est);
        // After the correction the fundamental of C5 sits on its centre bin.
        const float* row = ls.frame(ls.frames / 2);
        const int centre = (72 - ls.lowestMidi) * 3 + 1;
        EXPECT_GT(row[centre], row[centre - 1]);
        EXPECT_GT(row[centre], row[centre + 1]);
    }
}

TEST(Tuning, LowTonesDoNotPullTheEstimateFlat) {
    // Low notes sit where the log bins interpolate between FFT bins 10.8 Hz apart; their peaks snap to
    // FFT-bin frequencies, which must not read as a detuning (they gave -30 cents). Sines at 110, 220, 277
    // and 330 Hz (A2 A3 C#4 E4) and low harmonic chords, in tune and detuned. The upper partials of
    // harmonic tones lie off the equal-tempered grid (the 5th 14 cents flat, the 7th 31), which leaves
    // up to about 7 cents.
    const int sr = 44100;
    struct Case {
        std::vector<int> notes;
        int partials;
        double cents;
    };
    const Case cases[] = {{{45, 57, 61, 64}, 1, 0.0},   {{45, 57, 61, 64}, 8, 0.0},  {{40, 47, 52, 56}, 8, 0.0},
                          {{45, 57, 61, 64}, 8, -20.0}, {{43, 50, 55, 59}, 8, 12.0}, {{36, 48, 52, 55}, 10, -30.0}};
    for (const Case& c : cases) {
        const std::vector<float> s = tones(c.notes, 1.5, sr, c.partials, 0.8, c.cents);
        const LogSpectrogram ls =
            computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
        EXPECT_NEAR(estimateTuning(ls), c.cents, 8.0) << "notes from " << c.notes[0] << ", " << c.partials
                                                      << " partials, " << c.cents << " cents";
    }
}

TEST(NoteSalience, TranscriptionRecoversChordWithStrongPartials) {
    const int sr = 44100;
    // C4 E4 G4 with slowly decaying partials: the third partial of C (G5) and the fifth of C (E6) are
    // strong, and the plain spectrum would add B (third partial of E) and D (of G). Note profiles whose
    // partials decay as the tones' do explain them.
    const std::vector<float> s = tones({60, 64, 67}, 1.5, sr, 10, 0.8);
    LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
    applyTuning(ls, estimateTuning(ls));
    NoteSalienceSettings matched;
    matched.partialDecay = 0.8;
    const NoteSaliences ns = transcribeNotes(ls, matched);
    EXPECT_EQ(strongNotes(ns, 0.3), (std::vector<int>{60, 64, 67}));
    const Chromagram cg = foldChroma(ns);
    std::array<double, 12> treble{};
    for (int f = 0; f < cg.frames; ++f)
        for (int i = 0; i < 12; ++i) treble[i] += cg.treble[f][i];
    const double chordTones = treble[0] + treble[4] + treble[7];
    double total = 0.0;
    for (double v : treble) total += v;
    EXPECT_GT(chordTones / total, 0.85);
    EXPECT_LT(treble[11] / total, 0.05);  // B
    EXPECT_LT(treble[2] / total, 0.05);   // D
}

TEST(NoteSalience, BassNoteGoesToBassChroma) {
    const int sr = 44100;
    const std::vector<float> s = tones({40, 64, 67, 72}, 1.0, sr, 8, 0.8);  // E2 under E G C
    LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
    const Chromagram cg = foldChroma(transcribeNotes(ls, NoteSalienceSettings()));
    const std::array<float, 12>& bass = cg.bass[cg.frames / 2];
    EXPECT_EQ(std::max_element(bass.begin(), bass.end()) - bass.begin(), 4);
    EXPECT_DOUBLE_EQ(bassWeight(45), 1.0);
    EXPECT_DOUBLE_EQ(bassWeight(80), 0.0);
    EXPECT_DOUBLE_EQ(trebleWeight(70), 1.0);
    EXPECT_DOUBLE_EQ(trebleWeight(30), 0.0);
}

TEST(NoteSalience, WhiteningRemovesFlatFloor) {
    std::vector<float> row(60, 1.0f);
    row[30] = 3.0f;
    whitenFrame(row.data(), 60, 18);
    for (int b = 0; b < 60; ++b) {
        if (b == 30)
            EXPECT_GT(row[b], 0.0f);
        else
            EXPECT_EQ(row[b], 0.0f) << b;
    }
    std::vector<float> zeros(10, 0.0f);
    whitenFrame(zeros.data(), 10, 3);
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float v) { return v == 0.0f; }));
}

TEST(NoteSalience, TranscriptionEqualsThePlainComputationBitForBit) {
    // The vectorised transcription (4, 8 or 16 frames at a time in the lanes of vectors, zero profile values
    // skipped, AVX2 and AVX-512 where the processor has them) against the plain frame-by-frame loops kept
    // beside it: chords with and without noise, a detuned song, silence between them (frames with nothing to
    // solve beside frames that have), a last batch of fewer frames than lanes, and a range of sweep counts
    // (stopped early and run out, so that lanes stop at different sweeps).
    const int sr = 44100;
    std::vector<float> s = tones({48, 60, 64, 67}, 1.0, sr, 12, 0.7);
    const std::vector<float> b = tones({45, 57, 61, 64, 71}, 1.0, sr, 6, 0.5, -23.0, 0.3);
    s.resize(s.size() + sr / 2, 0.0f);  // half a second of silence
    s.insert(s.end(), b.begin(), b.end());
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = s.size() / 2; i < s.size(); ++i) s[i] += noise(rng);
    LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
    applyTuning(ls, estimateTuning(ls));
    ASSERT_NE(ls.frames % 16, 0);
    for (int sweeps : {1, 5, 30, 200}) {
        NoteSalienceSettings settings;
        settings.sweeps = sweeps;
        const NoteTranscriber tr(ls, settings);
        const NoteSaliences plain = tr.transcribeReference(ls);
        for (int lanes : {4, 8, 16}) {
            const NoteSaliences fast = tr.transcribe(ls, lanes);
            ASSERT_EQ(fast.data.size(), plain.data.size());
            EXPECT_TRUE(fast.data == plain.data) << sweeps << " sweeps, " << lanes << " lanes";
            EXPECT_TRUE(fast.tonality == plain.tonality) << sweeps << " sweeps, " << lanes << " lanes";
            EXPECT_TRUE(fast.energy == plain.energy);
            EXPECT_GT(*std::max_element(fast.data.begin(), fast.data.end()), 0.0f);
        }
        EXPECT_TRUE(tr.transcribe(ls).data == plain.data) << sweeps << " sweeps";
    }
}

TEST(LogSpectrum, TuningShiftAndFrameEnergyEqualThePlainComputation) {
    // applyTuning (the interpolation weights computed once per song) against the plain interpolation of
    // every bin, bit for bit, for shifts either way and past a bin; the frame energy (mean square of the
    // windowed samples, summed in four partial sums) against the plain sum within float rounding.
    const int sr = 44100;
    const std::vector<float> s = tones({50, 62, 65, 69}, 1.0, sr, 8, 0.7, 17.0);
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, LogSpectrumSettings());
    for (double cents : {-49.0, -17.3, 8.0, 33.3, 45.0, -120.0}) {
        LogSpectrogram shifted = ls;
        applyTuning(shifted, cents);
        EXPECT_EQ(shifted.tuningCents, cents);
        const double shift = cents / 100.0 * ls.binsPerSemitone;
        for (int f = 0; f < ls.frames; ++f)
            for (int bin = 0; bin < ls.numBins; ++bin) {
                const double src = bin + shift;
                const int i0 = static_cast<int>(std::floor(src));
                const double frac = src - i0;
                const float v0 = i0 >= 0 && i0 < ls.numBins ? ls.frame(f)[i0] : 0.0f;
                const float v1 = i0 + 1 >= 0 && i0 + 1 < ls.numBins ? ls.frame(f)[i0 + 1] : 0.0f;
                ASSERT_EQ(shifted.frame(f)[bin], static_cast<float>((1.0 - frac) * v0 + frac * v1))
                    << cents << " cents, frame " << f << ", bin " << bin;
            }
    }
    // The analysis samples (decimated by 4) and the Hann window, as the spectrogram takes them.
    const std::vector<float> dec = decimate(s.data(), static_cast<long>(s.size()), 4);
    const int n = ls.fftSize;
    for (int f = 0; f < ls.frames; ++f) {
        double e = 0.0;
        for (int i = 0; i < n; ++i) {
            const long k = static_cast<long>(f) * ls.hop - n / 2 + i;
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
            const float v = k >= 0 && k < static_cast<long>(dec.size()) ? dec[k] * w : 0.0f;
            e += static_cast<double>(v) * v;
        }
        ASSERT_NEAR(ls.energy[f], e / n, 1e-6 * e / n) << "frame " << f;
    }
}

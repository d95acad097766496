// The spectrum network of the offline chord scores (BeatConvNetwork.h): its fast path against the plain form,
// how its scores join the others, and the chords it reads from the spectrum of rendered tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ChordHMM.h"
#include "LogFrequency.h"
#include "BeatConvNetwork.h"

using namespace corviso;

namespace {

const double kPi = 3.14159265358979323846;

// Random beat spectra as beatSpectra gives them (0..1, the loudest semitone 1).
std::vector<float> randomSpectra(int spans, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(spans) * kSpectrumSemitones);
    for (int k = 0; k < spans; ++k) {
        float* row = x.data() + static_cast<size_t>(k) * kSpectrumSemitones;
        for (int i = 0; i < kSpectrumSemitones; ++i) row[i] = u(rng) * u(rng);
        row[rng() % kSpectrumSemitones] = 1.0f;
    }
    return x;
}

// A spectrogram of the engine's pitch range (A1..C7, three bins per semitone) with random magnitudes, and the
// chroma of the same frames (some silent, some without treble notes).
struct Song {
    LogSpectrogram ls;
    Chromagram cg;
};

Song randomSong(int frames, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Song s;
    s.ls.binsPerSemitone = 3;
    s.ls.lowestMidi = kSpectrumLowestMidi;
    s.ls.numBins = 3 * kSpectrumSemitones;
    s.ls.frames = frames;
    s.ls.data.resize(static_cast<size_t>(frames) * s.ls.numBins);
    for (float& v : s.ls.data) v = u(rng) * u(rng) * u(rng);
    s.cg.frames = frames;
    s.cg.hopSeconds = 0.02;
    s.cg.treble.resize(frames);
    s.cg.bass.resize(frames);
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 12; ++i) {
            s.cg.treble[f][i] = f % 7 == 3 ? 0.0f : u(rng);
            s.cg.bass[f][i] = u(rng);
        }
        s.cg.energy.push_back(f % 5 == 1 ? 1e-9f : 0.5f + u(rng));
        s.cg.tonality.push_back(u(rng));
    }
    return s;
}

double midiHz(double m) { return 440.0 * std::pow(2.0, (m - 69.0) / 12.0); }

// Two seconds of harmonic tones (8 partials, amplitudes 0.7^(h-1)) at 44.1 kHz.
std::vector<float> tones(const std::vector<int>& midi) {
    const int sr = 44100;
    std::vector<float> out(2 * sr, 0.0f);
    for (int m : midi)
        for (int h = 1; h <= 8; ++h) {
            const double f = midiHz(m) * h, a = 0.05 * std::pow(0.7, h - 1);
            for (size_t i = 0; i < out.size(); ++i) out[i] += static_cast<float>(a * std::sin(2.0 * kPi * f * i / sr));
        }
    return out;
}

}  // namespace

// The fast path (every filter at all positions at once) gives the plain form's scores, span by span, the first
// and last spans' context repeated.
TEST(ChordBeatConvNetwork, FastScoresAreThePlainOnes) {
    std::mt19937 rng(3);
    ChordModelSettings s;
    for (int spans : {1, 2, 7}) {
        const std::vector<float> x = randomSpectra(spans, rng);
        std::vector<float> fast(static_cast<size_t>(spans) * kChordStates);
        scoreSpectrumSpans(x.data(), spans, s, fast.data());
        for (int k = 0; k < spans; ++k) {
            float plain[kChordStates];
            scoreSpectrumSpan(x.data(), spans, k, s, plain);
            for (int c = 0; c < kChordStates; ++c)
                ASSERT_NEAR(fast[static_cast<size_t>(k) * kChordStates + c], plain[c], 1e-4f * (1.0f + std::fabs(plain[c])))
                    << spans << " spans, span " << k << ", state " << c;
        }
    }
}

// The offline scores with the spectrum network: per frame (1 - w) x the scores before plus w x its beat's scores,
// silent frames and frames without treble notes N; beats unsorted, repeated or outside the song; weight 0, no
// beat inside the song (a steady song without a pulse: its mean chord would hold every frame) or a spectrogram
// of another range leave the scores as they were, bit for bit.
TEST(ChordBeatConvNetwork, ScoresJoinAsTheWeightedMean) {
    struct Case {
        int frames;
        std::vector<int> beats;
        double weight;
        int numBins;  // the spectrogram's
    };
    const std::vector<Case> cases = {
        {29, {3, 10, 20}, 0.25, 192}, {29, {20, 3, 10, 10, -2, 40}, 0.5, 192}, {29, {28}, 1.0, 192},
        {29, {}, 1.0, 192},           {29, {0, -3, 29}, 0.25, 192},             {1, {0}, 0.25, 192},
        {29, {3, 10, 20}, 0.0, 192},  {29, {3, 10, 20}, 0.25, 189},
    };
    std::mt19937 rng(11);
    for (const Case& k : cases) {
        Song song = randomSong(k.frames, rng);
        song.ls.numBins = k.numBins;
        song.ls.data.resize(static_cast<size_t>(k.frames) * k.numBins);
        ChordModelSettings s;
        s.spectrumNetworkWeight = k.weight;
        ChordScores sc = scoreChords(song.cg, s);
        const ChordScores before = sc;
        addSpectrumScores(semitoneCodes(song.ls), song.cg, k.beats, s, sc);
        std::vector<int> starts = {0};
        for (int f = 1; f < k.frames; ++f)
            if (std::find(k.beats.begin(), k.beats.end(), f) != k.beats.end()) starts.push_back(f);
        if (k.weight == 0.0 || k.numBins != 3 * kSpectrumSemitones || starts.size() == 1) {
            EXPECT_EQ(sc.logEmission, before.logEmission) << k.frames << " frames, " << k.beats.size() << " beats";
            continue;
        }
        const std::vector<float> x = beatSpectra(semitoneCodes(song.ls), starts);
        const int spans = static_cast<int>(starts.size());
        const float threshold = silenceThreshold(song.cg.energy, s.silenceDb);
        for (int f = 0, span = 0; f < k.frames; ++f) {
            while (span + 1 < spans && starts[span + 1] <= f) ++span;
            float net[kChordStates];
            scoreSpectrumSpan(x.data(), spans, span, s, net);
            float treble = 0.0f;
            for (float v : song.cg.treble[f]) treble += v;
            if (song.cg.energy[f] <= threshold || treble <= 0.0f) {
                // N wins with the best score, every chord 10 below it.
                const float top = *std::max_element(net, net + kChordStates);
                net[kNoChord] = top;
                for (int c = 0; c < kNoChord; ++c) net[c] = std::min(net[c], top - 10.0f);
            }
            for (int c = 0; c < kChordStates; ++c) {
                const float want = static_cast<float>((1.0 - k.weight) * before.frame(f)[c] + k.weight * net[c]);
                ASSERT_NEAR(sc.frame(f)[c], want, 1e-4f * (1.0f + std::fabs(want)))
                    << k.frames << " frames, frame " << f << ", state " << c;
            }
        }
    }
}

// Clean harmonic tones through the engine's front end: the network alone names the chord (triads and sevenths on
// several roots, voiced as a bass note and a chord above it).
TEST(ChordBeatConvNetwork, ReadsTheChordOfRenderedTones) {
    struct Case {
        std::vector<int> midi;
        int chord;  // type * 12 + root
    };
    const std::vector<Case> cases = {
        {{48, 60, 64, 67}, 0 * 12 + 0},  // C major
        {{45, 57, 60, 64}, 1 * 12 + 9},  // A minor
        {{43, 59, 62, 65, 67}, 2 * 12 + 7},  // G7
        {{50, 62, 65, 69}, 1 * 12 + 2},  // D minor
        {{52, 64, 68, 71}, 0 * 12 + 4},  // E major
    };
    ChordModelSettings s;
    for (const Case& k : cases) {
        const std::vector<float> sound = tones(k.midi);
        LogSpectrogram ls = computeLogSpectrogram(sound.data(), static_cast<long>(sound.size()), 44100, LogSpectrumSettings());
        applyTuning(ls, estimateTuning(ls));
        const std::vector<float> x = beatSpectra(semitoneCodes(ls), {0});
        ASSERT_EQ(x.size(), static_cast<size_t>(kSpectrumSemitones));
        float out[kChordStates];
        scoreSpectrumSpans(x.data(), 1, s, out);
        EXPECT_EQ(std::max_element(out, out + kChordStates) - out, k.chord) << chordIndexName(k.chord, false);
    }
}

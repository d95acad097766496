// Recurrence smoothing of the offline chord scores (RecurrenceSmoothing.h): the fast similarity against the
// stacked vectors' cosines, the whole smoothing against the pilot script (eval/recurrence.py), and a repeated
// verse whose one noisy pass the smoothed decoding names right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ChordHMM.h"
#include "RecurrenceSmoothing.h"
#include "test_support.h"

using namespace corviso;

namespace {

// A chromagram of frames with the given chroma per beat (beat k's frames all the same, plus noise), loud frames.
Chromagram songOf(const std::vector<std::array<float, 24>>& beats, int beatFrames, double noise, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Chromagram cg;
    cg.hopSeconds = 0.02;
    for (const auto& b : beats)
        for (int f = 0; f < beatFrames; ++f) {
            std::array<float, 12> t{}, bass{};
            for (int i = 0; i < 12; ++i) {
                t[i] = b[i] + static_cast<float>(noise) * u(rng);
                bass[i] = b[12 + i] + static_cast<float>(noise) * u(rng);
            }
            cg.treble.push_back(t);
            cg.bass.push_back(bass);
            cg.energy.push_back(1.0f);
            cg.tonality.push_back(0.8f);
        }
    cg.frames = static_cast<int>(cg.treble.size());
    return cg;
}

// Chroma of chord c (type c / 12, root c % 12): its tones 1 in the treble, others 0.05, the root in the bass.
std::array<float, 24> chordChroma(int c) {
    std::array<float, 24> x;
    x.fill(0.05f);
    for (int p : chordPitchClasses(c)) x[p] = 1.0f;
    x[12 + c % 12] = 1.0f;
    return x;
}

std::vector<int> everyBeat(int beats, int beatFrames) {
    std::vector<int> out;
    for (int k = 1; k < beats; ++k) out.push_back(k * beatFrames);
    return out;
}

template <class T>
void writeRaw(const std::string& path, const std::vector<T>& v) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

}  // namespace

// The fast path (running sums along the recurrence plot's diagonals) matches the beats the full matrix of the
// stacked context vectors' cosines matches, for several windows (one running over both ends of the song), gaps,
// thresholds (-2: every beat, so the lists hold the whole order of each row) and guards, beats of unequal lengths.
TEST(RecurrenceSmoothing, FastMatchesAreThePlainOnes) {
    std::mt19937 rng(7);
    std::vector<std::array<float, 24>> beats(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (auto& b : beats)
        for (float& v : b) v = u(rng) * u(rng);
    for (int k = 14; k < 23; ++k) beats[k] = beats[k - 12];  // a repeat
    Chromagram cg = songOf(beats, 6, 0.3, rng);
    const std::vector<int> starts = beatSpanStarts({5, 13, 20, 31, 40, 52, 60, 61, 75, 90, 101, 120}, cg.frames);
    const int spans = static_cast<int>(starts.size());
    std::vector<double> plain = beatSimilarityPlain(cg, starts, 2);
    ASSERT_EQ(plain.size(), static_cast<size_t>(spans * spans));
    for (int i = 0; i < spans; ++i) EXPECT_NEAR(plain[i * spans + i], 1.0, 1e-12);
    struct Case {
        int window, gap, neighbours;
        double threshold, guard;
    };
    const Case cases[] = {{0, 0, 100, -2.0, 0.0}, {1, 2, 100, -2.0, 0.0}, {3, 1, 100, -2.0, 0.0}, {8, 3, 3, 0.2, 0.0},
                          {30, 4, 100, -2.0, 0.0}, {2, 2, 2, 0.3, 0.3}, {2, 2, 2, 0.3, 0.99}};
    for (const Case& k : cases) {
        ChordModelSettings s;
        s.recurrenceWindow = k.window;
        s.recurrenceGap = k.gap;
        s.recurrenceNeighbours = k.neighbours;
        s.recurrenceThreshold = k.threshold;
        s.recurrenceSongGuard = k.guard;
        const std::vector<std::vector<int>> fast = beatRecurrences(cg, starts, s), reference = beatRecurrencesPlain(cg, starts, s);
        EXPECT_EQ(fast, reference) << "window " << k.window << " gap " << k.gap << " guard " << k.guard;
        size_t matched = 0;
        for (const auto& n : fast) matched += n.size();
        if (k.guard < 0.9) {
            EXPECT_GT(matched, 0u) << "window " << k.window;
        } else {
            EXPECT_EQ(matched, 0u);  // the song's median beat is less like its best match than that
        }
    }
    EXPECT_TRUE(beatSimilarityPlain(cg, {3, 10}, 2).empty());  // spans must start at frame 0
}

// The engine's smoothing gives the pilot script's scores (eval/recurrence.py, which chose the settings) on a
// small song of two passes of the same beats, with silent frames and frames without treble notes among them.
TEST(RecurrenceSmoothing, ScoresAreThePilotScripts) {
    const std::string python = "/usr/bin/python3";
    if (testsupport::runProgram({python, "-c", "import numpy"}).status != 0) GTEST_SKIP() << "no numpy";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<std::array<float, 24>> pass(12);
    for (auto& b : pass)
        for (float& v : b) v = u(rng) * u(rng);
    std::vector<std::array<float, 24>> beats = pass;
    for (int k = 0; k < 4; ++k) beats.push_back(pass[(5 * k) % 12]);  // a bridge of beats from the pass
    beats.insert(beats.end(), pass.begin(), pass.end());
    Chromagram cg = songOf(beats, 7, 0.15, rng);
    for (int f : {3, 4, 90}) cg.energy[f] = 1e-9f;  // silent
    for (int f : {50, 130}) cg.treble[f].fill(0.0f);  // no treble notes
    ChordScores sc;
    sc.frames = cg.frames;
    for (int i = 0; i < cg.frames * kChordStates; ++i) sc.logEmission.push_back(-5.0f * u(rng));
    ChordModelSettings s;
    s.recurrenceNeighbours = 2;
    s.recurrenceGap = 3;
    s.recurrenceWindow = 2;
    s.recurrenceThreshold = 0.5;
    s.recurrenceWeight = 0.7;
    s.recurrenceSongGuard = 0.3;
    std::vector<int> beatFrames = everyBeat(static_cast<int>(beats.size()), 7);
    beatFrames[4] += 2;  // beats of unequal lengths
    beatFrames[17] -= 3;

    testsupport::TempDir dir;
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    std::vector<float> F;
    for (int f = 0; f < cg.frames; ++f) {
        F.insert(F.end(), cg.treble[f].begin(), cg.treble[f].end());
        F.insert(F.end(), cg.bass[f].begin(), cg.bass[f].end());
        F.push_back(cg.tonality[f]);
        F.push_back(cg.energy[f] <= threshold ? 1.0f : 0.0f);
    }
    writeRaw(dir.path + "/F", F);
    writeRaw(dir.path + "/E", sc.logEmission);
    std::vector<long long> b(beatFrames.begin(), beatFrames.end());
    writeRaw(dir.path + "/beats", b);
    const std::string script =
        "import sys, numpy as np; sys.path.insert(0, '" + std::string(CORVISO_SOURCE_DIR) + "/eval'); import recurrence\n"
        "d = sys.argv[1]; F = np.fromfile(d + '/F', np.float32).reshape(-1, 26)\n"
        "E = np.fromfile(d + '/E', np.float32).reshape(-1, 49); beats = np.fromfile(d + '/beats', np.int64)\n"
        "out = recurrence.smooth(E, F, beats, k=2, gap=3, threshold=0.5, weight=0.7, window=2, mode='frame', guard=0.3)\n"
        "np.asarray(out, np.float32).tofile(d + '/out')\n";
    const testsupport::RunResult r = testsupport::runProgram({python, "-c", script, dir.path});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<float> expected(sc.logEmission.size());
    std::ifstream(dir.path + "/out", std::ios::binary).read(reinterpret_cast<char*>(expected.data()), expected.size() * sizeof(float));

    const std::vector<float> before = sc.logEmission;
    smoothRecurrences(cg, beatFrames, s, sc);
    int changed = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(sc.logEmission[i], expected[i], 1e-5) << "frame " << i / kChordStates << " state " << i % kChordStates;
        changed += sc.logEmission[i] != before[i];
    }
    EXPECT_GT(changed, static_cast<int>(expected.size()) / 2);  // most frames have a repetition
    for (int f : {3, 4, 50, 90, 130})
        for (int c = 0; c < kChordStates; ++c) EXPECT_EQ(sc.logEmission[f * kChordStates + c], before[f * kChordStates + c]);
}

// A verse (C, G, Am, F, a bar of four beats each) played four times, its third pass with the Am bar's A weak and
// a G sounding (noise that makes it read as C major): the pair's scores name that bar C, the smoothed ones Am,
// as the other three passes say, and the rest of the song stays as it was decoded.
TEST(RecurrenceSmoothing, NoisyPassOfARepeatedVerseIsNamedRight) {
    std::mt19937 rng(11);
    const int C = 0, G = 7, Am = 12 + 9, F = 5;
    std::vector<int> chords;
    for (int pass = 0; pass < 4; ++pass)
        for (int c : {C, G, Am, F})
            for (int beat = 0; beat < 4; ++beat) chords.push_back(c);
    std::vector<std::array<float, 24>> beats;
    for (int c : chords) beats.push_back(chordChroma(c));
    const int noisy = 2 * 16 + 8;  // the third pass's Am bar
    for (int k = noisy; k < noisy + 4; ++k) {
        beats[k][9] = 0.25f;  // A
        beats[k][7] = 1.0f;   // G
    }
    const int beatFrames = 25;
    Chromagram cg = songOf(beats, beatFrames, 0.1, rng);
    ChordModelSettings s;
    ChordScores sc = scoreChords(cg, s, false);
    auto chordOfBar = [&](const std::vector<int>& path, int firstBeat) {
        return path[(firstBeat + 2) * beatFrames];  // the bar's middle
    };
    const std::vector<int> plain = viterbiDecode(sc, s.selfTransition);
    ASSERT_EQ(chordOfBar(plain, noisy), C) << chordIndexName(chordOfBar(plain, noisy), false);
    smoothRecurrences(cg, everyBeat(static_cast<int>(beats.size()), beatFrames), s, sc);
    const std::vector<int> smoothed = viterbiDecode(sc, s.selfTransition);
    for (int bar = 0; bar < 16; ++bar) {
        EXPECT_EQ(chordOfBar(smoothed, 4 * bar), chords[4 * bar]) << "bar " << bar;
        if (4 * bar != noisy) {
            EXPECT_EQ(chordOfBar(plain, 4 * bar), chords[4 * bar]) << "bar " << bar;
        }
    }
}

// A song without repeats (every beat its own chroma), one whose median beat is less like its best match than the
// song guard asks, a weight of 0, or too few beats leave the scores as they were, bit for bit.
TEST(RecurrenceSmoothing, SongsWithoutRepeatsKeepTheirScores) {
    std::mt19937 rng(5);
    std::vector<std::array<float, 24>> beats;
    for (int k = 0; k < 40; ++k) beats.push_back(chordChroma(static_cast<int>(rng() % 48)));
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (auto& b : beats)
        for (float& v : b) v *= 0.2f + u(rng);
    struct Case {
        const char* what;
        bool shuffled;  // every beat its own chroma; else the first half played twice
        double weight;
        int beatCount;
        double guard;
    };
    for (const Case& k : {Case{"no repeats", true, 0.5, 40, 0.65}, Case{"no repeats, no guard", true, 0.5, 40, 0.0},
                          Case{"guard above the median", false, 0.5, 40, 1.01}, Case{"weight 0", false, 0.0, 40, 0.65},
                          Case{"two beats", false, 0.5, 2, 0.65}}) {
        std::vector<std::array<float, 24>> song = beats;
        if (!k.shuffled) std::copy(song.begin(), song.begin() + 20, song.begin() + 20);  // the first half twice
        Chromagram cg = songOf(song, 10, 0.05, rng);
        ChordModelSettings s;
        s.recurrenceWeight = k.weight;
        s.recurrenceSongGuard = k.guard;
        ChordScores sc = scoreChords(cg, s, false);
        const std::vector<float> before = sc.logEmission;
        smoothRecurrences(cg, everyBeat(k.beatCount, 10 * 40 / k.beatCount), s, sc);
        EXPECT_EQ(sc.logEmission, before) << k.what;
    }
}

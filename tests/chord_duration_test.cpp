// The accurate mode's second decoding with chord states split by the beats crossed (viterbiDecodeCrossed):
// the fast form against its plain reference and the script's decoding, and a chord held through a dip.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "ChordHMM.h"

using namespace corviso;

namespace {

// The engine's second-decoding change scales without durations: -2 between the beats, 0 within a frame of
// a beat, 1.5 on the downbeat's frame.
std::vector<float> secondChanges(int frames, const std::vector<int>& beats, const std::vector<int>& downbeats) {
    std::vector<float> changeAt(frames, -2.0f);
    for (int f : beats)
        for (int g = std::max(0, f - 1); g <= std::min(frames - 1, f + 1); ++g) changeAt[g] = 0.0f;
    for (int f : downbeats) changeAt[f] = 1.5f;
    return changeAt;
}

std::vector<int> every(int first, int step, int frames) {
    std::vector<int> v;
    for (int f = first; f < frames; f += step) v.push_back(f);
    return v;
}

std::vector<std::pair<int, int>> runsOf(const std::vector<int>& path) {
    std::vector<std::pair<int, int>> runs;
    for (size_t t = 0; t < path.size(); ++t)
        if (t == 0 || path[t] != path[t - 1]) runs.emplace_back(static_cast<int>(t), path[t]);
    return runs;
}

}  // namespace

TEST(CrossedViterbi, BeatPlacesCountFromTheDownbeat) {
    const std::vector<int> at = beatPlaces(every(10, 10, 170), {60, 20, 121}, 170);
    EXPECT_EQ(at[10], 4);   // before the first downbeat
    EXPECT_EQ(at[20], 0);
    EXPECT_EQ(at[30], 1);
    EXPECT_EQ(at[50], 3);
    EXPECT_EQ(at[60], 0);
    EXPECT_EQ(at[90], 3);
    EXPECT_EQ(at[100], 4);  // a fifth beat and on
    EXPECT_EQ(at[120], 4);  // a frame before its downbeat: still the bar before
    EXPECT_EQ(at[130], 1);  // the downbeat a frame after its beat counts from that beat
    EXPECT_EQ(at[15], 4);   // off the beats
}

TEST(CrossedViterbi, FastFormEqualsThePlainReference) {
    // Random scores that change the path often, beats every 11 frames and bars of four: the best count left
    // first, then one best-move step, takes the same moves as trying every (chord, count) left.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    for (int round = 0; round < 3; ++round) {
        ChordScores sc;
        sc.frames = 400;
        for (int i = 0; i < sc.frames * kChordStates; ++i) sc.logEmission.push_back(noise(rng));
        const std::vector<int> beats = every(round, 11, sc.frames), downbeats = every(round, 44, sc.frames);
        const std::vector<float> changeAt = secondChanges(sc.frames, beats, downbeats);
        const std::vector<float> prior = round == 1 ? std::vector<float>() : chordTransitionPrior(3.0, {}, round, false);
        const std::vector<int> fast = viterbiDecodeCrossed(sc, 0.9, prior, changeAt, beats, downbeats);
        EXPECT_EQ(fast, viterbiDecodeCrossedPlain(sc, 0.9, prior, changeAt, beats, downbeats)) << round;
        EXPECT_GT(runsOf(fast).size(), 20u) << round;
    }
    EXPECT_TRUE(viterbiDecodeCrossed(ChordScores(), 0.99, {}, {}, {}, {}).empty());
}

TEST(CrossedViterbi, DecodesAsTheScriptsDecoding) {
    // A fixture of eval/fit_emission.py's viterbi_crossed (the tables of ChordDurationPrior.inc at the powers 2,
    // even moves, stay 0.99, the second decoding's change scales): its path, which ends the last chord a frame
    // earlier than the decoding without the counts.
    const int T = 240, K = kChordStates;
    const std::vector<std::pair<int, int>> truth = {{0, 7}, {37, 19}, {83, 7}, {101, 2}, {150, 48}, {163, 14}, {210, 7}};
    ChordScores sc;
    sc.frames = T;
    sc.logEmission.resize(static_cast<size_t>(T) * K);
    for (int t = 0; t < T; ++t)
        for (int k = 0; k < K; ++k) sc.logEmission[t * K + k] = -0.25f * static_cast<float>((t * 37 + k * 11 + t * k) % 13);
    for (size_t i = 0; i < truth.size(); ++i) {
        const int end = i + 1 < truth.size() ? truth[i + 1].first : T;
        for (int t = truth[i].first; t < end; ++t) sc.logEmission[t * K + truth[i].second] += 1.5f;
    }
    const std::vector<int> beats = every(3, 10, T), downbeats = every(3, 40, T);
    const std::vector<float> changeAt = secondChanges(T, beats, downbeats);
    const std::vector<std::pair<int, int>> expected = {{0, 7}, {36, 19}, {83, 7}, {103, 2}, {150, 48}, {163, 14}, {209, 7}};
    EXPECT_EQ(runsOf(viterbiDecodeCrossed(sc, 0.99, {}, changeAt, beats, downbeats)), expected);
    EXPECT_EQ(runsOf(viterbiDecodeCrossedPlain(sc, 0.99, {}, changeAt, beats, downbeats)), expected);
}

TEST(CrossedViterbi, HeldChordKeepsAShortDipBetweenTheBeats) {
    // F for a bar, then C held four beats and more (beats every 25 frames, bars of four), G scoring above C for a
    // stretch: a short dip between the beats (just after C begins, or in its third beat) splits C without the
    // counts (the change factor between the beats alone), but not with them (a chord of less than a beat, off
    // the beats, is rare in the references); a whole beat of G, from beat to beat, is G both ways.
    struct Case {
        int start, length;
        float margin;
        bool splitWith, splitWithout;
    };
    const Case cases[] = {{110, 10, 2.5f, false, true}, {160, 10, 2.5f, false, true}, {150, 25, 1.0f, true, true}};
    const int T = 300, K = kChordStates;
    const std::vector<int> beats = every(0, 25, T), downbeats = every(0, 100, T);
    const std::vector<float> changeAt = secondChanges(T, beats, downbeats);
    for (const Case& c : cases) {
        ChordScores sc;
        sc.frames = T;
        sc.logEmission.assign(static_cast<size_t>(T) * K, -3.0f);
        for (int t = 0; t < T; ++t) sc.logEmission[t * K + (t < 100 ? 5 : 0)] = 0.0f;
        for (int t = c.start; t < c.start + c.length; ++t) sc.logEmission[t * K + 7] = c.margin;
        std::vector<std::pair<int, int>> split = {{0, 5}, {100, 0}, {c.start, 7}, {c.start + c.length, 0}};
        const std::vector<std::pair<int, int>> whole = {{0, 5}, {100, 0}};
        EXPECT_EQ(runsOf(viterbiDecodeCrossed(sc, 0.99, {}, changeAt, beats, downbeats)), c.splitWith ? split : whole)
            << c.start;
        EXPECT_EQ(runsOf(viterbiDecode(sc, 0.99, {}, changeAt)), c.splitWithout ? split : whole) << c.start;
    }
}

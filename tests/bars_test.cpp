// Bars of the accurate mode: downbeats and meter from beat evidence, tempo spans, key paths, compound beats.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "Bars.h"

using namespace corviso;

namespace {

// Evidence of n beats with a chord change on every beat whose place in a bar of `meter` beats, counted from
// the first downbeat at beat `first`, is 0; accents on every beat, bass on the downbeats.
BeatEvidence barEvidence(int n, int meter, int first) {
    BeatEvidence e;
    for (int i = 0; i < n; ++i) {
        const bool down = ((i - first) % meter + meter) % meter == 0;
        e.change.push_back(down ? 1.0f : 0.0f);
        e.harmony.push_back(down ? 0.6f : 0.1f);
        e.bass.push_back(down ? 2.0f : 0.5f);
        e.accent.push_back(1.0f);
    }
    return e;
}

// A chromagram of two chords: `first` (treble pitch classes, bass pitch class) until frame `change`, then
// `second`, 20 ms frames.
Chromagram twoChords(int frames, int change, const std::vector<int>& firstTreble, int firstBass,
                     const std::vector<int>& secondTreble, int secondBass) {
    Chromagram cg;
    cg.frames = frames;
    cg.hopSeconds = 0.02;
    cg.treble.resize(frames);
    cg.bass.resize(frames);
    for (int f = 0; f < frames; ++f) {
        cg.treble[f].fill(0.0f);
        cg.bass[f].fill(0.0f);
        for (int pc : f < change ? firstTreble : secondTreble) cg.treble[f][pc] = 1.0f;
        cg.bass[f][f < change ? firstBass : secondBass] = 1.0f;
    }
    return cg;
}

}  // namespace

TEST(Bars, DownbeatsAndMeterFollowTheChordChanges) {
    struct Case {
        int meter, first;
        bool compound;
        const char* signature;
    } cases[] = {{4, 0, false, "4/4"}, {4, 1, false, "4/4"}, {3, 2, false, "3/4"}, {3, 0, false, "3/4"},
                 {2, 1, true, "6/8"}, {4, 3, true, "12/8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        const BarDecoding d = decodeBars(barEvidence(48, c.meter, c.first), c.compound);
        EXPECT_EQ(d.timeSignature, c.signature);
        EXPECT_EQ(d.beatsPerBar, c.meter);
        ASSERT_EQ(d.position.size(), 48u);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(d.position[i], ((i - c.first) % c.meter + c.meter) % c.meter) << i;
    }
}

TEST(Bars, ABeatLostByTheTrackerMovesTheBarLines) {
    // Bars of four, then from beat 30 on a beat is missing: the downbeats come one beat earlier.
    BeatEvidence e = barEvidence(60, 4, 0);
    BeatEvidence later = barEvidence(60, 4, 3);
    for (int i = 30; i < 60; ++i) {
        e.change[i] = later.change[i];
        e.harmony[i] = later.harmony[i];
        e.bass[i] = later.bass[i];
    }
    const BarDecoding d = decodeBars(e, false);
    EXPECT_EQ(d.timeSignature, "4/4");
    EXPECT_EQ(d.position[28], 0);
    EXPECT_EQ(d.position[31], 0);
    EXPECT_EQ(d.position[59], 0);
}

TEST(Bars, EmptyAndOddInput) {
    EXPECT_TRUE(decodeBars(BeatEvidence(), false).timeSignature.empty());
    BeatEvidence e = barEvidence(10, 4, 0);
    e.accent.resize(6);                      // cut to the shortest
    e.bass[2] = std::nanf("");               // counts as 0
    const BarDecoding d = decodeBars(e, false);
    EXPECT_EQ(d.position.size(), 6u);
    EXPECT_TRUE(tempoSpans({}).empty());
    EXPECT_TRUE(tempoSpans({1.0}).empty());
    EXPECT_EQ(mainTempo({1.0}), 0.0);
    EXPECT_TRUE(keySections(0, [](int, int) { return std::array<double, 24>{}; }, 3.0, 4, 3).empty());
    EXPECT_FALSE(compoundBeats({}, {}));
}

TEST(Bars, TempoSpansStartWhereTheTempoChanges) {
    std::vector<double> beats;
    double t = 0.5;
    for (int i = 0; i < 40; ++i, t += 0.5) beats.push_back(t);   // 120 BPM
    const double change = t;
    for (int i = 0; i < 40; ++i, t += 0.4) beats.push_back(t);   // 150 BPM
    const std::vector<TempoChange> spans = tempoSpans(beats);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_DOUBLE_EQ(spans[0].start, 0.5);
    EXPECT_NEAR(spans[0].bpm, 120.0, 0.5);
    EXPECT_NEAR(spans[1].start, change, 1.01);
    EXPECT_NEAR(spans[1].bpm, 150.0, 0.5);
    // A steady song with a little jitter is one span.
    std::vector<double> steady;
    for (int i = 0; i < 80; ++i) steady.push_back(0.5 * i + (i % 3 == 0 ? 0.01 : 0.0));
    EXPECT_EQ(tempoSpans(steady).size(), 1u);
    EXPECT_NEAR(mainTempo(steady), 120.0, 1.0);
}

TEST(Bars, KeySectionsChangeOnlyForLastingEvidence) {
    // 20 rows for C major (0), then 20 for D major (2), with one stray row for A minor (21) in each half; a
    // section's scores are its rows' sums.
    std::vector<std::array<double, 24>> scores(40);
    for (size_t u = 0; u < scores.size(); ++u) {
        scores[u].fill(0.0);
        scores[u][u < 20 ? 0 : 2] = 1.0;
    }
    scores[5][21] = 3.0;
    scores[30][21] = 3.0;
    scores[39][2] = 1.5;   // D major a little ahead, for the song as one region
    auto sum = [&](int a, int b) {
        std::array<double, 24> s;
        s.fill(0.0);
        for (int u = a; u < b; ++u)
            for (int k = 0; k < 24; ++k) s[k] += scores[u][k];
        return s;
    };
    struct Case {
        double cost;
        int minBars, maxRegions;
        std::vector<std::array<int, 2>> sections;   // {first bar, key}
    };
    const Case cases[] = {
        {4.0, 4, 3, {{0, 0}, {20, 2}}},
        {4.0, 1, 6, {{0, 0}, {20, 2}}},             // a stray row does not pay for two changes
        {0.5, 1, 3, {{0, 0}, {20, 2}}},             // it would, but the regions are too few for it
        {0.5, 1, 6, {{0, 0}, {5, 21}, {6, 0}, {20, 2}, {30, 21}, {31, 2}}},
        {0.5, 4, 6, {{0, 0}, {20, 2}}},             // a region of one bar is too short
        {4.0, 4, 1, {{0, 2}}},
        {4.0, 25, 3, {{0, 2}}},                     // two regions of 25 bars do not fit in 40
        {25.0, 4, 3, {{0, 2}}},                     // a change costs more than it brings
    };
    for (const Case& c : cases) {
        const std::vector<KeySection> got = keySections(40, sum, c.cost, c.minBars, c.maxRegions);
        ASSERT_EQ(got.size(), c.sections.size()) << c.cost << " " << c.minBars << " " << c.maxRegions;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.sections[i][0]) << c.cost << " " << c.minBars << " " << c.maxRegions << " " << i;
            EXPECT_EQ(got[i].key, c.sections[i][1]) << c.cost << " " << c.minBars << " " << c.maxRegions << " " << i;
        }
    }
    // Fewer bars than minBars: one region over all of them; a key no region can have (non-finite) is not taken.
    auto twoKeys = [](int, int) {
        std::array<double, 24> s;
        s.fill(0.0);
        s[7] = std::numeric_limits<double>::quiet_NaN();
        s[9] = 1.0;
        return s;
    };
    const std::vector<KeySection> small = keySections(3, twoKeys, 1.0, 4, 3);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].first, 0);
    EXPECT_EQ(small[0].key, 9);
}

TEST(Bars, BeatsDividedInThreeAreCompound) {
    // Onsets every 10 frames on the beats (every 30 frames), at the thirds or at the halves between them.
    for (bool thirds : {true, false}) {
        std::vector<float> env(900, 0.0f);
        std::vector<int> beats;
        for (int b = 0; b < 900; b += 30) {
            beats.push_back(b);
            env[b] = 2.0f;
            if (thirds) {
                env[b + 10] = env[b + 20] = 1.0f;
            } else {
                env[b + 15] = 1.0f;
            }
        }
        EXPECT_EQ(compoundBeats(env, beats), thirds);
    }
}

TEST(Bars, ChordChangeCurvePeaksAtTheChange) {
    const Chromagram cg = twoChords(100, 50, {0, 4, 7}, 0, {2, 6, 9}, 2);
    const std::vector<float> c = chordChangeCurve(cg, 10);
    ASSERT_EQ(c.size(), 100u);
    EXPECT_NEAR(c[50], 1.0f, 1e-5);
    EXPECT_NEAR(c[20], 0.0f, 1e-5);
    EXPECT_NEAR(c[45], 1.0 - std::sqrt(0.5), 1e-5);  // half of the frames after it changed
}

TEST(Bars, BeatLevelFollowsTheHarmonicRhythm) {
    const double hop = 0.02;
    // Beats every `gap` frames with onsets of `strength(i)` on beat i (and at its thirds or halves when asked),
    // the chords changing every `chordBeats` beats from beat `first`.
    struct Case {
        const char* name;
        int gap, chordBeats, first;
        int accentEvery;   // a strong onset on every accentEvery-th beat from `first`
        int between;       // onsets between the beats: 0 none, 2 halves, 3 thirds
        int expectEvery;   // 1: unchanged; 2, 3: every 2nd/3rd beat from `first`; -2, -3: halves, thirds
    } cases[] = {
        {"6/8 in eighths", 19, 6, 0, 3, 0, 3},
        {"4/4 in eighths", 19, 8, 1, 2, 0, 2},
        {"3/4 bars as beats", 50, 1, 0, 1, 3, -3},
        {"4/4 bars as beats", 50, 1, 0, 1, 2, -2},
        {"4/4 at its beat", 25, 4, 0, 4, 2, 1},
        {"fast beats, short chords", 19, 4, 0, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 96;
        std::vector<float> env(n * c.gap + 10, 0.0f), bass(env.size(), 0.0f);
        std::vector<int> beats, changes;
        for (int i = 0; i < n; ++i) {
            const int f = 5 + i * c.gap;
            beats.push_back(f);
            env[f] = (i - c.first) % c.accentEvery == 0 && i >= c.first ? 3.0f : 1.0f;
            if (c.between)
                for (int k = 1; k < c.between; ++k) env[f + k * c.gap / c.between] = 0.8f;
            if (i > c.first && (i - c.first) % c.chordBeats == 0) changes.push_back(f);
        }
        const std::vector<int> out = chordLevelBeats(beats, changes, env, bass, hop);
        if (c.expectEvery == 1) {
            EXPECT_EQ(out, beats);
        } else if (c.expectEvery > 1) {
            std::vector<int> want;
            for (int i = c.first % c.expectEvery; i < n; i += c.expectEvery) want.push_back(beats[i]);
            EXPECT_EQ(out, want);
        } else {
            const int parts = -c.expectEvery;
            ASSERT_EQ(out.size(), static_cast<size_t>((n - 1) * parts + 1));
            EXPECT_EQ(out[parts], beats[1]);
            EXPECT_NEAR(out[1], beats[0] + c.gap / static_cast<double>(parts), 1.0);
        }
    }
    // Too few beats or chord changes: as given.
    const std::vector<int> few{0, 19, 38, 57};
    EXPECT_EQ(chordLevelBeats(few, {0}, std::vector<float>(80, 1.0f), {}, hop), few);
}

TEST(Bars, ChordChangesCountOnTheirNearestBeatWithinReach) {
    // Beats every 25 frames. A change counts on its nearest beat only (never on two), only within reach.
    const std::vector<int> beats{0, 25, 50, 75, 100};
    struct Case {
        std::vector<int> changes;
        int reach;
        std::vector<float> expected;
    } cases[] = {
        {{27, 44}, 8, {0, 1, 1, 0, 0}},
        {{27, 44}, 2, {0, 1, 0, 0, 0}},    // 44 is 6 frames from its beat
        {{12}, 20, {1, 0, 0, 0, 0}},       // 12 from beat 0, 13 from beat 1: on beat 0 only
        {{62}, 13, {0, 0, 1, 0, 0}},
        {{120, -5}, 30, {1, 0, 0, 0, 1}},  // before the first and after the last beat
        {{}, 8, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(changesOnBeats(beats, c.changes, c.reach), c.expected);
    EXPECT_EQ(nearestBeat({10, 20}, 15), 1u);  // as near to both: the later
    EXPECT_EQ(nearestBeat({10, 20}, 99), 1u);
    EXPECT_TRUE(changesOnBeats({}, {3, 4}, 8).empty());
}

TEST(Bars, BeatFeaturesOfTheBassCrashesAndFills) {
    // A C major chord with C in the bass until frame 20, then G major with G in the bass; beats every 10 frames.
    const Chromagram cg = twoChords(40, 20, {0, 4, 7}, 0, {7, 11, 2}, 7);
    const std::vector<int> beats{0, 10, 20, 30};
    // Treble and bass: the chords share G, 1/9 against 4/3 for each side's own square.
    const std::vector<std::array<double, 24>> chroma = beatChroma(cg, beats);
    EXPECT_EQ(beatChromaChange(chroma, 1, false), (std::vector<float>{0.0f, 0.0f, 1.0f - 1.0f / 12.0f, 0.0f}));
    EXPECT_EQ(beatChromaChange(chroma, 1, true), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}));
    // Over two beats (one before the first): beat 1 has C before it, C and then G after it.
    const std::vector<float> two = beatChromaChange(chroma, 2, true);
    ASSERT_EQ(two.size(), 4u);
    EXPECT_NEAR(two[1], 1.0 - std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(two[2], 1.0, 1e-6);

    struct Case {
        std::vector<float> values;
        int reach, stride;
        std::vector<float> out;
    } cases[] = {
        {{1, 1, 5, 1, 1}, 2, 1, {0, 0, 4, 0, 0}},
        // A crash on the fifth beat of a kick-snare pattern stands out only against the other kicks.
        {{1, 3, 1, 3, 5, 3, 1, 3, 1}, 2, 2, {0, 0, 0, 0, 4, 0, 0, 0, 0}},
        {{2, 2}, 1, 1, {0, 0}},
        // The song's first onset, out of silence, has nothing before it to stand out against.
        {{9, 1, 1, 1, 1}, 1, 1, {0, 0, 0, 0, 0}},
        {{}, 2, 2, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(standsOut(c.values, c.reach, c.stride), c.out);

    // The cymbal band's level rising over a beat (windows of 5 frames, 2 frames off the beat on either side): a
    // crash at frame 20 that rings on is seen there; a hi-hat stroke on every beat falls outside both windows;
    // beats without a full frame on either side give 0.
    struct Rise {
        const char* name;
        std::vector<float> level;
        std::vector<int> beats;
        std::vector<float> out;
    };
    std::vector<float> crash(40, 0.0f), hats(40, 0.0f);
    for (int f = 20; f < 40; ++f) crash[f] = 1.0f;
    for (int f : {0, 10, 20, 30}) hats[f] = 5.0f;
    const Rise rises[] = {
        {"crash", crash, {10, 20, 30}, {0.0f, 1.0f, 0.0f}},
        {"hi-hats", hats, {10, 20}, {0.0f, 0.0f}},
        {"ends", crash, {0, 39}, {0.0f, 0.0f}},
    };
    for (const Rise& r : rises) EXPECT_EQ(levelRising(r.level, r.beats, 5), r.out) << r.name;

    // Onsets of 1 per frame, and of 3 over the fourth beat (frames 30 to 40): a fill leading into the fifth
    // (the last beat lasts as long as the one before it).
    std::vector<float> env(80, 1.0f);
    for (int f = 30; f < 40; ++f) env[f] = 3.0f;
    const std::vector<float> rise = onsetsRising(env, {0, 10, 20, 30, 40, 50, 60, 70});
    ASSERT_EQ(rise.size(), 8u);
    EXPECT_FLOAT_EQ(rise[4], 2.0f);
    for (int i : {0, 1, 2, 3, 5, 6, 7}) EXPECT_FLOAT_EQ(rise[i], 0.0f) << i;
}

TEST(Bars, ACrashOrAFillKeepsTheBarLineWhereTheChordsAreAmbiguous) {
    // Sixteen bars of 4/4: kick (bass onsets) on 1 and 3, snare (a larger accent) on 2 and 4, a chord change
    // and the bass moving on 1 and on 3 (a passing chord of two beats in every bar), the change on 3 a little
    // larger. The chords alone put the bar line on 3; a crash on every second downbeat or a fill into every
    // fourth one puts it back on 1. The hand-set weights of the beat's own change, chroma change, bass and
    // accent (2, 2, 0.6, 0.3, the decoder before the fitted weights) see neither.
    BarSettings handSet;
    handSet.changeWeight = 2.0;
    handSet.harmonyWeight = 2.0;
    handSet.bassWeight = 0.6;
    handSet.accentWeight = 0.3;
    handSet.chroma1Weight = handSet.chroma2Weight = handSet.bass1Weight = handSet.crashWeight = handSet.fillWeight = 0.0;
    for (auto& row : handSet.neighbourWeights) row.fill(0.0);
    struct Case {
        bool crash, fill;
        int fittedFirst;  // the place of the first beat in the bar the fitted weights find
    } cases[] = {{true, false, 0}, {false, true, 0}, {true, true, 0}, {false, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crash ? (c.fill ? "crash and fill" : "crash") : (c.fill ? "fill" : "neither"));
        BeatEvidence e;
        for (int i = 0; i < 64; ++i) {
            const int place = i % 4, bar = i / 4;
            e.change.push_back(place % 2 == 0 ? 1.0f : 0.0f);
            e.harmony.push_back(place == 0 ? 0.6f : place == 2 ? 0.65f : 0.1f);
            e.bass.push_back(place % 2 == 0 ? 2.0f : 0.5f);
            e.accent.push_back(place % 2 == 0 ? 1.0f : 1.5f);
            e.bass1.push_back(place % 2 == 0 ? 0.8f : 0.1f);
            e.crash.push_back(c.crash && place == 0 && bar % 2 == 0 ? 3.0f : 0.0f);
            e.fill.push_back(c.fill && place == 0 && bar % 4 == 3 ? 1.0f : 0.0f);
        }
        const BarDecoding fitted = decodeBars(e, false), before = decodeBars(e, false, handSet);
        EXPECT_EQ(fitted.timeSignature, "4/4");
        EXPECT_EQ(before.timeSignature, "4/4");
        ASSERT_EQ(fitted.position.size(), 64u);
        // Away from the song's ends, where a bar may be cut short.
        for (int i = 4; i < 52; ++i) {
            EXPECT_EQ(fitted.position[i], (i - c.fittedFirst + 4) % 4) << i;
            EXPECT_EQ(before.position[i], (i + 2) % 4) << i;
        }
    }
}

TEST(Bars, TheTrainedWeightsMoveTheBarLineAtABarOfTwo) {
    // 32 beats of a dense rendered mix in 4/4 (seed 11's hard renders, song00 from its 29th beat: the evidence as
    // the engine measured it, two decimals), downbeats on beats 3, 7, 11 and 15, then a bar of two (a chord of
    // two beats), so that the bars from beat 17 on start two beats later. The logistic regression's weights
    // alone cut a bar of one at beat 11 and keep the bar line a beat early from there (downbeats on 12, 16, 20,
    // 24); the weights trained on the decoding follow the bar of two.
    const float rows[32][BarSettings::kFeatures] = {
        {0, 0.29, 5.86, 5.28, 0.12, 0.13, 0.24, 0, 0},
        {0, 0.1, 4.44, 3.96, 0.12, 0.07, 0.13, 0, 0.01},
        {0, 0.16, 4.22, 4.95, 0.07, 0.1, 0.07, 0.26, 0.08},
        {1, 0.14, 5.45, 5.09, 0.15, 0.06, 0.27, 0.17, 0},
        {0, 0.4, 4.17, 5.07, 0.35, 0.16, 0.38, 0, 0.06},
        {0, 0.1, 4.63, 4.07, 0.15, 0.03, 0.25, 0, 0.06},
        {0, 0.3, 4.79, 5.98, 0.27, 0.37, 0.32, 0, 0},
        {1, 0.36, 3.72, 3.77, 0.37, 0.46, 0.25, 0, 0.04},
        {0, 0.21, 3.86, 4.85, 0.18, 0.31, 0.24, 0.07, 0},
        {0, 0.28, 4.08, 3.68, 0.3, 0.31, 0.25, 0, 0},
        {0, 0.19, 4.66, 6.53, 0.17, 0.21, 0.28, 0, 0.02},
        {0, 0.1, 2.81, 2.75, 0.09, 0.22, 0.17, 0, 0.18},
        {1, 0.21, 2.81, 4.54, 0.27, 0.27, 0.15, 0.39, 0},
        {0, 0.26, 3.23, 2.89, 0.31, 0.29, 0.26, 0, 0},
        {0, 0.28, 7.32, 6.95, 0.25, 0.2, 0.35, 0, 0},
        {0, 0.32, 3.95, 3.63, 0.32, 0.28, 0.23, 0.45, 0.05},
        {1, 0.43, 2.89, 2.83, 0.36, 0.19, 0.32, 0, 0.03},
        {0, 0.31, 4.98, 4.16, 0.3, 0.17, 0.37, 0.03, 0.03},
        {0, 0.34, 4.8, 4.28, 0.23, 0.1, 0.32, 0, 0},
        {0, 0.23, 5.44, 4.99, 0.28, 0.14, 0.31, 0, 0},
        {0, 0.45, 4.58, 5.36, 0.25, 0.16, 0.32, 0.45, 0.08},
        {0, 0.39, 6.44, 6.28, 0.44, 0.43, 0.41, 0.16, 0},
        {0, 0.27, 5.02, 5.31, 0.23, 0.19, 0.22, 0, 0.07},
        {0, 0.26, 6.4, 5.14, 0.31, 0.23, 0.44, 0, 0},
        {0, 0.47, 5.69, 6.03, 0.39, 0.35, 0.35, 0, 0},
        {0, 0.1, 6.11, 5.34, 0.09, 0.09, 0.16, 0, 0},
        {0, 0.33, 5.03, 6.49, 0.16, 0.06, 0.24, 0.09, 0.02},
        {0, 0.19, 4.7, 4.62, 0.23, 0.13, 0.29, 0, 0},
        {1, 0.49, 6.41, 5.2, 0.37, 0.37, 0.52, 0.09, 0},
        {0, 0.51, 4.35, 3.8, 0.42, 0.35, 0.39, 0.31, 0.02},
        {1, 0.36, 5.25, 5.54, 0.31, 0.42, 0.62, 0.06, 0.02},
        {0, 0.39, 4.28, 4.1, 0.41, 0.35, 0.28, 0, 0.01},
    };
    BeatEvidence e;
    std::vector<float>* features[BarSettings::kFeatures] = {&e.change, &e.harmony, &e.bass, &e.accent, &e.chroma1,
                                                            &e.chroma2, &e.bass1, &e.crash, &e.fill};
    for (const auto& row : rows)
        for (int k = 0; k < BarSettings::kFeatures; ++k) features[k]->push_back(row[k]);
    BarSettings logistic;
    logistic.trainedWeights = false;
    const BarDecoding trained = decodeBars(e, false), before = decodeBars(e, false, logistic);
    EXPECT_EQ(trained.timeSignature, "4/4");
    EXPECT_EQ(before.timeSignature, "4/4");
    auto downbeats = [](const BarDecoding& d) {
        std::vector<int> out;
        for (int i = 4; i < 28 && i < static_cast<int>(d.position.size()); ++i)  // away from the ends
            if (d.position[i] == 0) out.push_back(i);
        return out;
    };
    EXPECT_EQ(downbeats(trained), (std::vector<int>{7, 11, 15, 17, 21, 25}));
    EXPECT_EQ(downbeats(before), (std::vector<int>{7, 11, 12, 16, 20, 24}));
    // Compound beats keep the logistic weights.
    EXPECT_EQ(decodeBars(e, true).position, decodeBars(e, true, logistic).position);
}

TEST(Bars, ThreeBeatBarsWithOnsetsAtTheirHalfAreTwoDottedBeats) {
    // A 6/8 band tracked in quarters of two eighths (eighths of 10 frames, beats of 20, bars of 60): the kick on
    // the bar's first eighth, the snare on its fourth (frame 30, half way between the second and third beat),
    // hi-hats on every eighth. Read as 3/4, its bars are bars of two dotted beats; so are six even eighths
    // (a solo arpeggio, its bar's first eighth accented or not), nothing marking the quarters. A 3/4 band (the
    // snare on the second and third beats) and even eighths under marked quarters stay as they are.
    struct Case {
        const char* name;
        float snareAt[6];  // each eighth's onset beyond the hi-hat's
        bool dotted;
    } cases[] = {{"6/8", {4, 0, 0, 2, 0, 0}, true},         {"3/4", {4, 0, 2, 0, 2, 0}, false},
                 {"even", {0, 0, 0, 0, 0, 0}, true},        {"even, downbeat accented", {0.2f, 0, 0, 0, 0, 0}, true},
                 {"quarters marked", {0.2f, 0, 0.2f, 0, 0.2f, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bars = 12;
        std::vector<float> env(bars * 60 + 20, 0.0f);
        std::vector<int> beats;
        BarDecoding d;
        d.beatsPerBar = 3;
        d.timeSignature = "3/4";
        for (int e = 0; e < bars * 6; ++e) env[e * 10] = 0.5f + c.snareAt[e % 6];
        for (int b = 0; b <= bars * 3; ++b) {
            beats.push_back(b * 20);
            d.position.push_back(b % 3);
        }
        std::vector<int> out = beats;
        BarDecoding got = d;
        EXPECT_EQ(dottedBars(env, out, got), c.dotted);
        if (!c.dotted) {
            EXPECT_EQ(out, beats);
            EXPECT_EQ(got.timeSignature, "3/4");
            EXPECT_EQ(got.position, d.position);
            continue;
        }
        EXPECT_EQ(got.timeSignature, "6/8");
        EXPECT_EQ(got.beatsPerBar, 2);
        ASSERT_EQ(out.size(), got.position.size());
        ASSERT_EQ(out.size(), static_cast<size_t>(2 * bars + 1));  // the last downbeat has no bar after it
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], static_cast<int>(30 * i));
            EXPECT_EQ(got.position[i], static_cast<int>(i % 2));
        }
        // Only a 3/4 reading changes, and only with 8 bars of three beats or more.
        BarDecoding four = d;
        four.timeSignature = "4/4";
        out = beats;
        EXPECT_FALSE(dottedBars(env, out, four));
        std::vector<int> few(beats.begin(), beats.begin() + 22);
        BarDecoding short7 = d;
        short7.position.resize(22);
        EXPECT_FALSE(dottedBars(env, few, short7));
        BarSettings never;
        never.dottedHalf = 0.0;
        out = beats;
        got = d;
        EXPECT_FALSE(dottedBars(env, out, got, never));
    }
}

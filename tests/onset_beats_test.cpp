// Beat tracking of the accurate mode (OnsetBeats) and the decoder's beat-timed chord changes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Bars.h"
#include "ChordHMM.h"
#include "LogFrequency.h"
#include "OnsetBeats.h"

using namespace corviso;

namespace {

const int kRate = 44100;
const double kPi = 3.14159265358979323846;

// A sustained A3 major triad with a drum hit (noise burst and falling low sine) every period seconds,
// the first at first seconds.
std::vector<float> drumTrack(double seconds, double period, double first) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    for (int midi : {57, 61, 64})
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += static_cast<float>(0.05 * std::sin(2.0 * kPi * 440.0 * std::pow(2.0, (midi - 69) / 12.0) * i / kRate));
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (double t = first; t < seconds; t += period) {
        const size_t a = static_cast<size_t>(t * kRate);
        double phase = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate) && a + i < s.size(); ++i) {
            const double tt = static_cast<double>(i) / kRate;
            phase += 2.0 * kPi * (60.0 + 120.0 * std::exp(-tt / 0.03)) / kRate;
            s[a + i] += static_cast<float>(0.4 * std::exp(-tt / 0.08) * std::sin(phase) +
                                           0.1 * std::exp(-tt / 0.03) * noise(rng));
        }
    }
    return s;
}

}  // namespace

TEST(OnsetBeats, FollowsDrumHitsAtEveryTempo) {
    struct Case {
        double period, first;
    } cases[] = {{0.5, 0.3}, {0.4, 1.0}, {0.75, 0.1}, {0.857, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        const std::vector<float> s = drumTrack(20.0, c.period, c.first);
        const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
        const std::vector<float> env = onsetEnvelope(ls);
        ASSERT_EQ(static_cast<int>(env.size()), ls.frames);
        EXPECT_NEAR(beatPeriod(env, ls.hopSeconds), c.period, 0.02 * c.period);
        const std::vector<int> beats = trackBeats(ls);
        // Every hit after the first second has a beat within two frames (40 ms), and there are no extra beats.
        int hits = 0;
        for (double t = c.first; t < 19.0; t += c.period) {
            if (t < 1.0) continue;
            ++hits;
            double nearest = 1e9;
            for (int f : beats) nearest = std::min(nearest, std::fabs(f * ls.hopSeconds - t));
            EXPECT_LE(nearest, 2.5 * ls.hopSeconds) << "hit at " << t;
        }
        int inside = 0;
        for (int f : beats) inside += f * ls.hopSeconds >= 1.0 - 0.05 && f * ls.hopSeconds < 19.0 - 0.05;
        EXPECT_NEAR(inside, hits, 1);
    }
}

TEST(OnsetBeats, NoBeatsWithoutOnsets) {
    // Silence, a steady tone, and nothing at all.
    std::vector<float> silence(10 * kRate, 0.0f), tone(10 * kRate);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 220.0 * i / kRate));
    for (const std::vector<float>* s : {&silence, &tone}) {
        const LogSpectrogram ls = computeLogSpectrogram(s->data(), static_cast<long>(s->size()), kRate, LogSpectrumSettings());
        EXPECT_EQ(beatPeriod(onsetEnvelope(ls), ls.hopSeconds), 0.0);
        EXPECT_TRUE(trackBeats(ls).empty());
    }
    EXPECT_TRUE(trackBeats(LogSpectrogram()).empty());
    EXPECT_TRUE(trackBeats(std::vector<float>(100, 1.0f), 0.02, 0.0).empty());
}

TEST(OnsetBeats, DecoderPutsAnUnclearChangeOnTheBeat) {
    // C major clearly before frame 40, G major clearly from frame 60; in between the evidence crosses at
    // frame 50, slightly, so the change costs little wherever it falls there and the beat at 45 decides it.
    ChordScores sc;
    sc.frames = 100;
    sc.logEmission.assign(100 * kChordStates, -5.0f);
    for (int f = 0; f < 100; ++f) {
        const float away = f < 40 || f >= 60 ? 1.0f : 0.05f;
        sc.logEmission[f * kChordStates + 0] = f < 50 ? 0.0f : -away;   // C major
        sc.logEmission[f * kChordStates + 7] = f < 50 ? -away : 0.0f;   // G major
    }
    const std::vector<int> plain = viterbiDecode(sc, 0.99);
    EXPECT_EQ(plain[49], 0);
    EXPECT_EQ(plain[50], 7);
    std::vector<float> changeAt(100, -1.0f);
    changeAt[45] = 0.0f;
    const std::vector<int> onBeat = viterbiDecode(sc, 0.99, {}, changeAt);
    EXPECT_EQ(onBeat[44], 0);
    EXPECT_EQ(onBeat[45], 7);
    EXPECT_EQ(onBeat[99], 7);
    // A change table of another length is ignored.
    EXPECT_EQ(viterbiDecode(sc, 0.99, {}, std::vector<float>(3, -9.0f)), plain);
}

TEST(OnsetBeats, SustainedChordsWithoutDrumsMakeBarsOfFourBeats) {
    // Triads held 2 s each, no drums: no pulse of a beat's length, but the chord changes repeat every 2 s,
    // which choosePeriod takes as a bar of four beats of 0.5 s; the beats then fall on the changes.
    const int roots[] = {48, 45, 41, 43, 48, 52, 45, 50, 47, 52, 45, 46};
    std::vector<float> s(24 * kRate, 0.0f);
    for (int c = 0; c < 12; ++c)
        for (int interval : {0, 4, 7, 12})
            for (int h = 1; h <= 3; ++h) {
                const double f = 440.0 * std::pow(2.0, (roots[c] + interval - 69 + 12) / 12.0) * h;
                for (size_t i = 0; i < static_cast<size_t>(2 * kRate); ++i) {
                    const double t = static_cast<double>(i) / kRate;
                    s[c * 2 * kRate + i] += static_cast<float>(0.05 / h * std::min(1.0, t / 0.01) * std::exp(-t / 1.5) *
                                                               std::sin(2.0 * kPi * f * t));
                }
            }
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    const std::vector<float> env = onsetEnvelope(ls);
    EXPECT_NEAR(barPeriod(env, ls.hopSeconds, 1.5, 4.5), 2.0, 0.05);
    const double period = choosePeriod(env, ls.hopSeconds, {});
    ASSERT_NEAR(period, 0.5, 0.02);
    const std::vector<int> beats = trackBeats(env, ls.hopSeconds, period);
    for (int c = 1; c < 12; ++c) {
        double nearest = 1e9;
        for (int f : beats) nearest = std::min(nearest, std::fabs(f * ls.hopSeconds - 2.0 * c));
        EXPECT_LE(nearest, 2.5 * ls.hopSeconds) << "change at " << 2 * c;
    }
    // A steady tone repeats at no length.
    std::vector<float> tone(24 * kRate);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 220.0 * i / kRate));
    const LogSpectrogram steady = computeLogSpectrogram(tone.data(), static_cast<long>(tone.size()), kRate, LogSpectrumSettings());
    EXPECT_EQ(choosePeriod(onsetEnvelope(steady), steady.hopSeconds, {}), 0.0);
}

TEST(OnsetBeats, ChordsChangingEveryBarInATwoBarPatternKeepTheBar) {
    // Held chords changing every 1.9 s, every second change louder: the onsets repeat most strongly every
    // two bars (3.8 s), which taken as one bar would give beats of 0.95 s. The bar of 1.9 s repeats too and
    // its beats of 0.475 s lie nearer the pop tempi, so choosePeriod takes it.
    const double hop = 0.02;
    const int bar = 95;
    for (double weak : {0.3, 0.5}) {
        std::vector<float> env(3000, 0.0f);
        for (int c = 0; c * bar + 1 < static_cast<int>(env.size()); ++c) {
            const float a = c % 2 == 0 ? 1.0f : static_cast<float>(weak);
            env[c * bar] = a;
            env[c * bar + 1] = 0.5f * a;
        }
        EXPECT_EQ(beatPeriod(env, hop), 0.0) << weak;
        EXPECT_NEAR(barPeriod(env, hop, 1.5, 4.5), 2 * bar * hop, 0.05) << weak;
        EXPECT_NEAR(choosePeriod(env, hop, {}), bar * hop / 4.0, 0.01) << weak;
    }
}

TEST(OnsetBeats, ASteadyGridTakesItsPhaseFromTheChordChanges) {
    // An arpeggio of even notes, four to the beat of 27.7 frames (0.554 s at 0.02 s a frame), its second
    // eighth a little louder; the chords change on the first beat of every bar of four. The onsets alone
    // put the beats on the louder eighths, and a beat period taken from the peak at one period drifts; the
    // period fitted through its multiples and the grid of the chord changes put them back on the beat.
    const double hop = 0.02, tau = 27.7;
    std::vector<float> env(3000, 0.0f), change(env.size(), 0.0f);
    std::vector<double> truth;
    for (int j = 0; 10.0 + j * tau / 4.0 < env.size() - 1; ++j) {
        const int f = static_cast<int>(std::lround(10.0 + j * tau / 4.0));
        env[f] = j % 4 == 2 ? 1.3f : 1.0f;
        env[f + 1] = 0.5f * env[f];
        if (j % 4 == 0) truth.push_back(10.0 + j * tau / 4.0);
    }
    for (size_t k = 0; k < truth.size(); k += 4)
        for (int d = -3; d <= 3; ++d) {
            const int f = static_cast<int>(std::lround(truth[k])) + d;
            if (f >= 0 && f < static_cast<int>(change.size())) change[f] = 0.6f - 0.1f * std::abs(d);
        }
    auto onTruth = [&](const std::vector<int>& beats) {
        int n = 0;
        for (int b : beats) {
            double nearest = 1e9;
            for (double t : truth) nearest = std::min(nearest, std::fabs(b - t));
            n += nearest <= 3.0;  // 60 ms, within the 70 ms of the beat F-measure
        }
        return static_cast<double>(n) / std::max<size_t>(1, beats.size());
    };
    int found = -1;
    const double period = refinedPeriod(env, hop, 28.3 * hop, 4, &found);  // the peak at one period read 28.3 frames
    EXPECT_NEAR(period, tau * hop, 0.002) << period / hop;
    EXPECT_EQ(found, 3);  // the peaks at 2, 3 and 4 periods
    const std::vector<int> tracked = trackBeats(env, hop, period, 1000.0);
    EXPECT_LT(onTruth(tracked), 0.5);
    const std::vector<int> beats = gridOnChanges(tracked, change, hop, period);
    EXPECT_GT(onTruth(beats), 0.95) << period / hop;
    EXPECT_GE(beats.size() + 2, truth.size());
    // Changes the tracked beats already take leave them as they are; so do arguments that do not fit.
    EXPECT_EQ(gridOnChanges(beats, change, hop, period), beats);
    EXPECT_EQ(gridOnChanges(tracked, std::vector<float>(10, 0.0f), hop, period), tracked);
    EXPECT_EQ(gridOnChanges(tracked, change, hop, 0.0), tracked);
    EXPECT_EQ(refinedPeriod(env, hop, 0.0), 0.0);
}

TEST(OnsetBeats, OnsetsOnlyAtChordChangesAreNoPulse) {
    // Held chords of 2 or 4 beats of 0.74 s (81 BPM), faint noise and a faint tick every 0.6 s between their
    // onsets: the envelope's best beat-length lag is the tick's, but it repeats little of the envelope there,
    // so the beat is read from the bar of four (2.96 s) the chord changes repeat at, not from the tick. A drum on
    // every beat of the same song repeats strongly at the beat and keeps it.
    const double hop = 0.02, beat = 0.74;
    const int lengths[] = {4, 2, 4, 4, 2, 2, 4, 4, 4, 2, 4, 4, 2, 4, 4, 4, 2, 4, 4, 4};
    const int frames = static_cast<int>(70.0 / hop);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.0f, 0.6f);
    std::vector<float> held(frames), drums(frames);
    for (int t = 0; t < frames; ++t) held[t] = drums[t] = noise(rng);
    for (double u = 0.3; u < 69.0; u += 0.6) held[static_cast<int>(std::lround(u / hop))] += 1.5f;
    ASSERT_NEAR(beatPeriod(held, hop), 0.6, 0.02);
    double t = 1.0;
    for (int n : lengths) {
        held[static_cast<int>(std::lround(t / hop))] += 12.0f;
        for (int b = 0; b < n; ++b) drums[static_cast<int>(std::lround((t + b * beat) / hop))] += 12.0f;
        t += n * beat;
    }
    struct Case {
        const std::vector<float>& envelope;
        double shareBelow, shareAbove;
    } cases[] = {{held, 0.12, -1.0}, {drums, 2.0, 0.5}};
    for (const Case& c : cases) {
        const double share = pulseShare(c.envelope, hop, beat);
        EXPECT_LT(share, c.shareBelow);
        EXPECT_GT(share, c.shareAbove);
        EXPECT_NEAR(choosePeriod(c.envelope, hop, {}), beat, 0.03);
    }
    // No period, or one longer than half the envelope: 0.
    EXPECT_EQ(pulseShare(held, hop, 0.0), 0.0);
    EXPECT_EQ(pulseShare(held, hop, 40.0), 0.0);
}

TEST(OnsetBeats, TheHighAndLowBandsTakeTheirOwnOnsets) {
    // Tones of 0.2 s with a 20 ms attack starting every second: 1760 Hz (A6) at 0.5, 2.5, 4.5 s, 82 Hz (E2) at
    // 1.5, 3.5, 5.5 s. Each band is scaled on its own, so each is compared with itself at the other tones.
    std::vector<float> s(static_cast<size_t>(7.0 * kRate), 0.0f);
    const size_t attack = static_cast<size_t>(0.02 * kRate);
    for (int k = 0; k < 6; ++k) {
        const double hz = k % 2 == 0 ? 1760.0 : 82.41;
        const size_t a = static_cast<size_t>((0.5 + k) * kRate);
        for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate); ++i)
            s[a + i] += static_cast<float>(0.3 * std::min(1.0, static_cast<double>(i) / attack) *
                                           std::sin(2.0 * kPi * hz * i / kRate));
    }
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    std::vector<float> low, high;
    const std::vector<float> env = onsetEnvelope(ls, &low, 57.0, &high, 81.0);
    ASSERT_EQ(high.size(), env.size());
    ASSERT_EQ(low.size(), env.size());
    auto largest = [&](const std::vector<float>& v, double t) {
        const int f = static_cast<int>(std::lround(t / ls.hopSeconds));
        float m = 0.0f;
        for (int g = f - 3; g <= f + 3; ++g) m = std::max(m, v[g]);
        return m;
    };
    for (int k = 0; k + 1 < 6; k += 2) {
        SCOPED_TRACE(k);
        const double highTone = 0.5 + k, lowTone = 1.5 + k;
        EXPECT_GT(largest(high, highTone), 3.0f * largest(high, lowTone));
        EXPECT_GT(largest(low, lowTone), 3.0f * largest(low, highTone));
    }
}

TEST(OnsetBeats, EvenEighthsTakeTheirPhaseFromTheChords) {
    // An arpeggio of even eighths, the beat 23 frames (0.46 s, 130 BPM): every half-beat's onset as strong as
    // the beat's, so a tracker holds the off-beats as well as the beats. The chords (three states, each frame's
    // log-likelihood 0 for the sounding chord, -1 for the others) change every four beats, on the beats: the
    // beats that hold one chord each are the true ones, whichever phase was tracked.
    const int tau = 23, frames = 1400, states = 3;
    std::vector<float> even(frames, 0.0f), accented(frames, 0.0f), emission(static_cast<size_t>(frames) * states, -1.0f);
    std::vector<int> onBeat, offBeat;
    for (int f = 5; f < frames; f += tau) {
        onBeat.push_back(f);
        even[f] = accented[f] = 1.0f;
        if (f + tau / 2 < frames) {
            offBeat.push_back(f + tau / 2);
            even[f + tau / 2] = 1.0f;
            accented[f + tau / 2] = 0.3f;  // drums on the beats: the onsets tell the phase
        }
    }
    for (int f = 0; f < frames; ++f) emission[static_cast<size_t>(f) * states + (f < 5 ? 0 : (f - 5) / (4 * tau)) % states] = 0.0f;
    auto onTruth = [&](const std::vector<int>& beats) {
        int n = 0;
        for (int b : beats) {
            const int k = static_cast<int>(nearestBeat(onBeat, b));
            n += std::abs(onBeat[k] - b) <= 1;
        }
        return static_cast<double>(n) / std::max<size_t>(1, beats.size());
    };
    ASSERT_LT(onTruth(offBeat), 0.01);
    const std::vector<int> moved = beatsOnChords(offBeat, even, emission, states);
    EXPECT_GT(onTruth(moved), 0.98);
    EXPECT_GE(moved.size() + 1, onBeat.size());
    // The true beats stay; so do off-beats whose onsets are weaker than those between them, ...
    EXPECT_EQ(beatsOnChords(onBeat, even, emission, states), onBeat);
    const std::vector<int> syncopated(offBeat.begin() + 1, offBeat.end());
    std::vector<float> weakBetween(frames, 0.0f);
    for (int f : syncopated) weakBetween[f] = 1.0f;
    for (int f : onBeat) weakBetween[f] = 0.3f;
    EXPECT_EQ(beatsOnChords(syncopated, weakBetween, emission, states), syncopated);
    // ... the accented beats, and arguments that do not fit (emissions too short, under three beats, no states).
    EXPECT_EQ(beatsOnChords(onBeat, accented, emission, states), onBeat);
    EXPECT_EQ(beatsOnChords(offBeat, even, std::vector<float>(10, 0.0f), states), offBeat);
    EXPECT_EQ(beatsOnChords({5, 28}, even, emission, states), (std::vector<int>{5, 28}));
    EXPECT_EQ(beatsOnChords(offBeat, even, emission, 0), offBeat);
    TempoSettings never;
    never.evenOnsets = 0.0;
    EXPECT_EQ(beatsOnChords(offBeat, even, emission, states, never), offBeat);
}

TEST(OnsetBeats, AWeakPulseTakesItsPeriodFromTheBar) {
    // Held chords at 98 BPM (beats of 0.612 s), one to a bar of four, and faint noise: the onsets repeat at the
    // bar (2.448 s). A beat period the weak pulse put at 0.574 s is the bar divided by four; one that lies near
    // no whole division of the bar (0.70 s: 3.5 to the bar), or a song without the bar, keeps its period.
    const double hop = 0.02, beat = 0.612;
    const int frames = static_cast<int>(70.0 / hop);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> held(frames), flat(frames);
    for (int t = 0; t < frames; ++t) held[t] = flat[t] = noise(rng);
    for (double t = 1.0; t < 69.0; t += 4 * beat) held[static_cast<int>(std::lround(t / hop))] += 12.0f;
    struct Case {
        const std::vector<float>& envelope;
        double period, expected;
    } cases[] = {{held, 0.574, beat}, {held, 0.8, 4 * beat / 3}, {held, 0.70, 0.70}, {held, 0.0, 0.0}, {flat, 0.574, 0.574}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_NEAR(periodFromBar(c.envelope, {}, hop, c.period), c.expected, 0.004);
    }
    // The chord-change curve stands in where the onsets have no bar.
    EXPECT_NEAR(periodFromBar(flat, held, hop, 0.574), beat, 0.004);
    TempoSettings never;
    never.barTolerance = 0.0;
    EXPECT_EQ(periodFromBar(held, {}, hop, 0.574, never), 0.574);
}

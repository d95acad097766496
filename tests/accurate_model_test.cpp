// Chord model, decoder, key and label text of the accurate mode, on hand-made scores and rendered songs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AccurateRecogniser.h"
#include "ChordHMM.h"
#include "Formats.h"
#include "Recognition.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

// Follows the recognition chain upwards: hand-made chroma goes into scoreFrame and scoreChords,
// hand-made scores into viterbiDecode, and synthesised audio through accurateRecognise to named
// segments, whose results go on to label text, Harte labels and JSON. addTone and addDrums mix
// into the buffer they are given, so a test builds its song by calling them in turn on one zeroed
// vector. segmentNames cuts a result down to the best chord of each segment, and chordIndex builds
// the state numbers the model works with. Random input comes from generators with fixed seeds, so
// a failure can be repeated.
const double kPi = 3.14159265358979323846;

// Equal temperament around A4, MIDI 69 at 440 Hz; twelve steps double the frequency, so 81 gives
// 880 Hz.
double midiHz(double m) { return 440.0 * std::pow(2.0, (m - 69.0) / 12.0); }

// Adds a harmonic tone (6 partials, amplitudes 0.8^(h-1)) from t0 to t1 seconds.
void addTone(std::vector<float>& out, int sr, int midi, double t0, double t1, double amp = 0.08) {
    const double f0 = midiHz(midi);
    // The end is clamped to the buffer, and a start beyond it leaves the loops below with nothing
    // to do.
    const size_t a = static_cast<size_t>(t0 * sr), b = std::min(out.size(), static_cast<size_t>(t1 * sr));
    for (int h = 1; h <= 6; ++h) {
        const double f = f0 * h, ah = amp * std::pow(0.8, h - 1);
        for (size_t i = a; i < b; ++i) {
            // A linear ramp of 10 ms at both ends keeps the tone from starting or stopping with a
            // click, which would spread over the whole spectrum. The unsigned differences can't
            // wrap, because i stays from a up to b - 1.
            const double env = std::min(1.0, std::min(i - a, b - i) / (0.01 * sr));
            // The phase counts from the tone's own start, and += lets tones overlap in the same
            // buffer.
            out[i] += static_cast<float>(ah * env * std::sin(2.0 * kPi * f * (i - a) / sr));
        }
    }
}

// A drum pattern: kick (falling low sine), snare and hi-hat (noise bursts) on every half second.
void addDrums(std::vector<float>& out, int sr, double t0, double t1) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    for (double t = t0; t + 0.25 < t1; t += 0.5) {
        const size_t s = static_cast<size_t>(t * sr);
        const bool kick = static_cast<int>((t - t0) / 0.5) % 2 == 0;
        double phase = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(0.25 * sr) && s + i < out.size(); ++i) {
            const double tt = static_cast<double>(i) / sr;
            if (kick) {
                phase += 2.0 * kPi * (50.0 + 100.0 * std::exp(-tt / 0.03)) / sr;
                out[s + i] += static_cast<float>(0.5 * std::exp(-tt / 0.08) * std::sin(phase));
            } else {
                out[s + i] += static_cast<float>(0.25 * std::exp(-tt / 0.06) * noise(rng));
            }
            out[s + i] += static_cast<float>(0.05 * std::exp(-tt / 0.02) * noise(rng));
        }
    }
}

// Names are spelt with sharps whatever the key, so expected lists say A#Maj even where a song
// means Bb. The at(0) throws if a segment has no candidate.
std::vector<std::string> segmentNames(const AccurateResult& r) {
    std::vector<std::string> names;
    for (const AccurateSegment& s : r.segments) names.push_back(chordIndexName(s.candidates.at(0).chord, false));
    return names;
}

// States are grouped by chord type, twelve roots each from C = 0: type 3 on root 10 is 3 * 12 + 10
// = 46, BbMin7. kNoChord lies outside this scheme and is passed by name.
int chordIndex(int type, int root) { return type * 12 + root; }

}  // namespace

TEST(ChordModel, FrameScoresPickTheChord) {
    ChordModelSettings s;
    struct Case {
        const char* name;
        std::array<float, 12> treble, bass;
        int expected;
        // Cases that don't set it, the empty one included, count as well explained by notes, so
        // "nothing" must become no chord through its empty chroma alone.
        float tonality = 0.7f;  // share of the spectrum that notes explain
    };
    // Index 0 is C, so C major sets 0, 4 and 7. D minor seventh has C, D, F and A in the treble
    // and D in the bass.
    const std::vector<Case> cases = {
        {"C major", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, chordIndex(0, 0)},
        {"C seventh", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, chordIndex(2, 0)},
        {"A minor", {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, chordIndex(1, 9)},
        {"D minor seventh", {1, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         chordIndex(3, 2)},
        // Noise: no note explains much of the spectrum.
        {"noise", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, kNoChord, 0.1f},
        {"nothing", {}, {}, kNoChord},
    };
    for (const Case& c : cases) {
        float out[kChordStates];
        scoreFrame(c.treble, c.bass, false, s, out, c.tonality);
        // The winner is searched over all states, kNoChord among them, so a chord has to beat no
        // chord as well as the other chords.
        EXPECT_EQ(std::max_element(out, out + kChordStates) - out, c.expected) << c.name;
    }
    float out[kChordStates];
    // The same chroma that gave C major above, now with the silent flag set: the flag has to
    // outweigh the notes.
    scoreFrame(cases[0].treble, cases[0].bass, true, s, out);
    EXPECT_EQ(std::max_element(out, out + kChordStates) - out, kNoChord) << "silent frame";
}

namespace {

// A random chromagram of that many frames with silent frames (every fifth) and a frame without treble notes
// (the fourth).
Chromagram randomChroma(int frames, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Chromagram cg;
    cg.frames = frames;
    cg.hopSeconds = 0.02;
    for (int f = 0; f < frames; ++f) {
        std::array<float, 12> t{}, b{};
        for (int i = 0; i < 12; ++i) {
            t[i] = u(rng) < 0.3f ? 0.0f : u(rng);
            b[i] = u(rng) < 0.5f ? 0.0f : u(rng);
        }
        if (f == 3) t.fill(0.0f);  // no treble notes
        cg.treble.push_back(t);
        cg.bass.push_back(b);
        cg.energy.push_back(f % 5 == 4 ? 1e-9f : 0.5f + u(rng));  // every fifth frame silent
        cg.tonality.push_back(u(rng));
    }
    return cg;
}

// The mean chroma of frames first..last - 1 (indices outside the song taken as its first or last frame),
// treble then bass.
std::array<std::array<float, 12>, 2> meanChroma(const Chromagram& cg, int first, int last) {
    std::array<std::array<float, 12>, 2> m{};
    for (int g = first; g < last; ++g) {
        const int h = std::min(std::max(g, 0), cg.frames - 1);
        for (int i = 0; i < 12; ++i) {
            m[0][i] += cg.treble[h][i] / (last - first);
            m[1][i] += cg.bass[h][i] / (last - first);
        }
    }
    return m;
}

// The pair's scores of frame f by the plain per-frame model.
void plainPairScores(const Chromagram& cg, int f, const ChordModelSettings& s, float* out) {
    const auto around = meanChroma(cg, f - kContextFrames / 2, f + kContextFrames / 2 + 1);
    const auto before = meanChroma(cg, f - kSideFrames, f), after = meanChroma(cg, f + 1, f + 1 + kSideFrames);
    scoreFrame(cg.treble[f], cg.bass[f], around[0], around[1], before[0], before[1], after[0], after[1],
               cg.energy[f] <= silenceThreshold(cg.energy, s.silenceDb), s, out, cg.tonality[f]);
}

}  // namespace

// The whole-song scoring (tiles of frames, one matrix product per tile) against the plain per-frame model:
// random chroma with silent frames, a frame without treble notes and the song's two ends.
TEST(ChordModel, SongScoringEqualsThePlainFrameModel) {
    std::mt19937 rng(5);
    for (int frames : {1, 7, 8, 29}) {
        const Chromagram cg = randomChroma(frames, rng);
        const ChordModelSettings s;
        const ChordScores sc = scoreChords(cg, s);
        for (int f = 0; f < frames; ++f) {
            float want[kChordStates];
            plainPairScores(cg, f, s, want);
            for (int c = 0; c < kChordStates; ++c)
                ASSERT_NEAR(sc.frame(f)[c], want[c], 1e-4f * (1.0f + std::fabs(want[c])))
                    << frames << " frames, frame " << f << ", state " << c;
        }
    }
}

// The offline scores with the third network (addBeatScores) against the plain per-frame models: the pair's
// and the third network's scores weighed by beatNetworkWeight, the beats' spans found here by their
// definition; beats unsorted, repeated, outside the song or none; the weight 0 leaves the pair's scores.
TEST(ChordModel, BeatScoresAreTheWeightedMeanOfThePlainModels) {
    struct Case {
        int frames;
        std::vector<int> beats;
        double weight;
    };
    const std::vector<Case> cases = {
        {29, {3, 10, 20}, 0.25}, {29, {20, 3, 10, 10, -2, 40}, 0.25}, {29, {0, 28}, 0.5}, {29, {}, 0.25},
        {7, {2}, 1.0},           {8, {4}, 0.25},                     {1, {0}, 0.25},  {29, {3, 10, 20}, 0.0},
    };
    std::mt19937 rng(9);
    for (const Case& k : cases) {
        const Chromagram cg = randomChroma(k.frames, rng);
        ChordModelSettings s;
        s.beatNetworkWeight = k.weight;
        ChordScores sc = scoreChords(cg, s);
        const ChordScores pairOnly = sc;
        addBeatScores(cg, k.beats, s, sc);
        // The spans' starts: frame 0 and every beat inside the song.
        std::vector<int> starts = {0};
        for (int f = 1; f < k.frames; ++f)
            if (std::find(k.beats.begin(), k.beats.end(), f) != k.beats.end()) starts.push_back(f);
        starts.push_back(k.frames);
        const int spans = static_cast<int>(starts.size()) - 1;
        for (int f = 0; f < k.frames; ++f) {
            float pair[kChordStates], third[kChordStates];
            plainPairScores(cg, f, s, pair);
            int span = 0;
            while (starts[span + 1] <= f) ++span;
            const int before = std::max(span - 1, 0), after = std::min(span + 1, spans - 1);
            const auto around = meanChroma(cg, f - kContextFrames / 2, f + kContextFrames / 2 + 1);
            const auto here = meanChroma(cg, starts[span], starts[span + 1]);
            const auto last = meanChroma(cg, starts[before], starts[before + 1]);
            const auto next = meanChroma(cg, starts[after], starts[after + 1]);
            const std::array<std::array<float, 12>, kBeatChroma> chroma = {
                cg.treble[f], cg.bass[f], around[0], around[1], here[0], here[1], last[0], last[1], next[0], next[1]};
            scoreBeatFrame(chroma, cg.energy[f] <= silenceThreshold(cg.energy, s.silenceDb), s, third, cg.tonality[f]);
            for (int c = 0; c < kChordStates; ++c) {
                const float want = static_cast<float>((1.0 - k.weight) * pair[c] + k.weight * third[c]);
                if (k.weight == 0.0) {
                    ASSERT_EQ(sc.frame(f)[c], pairOnly.frame(f)[c]) << "frame " << f << ", state " << c;
                }
                ASSERT_NEAR(sc.frame(f)[c], want, 1e-4f * (1.0f + std::fabs(want)))
                    << k.frames << " frames, " << k.beats.size() << " beats, frame " << f << ", state " << c;
            }
        }
    }
}

// The products sixteen columns at a time (AVX-512, where the processor has it) give the scores of eight at a
// time bit for bit, each sum keeping its order of terms whatever the width; and the Viterbi step's best moves
// sixteen states at a time the same path. Tiles of eight frames and a last
// shorter one, silent frames, beats.
TEST(ChordModel, WideProductsEqualNarrowOnesBitForBit) {
    std::mt19937 rng(11);
    for (int frames : {29, 8, 3}) {
        const Chromagram cg = randomChroma(frames, rng);
        const ChordModelSettings s;
        std::vector<float> scores[2];
        std::vector<int> paths[2];
        for (int lanes : {8, 16}) {
            chordProductLanes(lanes);
            ChordScores sc = scoreChords(cg, s);
            addBeatScores(cg, {2, 9, 17}, s, sc);
            scores[lanes / 16] = sc.logEmission;
            paths[lanes / 16] = viterbiDecode(sc, 0.9, chordTransitionPrior(3.0));
        }
        EXPECT_TRUE(scores[0] == scores[1]) << frames << " frames";
        EXPECT_EQ(paths[0], paths[1]) << frames << " frames";
    }
    chordProductLanes(16);
}

// addBeatScores starts from the frame features scoreChords kept: without them (not kept, or taken by a first
// call) the scores stay the pair's as they are, never a mean with a third network of missing inputs.
TEST(ChordModel, BeatScoresNeedTheKeptFeatures) {
    std::mt19937 rng(4);
    const Chromagram cg = randomChroma(29, rng);
    const ChordModelSettings s;
    ChordScores notKept = scoreChords(cg, s, false);
    EXPECT_TRUE(notKept.nearFeatures.empty());
    const std::vector<float> pair = notKept.logEmission;
    addBeatScores(cg, {3, 10, 20}, s, notKept);
    EXPECT_EQ(notKept.logEmission, pair);
    ChordScores kept = scoreChords(cg, s);
    EXPECT_EQ(kept.logEmission, pair);
    addBeatScores(cg, {3, 10, 20}, s, kept);
    EXPECT_NE(kept.logEmission, pair);
    EXPECT_TRUE(kept.nearFeatures.empty() && kept.nearMeans.empty() && kept.nearEmpty.empty());
    const std::vector<float> once = kept.logEmission;
    addBeatScores(cg, {3, 10, 20}, s, kept);
    EXPECT_EQ(kept.logEmission, once);
}

// Where registerChroma puts a note: its register (below C3, C3..B3, C4..B4, C5 up) and pitch class, the
// edges on both sides.
TEST(ChordModel, RegisterChromaSplitsTheNotesAtC3C4C5) {
    const struct {
        int midi, reg, pc;
    } cases[] = {{33, 0, 9}, {47, 0, 11}, {48, 1, 0}, {59, 1, 11}, {60, 2, 0}, {71, 2, 11}, {72, 3, 0}, {96, 3, 0}};
    for (const auto& c : cases) {
        NoteSaliences ns;
        ns.frames = 1;
        ns.numNotes = 64;
        ns.data.assign(64, 0.0f);
        ns.data[c.midi - ns.lowestMidi] = 2.5f;
        const auto r = registerChroma(ns, 0);
        for (int k = 0; k < kRegisters; ++k)
            for (int i = 0; i < 12; ++i)
                ASSERT_EQ(r[k][i], k == c.reg && i == c.pc ? 2.5f : 0.0f) << "MIDI " << c.midi << ", register " << k;
    }
}

// The offline scores with the register network (addRegisterScores) against its plain per-frame model: random
// note saliences with silent frames (every fifth), a frame without notes and one with only A1 (no treble, but a
// bass register), the means around each frame taken here by the window's definition; every kRegisterStride-th
// frame scored, those between on the line between their scored neighbours (after the last one, its scores),
// silent or empty ones N; the song's two ends; the weight 0 leaves the scores as they were.
TEST(ChordModel, RegisterScoresAreTheWeightedMeanOfThePlainModel) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int frames : {1, 7, 8, 29, 31})
        for (double weight : {3.0 / 7.0, 1.0, 0.0}) {
            NoteSaliences ns;
            ns.frames = frames;
            ns.numNotes = 64;
            ns.hopSeconds = 0.02;
            for (int f = 0; f < frames; ++f) {
                for (int n = 0; n < ns.numNotes; ++n) ns.data.push_back(u(rng) < 0.7f ? 0.0f : 3.0f * u(rng));
                if (f == 3 || f == 6) std::fill(ns.data.end() - ns.numNotes, ns.data.end(), 0.0f);
                if (f == 6) ns.data[static_cast<size_t>(f) * ns.numNotes] = 1.0f;  // A1 alone
                ns.energy.push_back(f % 5 == 4 ? 1e-9f : 0.5f + u(rng));
                ns.tonality.push_back(u(rng));
            }
            const Chromagram cg = foldChroma(ns);
            ChordModelSettings s;
            s.registerNetworkWeight = weight;
            ChordScores sc = scoreChords(cg, s);
            const ChordScores before = sc;
            addRegisterScores(registerChromagram(ns), cg, s, sc);
            auto quiet = [&](int f) {
                float treble = 0.0f;
                for (float v : cg.treble[f]) treble += v;
                return std::make_pair(cg.energy[f] <= silenceThreshold(cg.energy, s.silenceDb), treble <= 0.0f);
            };
            std::vector<std::array<float, kChordStates>> plain(frames);
            for (int f = 0; f < frames; f += kRegisterStride) {
                std::array<std::array<float, 12>, kRegisterChroma> chroma{};
                const auto here = registerChroma(ns, f);
                for (int g = f - kContextFrames / 2; g <= f + kContextFrames / 2; ++g) {
                    const auto r = registerChroma(ns, std::min(std::max(g, 0), frames - 1));
                    for (int k = 0; k < kRegisters; ++k)
                        for (int i = 0; i < 12; ++i) chroma[kRegisters + k][i] += r[k][i] / kContextFrames;
                }
                std::copy(here.begin(), here.end(), chroma.begin());
                scoreRegisterFrame(chroma, quiet(f).first, quiet(f).second, s, plain[f].data(), cg.tonality[f]);
            }
            const int last = (frames - 1) / kRegisterStride * kRegisterStride;
            for (int f = 0; f < frames; ++f) {
                const int a = f - f % kRegisterStride, b = std::min(a + kRegisterStride, last);
                std::array<float, kChordStates> want = plain[a];
                if (f != a) {
                    const float share = b > a ? static_cast<float>(f - a) / kRegisterStride : 0.0f;
                    for (int c = 0; c < kChordStates; ++c) want[c] = (1.0f - share) * plain[a][c] + share * plain[b][c];
                    if (quiet(f).first || quiet(f).second) {
                        const float top = *std::max_element(want.begin(), want.end());
                        want[kNoChord] = top;
                        for (int c = 0; c < kNoChord; ++c) want[c] = std::min(want[c], top - 10.0f);
                    }
                }
                for (int c = 0; c < kChordStates; ++c) {
                    if (weight == 0.0) {
                        ASSERT_EQ(sc.frame(f)[c], before.frame(f)[c]) << "frame " << f << ", state " << c;
                    }
                    const float mean = static_cast<float>((1.0 - weight) * before.frame(f)[c] + weight * want[c]);
                    ASSERT_NEAR(sc.frame(f)[c], mean, 1e-4f * (1.0f + std::fabs(mean)))
                        << frames << " frames, weight " << weight << ", frame " << f << ", state " << c;
                }
            }
        }
}

TEST(ChordModel, NamesAndPitchClasses) {
    EXPECT_EQ(chordIndexName(chordIndex(0, 0), false), "CMaj");
    EXPECT_EQ(chordIndexName(chordIndex(3, 10), true), "BbMin7");
    EXPECT_EQ(chordIndexName(chordIndex(2, 1), false), "C#Maj7");
    EXPECT_EQ(chordIndexName(kNoChord, false), "N");
    // Type 2 is printed as Maj7 but is a dominant seventh: on root 7 the last note is 5, ten
    // semitones above G, not eleven. The notes come in chord order from the root, not sorted.
    EXPECT_EQ(chordPitchClasses(chordIndex(2, 7)), (std::vector<int>{7, 11, 2, 5}));
    EXPECT_TRUE(chordPitchClasses(kNoChord).empty());
}

TEST(ChordModel, OfflineTypePriorsShiftEachTypeByItsOwnWeight) {
    // Every chord score of a type moves by emissionScale x (its weight - typePriorWeight) x -log(share / 12);
    // N stays, and weights equal to typePriorWeight leave the scores as they were.
    ChordModelSettings s;
    ChordScores sc;
    sc.frames = 2;
    sc.logEmission.assign(sc.frames * kChordStates, -1.0f);
    const std::vector<float> before = sc.logEmission;
    ChordModelSettings flat = s;
    flat.offlineTypePriorWeight = {0.4, 0.4, 0.4, 0.4};
    applyOfflineTypePriors(flat, sc);
    EXPECT_EQ(sc.logEmission, before);
    applyOfflineTypePriors(s, sc);
    for (int f = 0; f < sc.frames; ++f)
        for (int c = 0; c < kChordStates; ++c) {
            const int type = c / 12;
            const double shift = c == kNoChord ? 0.0
                                               : s.emissionScale * (s.offlineTypePriorWeight[type] - s.typePriorWeight) *
                                                     -std::log(chordTypeShare(type) / 12.0);
            EXPECT_NEAR(sc.frame(f)[c], -1.0 + shift, 1e-6) << c;
        }
    EXPECT_NEAR(sc.frame(0)[chordIndex(0, 4)] - sc.frame(0)[chordIndex(1, 4)], -0.029, 0.001);  // the defaults
}

TEST(ChordModel, WeakSeventhsAreNamedAsTheirMajorChord) {
    // Runs of a decoded dominant seventh (GMaj7) whose mean score over the run beats GMaj's by less than the
    // margin become GMaj (and join a GMaj run before them); other chords, and the stronger sevenths, stay.
    const int g = chordIndex(0, 7), g7 = chordIndex(2, 7), c = chordIndex(0, 0), a7 = chordIndex(3, 9);
    struct Case {
        std::vector<float> lead;  // per frame: the decoded chord's score less its major chord's
        std::vector<int> path, expected;
    };
    const std::vector<Case> cases = {
        {{0.1f, 0.2f, 0.0f}, {g7, g7, c}, {g, g, c}},        // mean 0.15 < 0.23
        {{0.2f, 0.3f, 0.0f}, {g7, g7, c}, {g7, g7, c}},      // mean 0.25
        {{0.0f, 0.1f, 0.1f}, {g, g7, g7}, {g, g, g}},        // after its major chord: one run
        {{0.0f, 0.9f, 0.0f}, {c, g7, kNoChord}, {c, g7, kNoChord}},
        {{0.0f, 0.0f, 0.0f}, {a7, a7, kNoChord}, {a7, a7, kNoChord}},  // a minor seventh is not decided here
    };
    for (const Case& k : cases) {
        ChordScores sc;
        sc.frames = 3;
        sc.logEmission.assign(sc.frames * kChordStates, -2.0f);
        for (int f = 0; f < sc.frames; ++f)
            if (k.path[f] >= 24 && k.path[f] < 36) sc.logEmission[f * kChordStates + k.path[f]] = -2.0f + k.lead[f];
        std::vector<int> path = k.path;
        weakSeventhsToMajor(sc, 0.23, path);  // the margins of the cases above
        EXPECT_EQ(path, k.expected) << k.lead[0] << " " << k.lead[1];
        std::vector<int> short_ = {g7, g7};
        weakSeventhsToMajor(sc, 0.23, short_);  // not sc's length: left as it is
        EXPECT_EQ(short_, (std::vector<int>{g7, g7}));
    }
}

TEST(Viterbi, StrongSelfTransitionIgnoresShortBlip) {
    ChordScores sc;
    sc.frames = 30;
    // Scores are stored frame after frame, kChordStates to a frame, so state c of frame f is at f
    // * kChordStates + c. In each frame one state gets 0 and the others stay at -5.
    sc.logEmission.assign(sc.frames * kChordStates, -5.0f);
    for (int f = 0; f < sc.frames; ++f) sc.logEmission[f * kChordStates + (f < 20 ? 3 : 7)] = 0.0f;
    sc.logEmission[10 * kChordStates + 3] = -5.0f;
    sc.logEmission[10 * kChordStates + 9] = 0.0f;  // one frame that prefers chord 9
    // Following the blip would gain 5 once but cost two changes, each at most 0.01 likely and so
    // at least 4.6 in natural log. The lasting change at frame 20 gains 5 in each of ten frames
    // and pays for a single change.
    const std::vector<int> path = viterbiDecode(sc, 0.99);
    for (int f = 0; f < sc.frames; ++f) EXPECT_EQ(path[f], f < 20 ? 3 : 7) << f;
    // With a self-transition of only 0.01, staying is no longer favoured and frame 10 follows its
    // own scores.
    const std::vector<int> loose = viterbiDecode(sc, 0.01);
    EXPECT_EQ(loose[10], 9);
    EXPECT_TRUE(viterbiDecode(ChordScores(), 0.99).empty());
}

TEST(Viterbi, ChangesEnterTheStatesTheTargetsFavour) {
    // Frames 10 on fit chords 5 and 7 equally well; the change targets (as a key would give them) decide.
    ChordScores sc;
    sc.frames = 20;
    sc.logEmission.assign(sc.frames * kChordStates, -5.0f);
    for (int f = 0; f < sc.frames; ++f) {
        if (f < 10) sc.logEmission[f * kChordStates + 3] = 0.0f;
        else sc.logEmission[f * kChordStates + 5] = sc.logEmission[f * kChordStates + 7] = 0.0f;
    }
    for (int favoured : {5, 7}) {
        // The targets are log probabilities that sum to one: 0.9 for the favoured chord and 0.1
        // shared evenly by the others.
        std::vector<float> changeTo(kChordStates, std::log(0.1f / (kChordStates - 1)));
        changeTo[favoured] = std::log(0.9f);
        const std::vector<int> path = viterbiDecode(sc, 0.99, changeTo);
        // The targets act only when the chord changes, so the frames that clearly fit chord 3 keep
        // it even though another chord is favoured.
        EXPECT_EQ(path[9], 3) << favoured;
        EXPECT_EQ(path[19], favoured);
    }
}

TEST(Viterbi, LearnedTransitionPriorTakesTheUsualNextChord) {
    // Ten frames of the first chord, then ten that fit the unusual next chord slightly better than the usual
    // one: the plain decoder takes the unusual one, the learned prior (alone, and with a key's) the usual one.
    struct Case {
        int first, usual, unusual;
    };
    const Case cases[] = {{0, 5, 6},            // CMaj -> FMaj (up a fourth), not F#Maj
                          {2 * 12 + 7, 0, 1},   // G7 -> CMaj (dominant to tonic), not C#Maj
                          {12 + 9, 5, 3}};      // AMin -> FMaj, not D#Maj
    for (const Case& c : cases) {
        ChordScores sc;
        sc.frames = 20;
        sc.logEmission.assign(sc.frames * kChordStates, -5.0f);
        for (int f = 0; f < sc.frames; ++f) {
            float* e = sc.logEmission.data() + f * kChordStates;
            if (f < 10) e[c.first] = 0.0f;
            else e[c.unusual] = 0.0f, e[c.usual] = -0.05f;
        }
        EXPECT_EQ(viterbiDecode(sc, 0.99)[19], c.unusual) << c.first;
        EXPECT_EQ(viterbiDecode(sc, 0.99, chordTransitionPrior(3.0))[19], c.usual) << c.first;
        const std::vector<float> key = keyChangePrior(0, false, 1.0);  // C major
        const std::vector<int> path = viterbiDecode(sc, 0.99, chordTransitionPrior(3.0, key));
        EXPECT_EQ(path[9], c.first);
        EXPECT_EQ(path[19], c.usual) << c.first;
    }
}

TEST(Viterbi, TransitionPriorInAKeyTakesTheChordOfItsDegree) {
    // GMaj, then ten frames that fit DMaj a little better than CMaj (1.0 over the ten). Seen from G alone, C
    // (up a fourth) and D (up a fifth) are about as usual, so the scores decide; in C major G is V and C
    // its I; in G major G is I, and its IV and V are as usual as each other.
    ChordScores sc;
    sc.frames = 20;
    sc.logEmission.assign(sc.frames * kChordStates, -5.0f);
    for (int f = 0; f < sc.frames; ++f) {
        float* e = sc.logEmission.data() + f * kChordStates;
        if (f < 10) e[7] = 0.0f;
        else e[2] = 0.0f, e[0] = -0.1f;
    }
    struct Case {
        int keyRoot;  // -1: no key
        int expected;
    };
    for (const Case& c : {Case{-1, 2}, Case{0, 0}, Case{7, 2}}) {
        const std::vector<float> key = c.keyRoot >= 0 ? keyChangePrior(c.keyRoot, false, 1.0) : std::vector<float>();
        const std::vector<int> path = viterbiDecode(sc, 0.99, chordTransitionPrior(3.0, key, c.keyRoot, false));
        EXPECT_EQ(path[9], 7);
        EXPECT_EQ(path[19], c.expected) << c.keyRoot;
    }
}

TEST(Viterbi, TransitionMatrixDecodingEqualsTheFullSearch) {
    // A flat prior decodes as the plain decoder (scores that change the path often); with any matrix (here a
    // random one, rows normalised, no move into the state left) each step takes the best of every predecessor
    // of every state, as a search over all of them does.
    ChordScores sc;
    sc.frames = 300;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int i = 0; i < sc.frames * kChordStates; ++i) sc.logEmission.push_back(noise(rng));
    std::vector<float> changeAt(sc.frames, 0.0f);
    for (int f = 0; f < sc.frames; f += 7) changeAt[f] = 2.0f;
    for (double self : {0.9, 0.3}) {
        const std::vector<int> plain = viterbiDecode(sc, self);
        EXPECT_EQ(viterbiDecode(sc, self, chordTransitionPrior(0.0)), plain) << self;
        EXPECT_EQ(viterbiDecode(sc, self, chordTransitionPrior(0.0), changeAt), viterbiDecode(sc, self, {}, changeAt));
        int changes = 0;
        for (int t = 1; t < sc.frames; ++t) changes += plain[t] != plain[t - 1];
        EXPECT_GT(changes, 20) << self;
    }
    const int K = kChordStates;
    const float never = -std::numeric_limits<float>::infinity();
    std::vector<float> matrix(K * K);
    std::uniform_real_distribution<float> share(0.05f, 1.0f);
    for (int j = 0; j < K; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < K; ++k) sum += matrix[j * K + k] = k == j ? 0.0f : share(rng);
        for (int k = 0; k < K; ++k) matrix[j * K + k] = k == j ? never : std::log(matrix[j * K + k] / sum);
    }
    for (double self : {0.99, 0.3}) {
        const std::vector<float> logMove = viterbiMoves(self, matrix);
        const float logChange = static_cast<float>(std::log(1.0 - self));
        for (int t = 0; t < sc.frames; ++t) {
            // A spread of previous scores wider than the matrix's, so that few states are near the best.
            std::vector<float> delta(K), next(K);
            for (float& d : delta) d = 3.0f * noise(rng);
            std::vector<unsigned char> back(K);
            viterbiStep(delta.data(), sc.frame(t), self, logMove, nullptr, next.data(), back.data());
            std::vector<float> expected(K);
            for (int k = 0; k < K; ++k) {
                int arg = k;
                float best = delta[k] + static_cast<float>(std::log(self));
                for (int j = 0; j < K; ++j)
                    if (delta[j] + (logChange + matrix[j * K + k]) > best) best = delta[j] + (logChange + matrix[j * K + k]), arg = j;
                expected[k] = best + sc.frame(t)[k];
                ASSERT_EQ(back[k], arg) << self << " " << t << " " << k;
            }
            for (int k = 0; k < K; ++k) EXPECT_FLOAT_EQ(next[k], expected[k] - expected[0]);
        }
    }
}

TEST(Viterbi, TiedMovesComeFromTheFirstBestState) {
    // Previous scores on a few levels and a flat matrix: many predecessors tie for the best move into a state,
    // and the step takes the first of them in state order (staying wins a tie with moving), as the search over
    // all of them does.
    const int K = kChordStates;
    const float never = -std::numeric_limits<float>::infinity();
    std::vector<float> matrix(K * K);
    for (int j = 0; j < K; ++j)
        for (int k = 0; k < K; ++k) matrix[j * K + k] = k == j ? never : std::log(1.0f / (K - 1));
    std::mt19937 rng(3);
    const double self = 0.3;
    const std::vector<float> logMove = viterbiMoves(self, matrix);
    const float logChange = static_cast<float>(std::log(1.0 - self));
    std::vector<float> e(K, 0.0f);
    int moved = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<float> delta(K), next(K);
        for (float& d : delta) d = 4.0f * static_cast<float>(rng() % 3);
        std::vector<unsigned char> back(K);
        viterbiStep(delta.data(), e.data(), self, logMove, nullptr, next.data(), back.data());
        for (int k = 0; k < K; ++k) {
            int arg = k;
            float best = delta[k] + static_cast<float>(std::log(self));
            for (int j = 0; j < K; ++j)
                if (delta[j] + (logChange + matrix[j * K + k]) > best) best = delta[j] + (logChange + matrix[j * K + k]), arg = j;
            ASSERT_EQ(back[k], arg) << round << " " << k;
            moved += arg != k;
        }
    }
    EXPECT_GT(moved, 500);
}

TEST(AccurateRecogniser, HeldChordWithPassingMelodyNoteStaysOneChord) {
    const int sr = 22050;
    std::vector<float> s(4 * sr, 0.0f);
    for (int m : {48, 60, 64, 67}) addTone(s, sr, m, 0.0, 4.0);  // C3 C4 E4 G4
    // Louder than the chord's own notes, at 0.12 against their default of 0.08, and a tone that
    // isn't in C major.
    addTone(s, sr, 74, 1.6, 2.1, 0.12);                          // a louder passing D5
    addTone(s, sr, 77, 2.1, 2.4, 0.12);                          // and F5
    const AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, AccurateSettings());
    // Exactly one segment is expected: the two melody notes may neither split the chord nor rename
    // it.
    EXPECT_EQ(segmentNames(r), (std::vector<std::string>{"CMaj"}));
}

TEST(AccurateRecogniser, InversionsKeepTheirRoot) {
    const int sr = 22050;
    struct Case {
        const char* name;
        std::vector<int> notes;
        const char* expected;
    };
    // The lowest note is a chord tone other than the root: 40 % 12 is 4, E, under C major. A minor
    // over C is the closest call, since C and E also belong to C major and only the A tells them
    // apart.
    const std::vector<Case> cases = {
        {"C major over E", {40, 60, 64, 67}, "CMaj"},   // E2 C4 E4 G4
        {"G major over D", {38, 59, 62, 67}, "GMaj"},   // D2 B3 D4 G4
        {"A minor over C", {36, 57, 60, 64}, "AMin"},   // C2 A3 C4 E4
    };
    for (const Case& c : cases) {
        std::vector<float> s(3 * sr, 0.0f);
        for (int m : c.notes) addTone(s, sr, m, 0.0, 3.0);
        const AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, AccurateSettings());
        EXPECT_EQ(segmentNames(r), (std::vector<std::string>{c.expected})) << c.name;
    }
}

TEST(AccurateRecogniser, NoChordOverSilenceAndDrums) {
    const int sr = 44100;
    std::vector<float> s(12 * sr, 0.0f);
    for (int m : {48, 60, 64, 67}) addTone(s, sr, m, 2.0, 5.0);  // C major from 2 s
    addDrums(s, sr, 5.0, 8.0);                                  // drums alone
    for (int m : {43, 62, 67, 71}) addTone(s, sr, m, 8.0, 11.0); // G major, then silence
    const AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, AccurateSettings());
    // The drums are loud, so their N can't come from the silence threshold; it has to come from
    // how little of the spectrum notes explain. The equal length also keeps the index into
    // expected within range.
    ASSERT_EQ(segmentNames(r), (std::vector<std::string>{"N", "CMaj", "N", "GMaj", "N"}));
    const double expected[] = {0.0, 2.0, 5.0, 8.0, 11.0};
    for (size_t i = 0; i < r.segments.size(); ++i) EXPECT_NEAR(r.segments[i].start, expected[i], 0.25) << i;
}

TEST(AccurateRecogniser, RenderedProgressionDetunedWithKeyAndBeats) {
    testsupport::TempDir dir;
    const std::string wav = dir.path + "/song.wav";
    const std::string labels =
        "0\tCMaj\n2\tAMin7\n4\tFMaj\n6\tGMaj7\n8\tCMaj\n10\tDMin\n12\tGMaj7\n14\tCMaj\n16\tN\n17\n";
    render::Options opt;
    // The whole song is rendered 20 cents flat, so the names come out right only if the tuning is
    // estimated and corrected first.
    opt.tuningCents = -20.0;
    std::string err;
    ASSERT_TRUE(render::renderLabelText(labels, wav, opt, &err)) << err;
    Sounddata sd(wav);
    AccurateSettings s;
    s.detectKey = true;
    const AccurateResult r = accurateRecognise(sd, s);
    EXPECT_NEAR(r.tuningCents, -20.0, 5.0);
    EXPECT_EQ(r.keyText, "Cdur");
    const std::vector<std::string> expected = {"CMaj", "AMin7", "FMaj", "GMaj7", "CMaj", "DMin", "GMaj7", "CMaj", "N"};
    ASSERT_EQ(segmentNames(r), expected);
    // Chords last two seconds each, so segment i starts at 2 * i; the closing N, number 8, starts
    // at 16 s.
    for (size_t i = 0; i < r.segments.size(); ++i) EXPECT_NEAR(r.segments[i].start, 2.0 * i, 0.2) << i;

    // Beat-synchronous: blocks from beat to beat (0.4 s, starting late at 0.3 s); chord changes fall on
    // beat times.
    AccurateSettings beats;
    // Beats run at 0.3, 0.7, 1.1 and so on up to the end of the song. The sum collects rounding
    // errors, which the 1e-6 below allows for.
    for (double t = 0.3; t < 17.0; t += 0.4) beats.beats.push_back(t);
    const AccurateResult rb = accurateRecognise(sd, beats);
    ASSERT_EQ(segmentNames(rb), expected);
    // The first beat comes at 0.3 s, but the segments still have to cover the song from its start.
    EXPECT_EQ(rb.segments[0].start, 0.0);
    for (size_t i = 1; i < rb.segments.size(); ++i) {
        const double t = rb.segments[i].start;
        // Beats 0.4 s apart can leave a change up to 0.2 s from the nearest one, hence a wider
        // tolerance than for the free run above.
        EXPECT_NEAR(t, 2.0 * i, 0.25) << i;
        // A start at 1.9 s gives (1.9 - 0.3) / 0.4 = 4, a whole number of beats.
        const double beatsIn = (t - 0.3) / 0.4;
        EXPECT_NEAR(beatsIn, std::round(beatsIn), 1e-6) << t;
    }
}

// A song half a semitone off: A, D and E played 54 cents flat sound as G#, C# and D# 46 cents sharp. The
// estimate (+46) alone reads the rare roots; weighing the other reading finds the common ones. Played 46 cents
// sharp instead, the estimate's reading (A, D, E) is kept; with the weighing off, the estimate decides.
TEST(AccurateRecogniser, TuningNearAHalfSemitoneKeepsTheBetterReading) {
    struct Case {
        double cents;
        // 25 lets the second reading be weighed and 0 turns the weighing off, which is why the
        // first and third cases differ on the same audio.
        double halfSemitoneFrom;
        std::vector<std::string> chords;
        // The two readings lie one semitone apart, -54 + 100 = 46, so a wrong choice shifts each
        // chord name by one root and the tuning by 100 cents.
        double tuning;
    };
    const Case cases[] = {
        {-54.0, 25.0, {"AMaj", "DMaj", "EMaj", "AMaj", "N"}, -54.0},
        {46.0, 25.0, {"AMaj", "DMaj", "EMaj", "AMaj", "N"}, 46.0},
        {-54.0, 0.0, {"G#Maj", "C#Maj", "D#Maj", "G#Maj", "N"}, 46.0},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the sound has to be loaded after the render
        // inside the loop.
        const std::string wav = dir.path + "/song.wav";
        render::Options opt;
        opt.tuningCents = c.cents;
        std::string err;
        ASSERT_TRUE(render::renderLabelText("0\tAMaj\n2\tDMaj\n4\tEMaj\n6\tAMaj\n8\tN\n9\n", wav, opt, &err)) << err;
        Sounddata sd(wav);
        AccurateSettings s;
        s.halfSemitoneFrom = c.halfSemitoneFrom;
        const AccurateResult r = accurateRecognise(sd, s);
        EXPECT_EQ(segmentNames(r), c.chords) << c.cents << " cents";
        EXPECT_NEAR(r.tuningCents, c.tuning, 5.0) << c.cents << " cents";
    }
}

TEST(AccurateLabelText, KeyLineNumbersAlternativesAndSpelling) {
    AccurateResult r;
    // Candidates are listed best first, with probabilities in percent.
    r.segments.push_back({0.0, {{kNoChord, 90.0f}, {chordIndex(0, 0), 5.5f}}});
    r.segments.push_back({1.25, {{chordIndex(0, 10), 81.25f}, {chordIndex(1, 7), 10.0f}, {chordIndex(2, 10), 4.0f}}});
    EXPECT_EQ(accurateLabelText(r, 1, false), "0\t-1\n0,000\tN\n1,250\tA#Maj\n");
    // The second argument limits the chords on a line and the third adds their probabilities, in
    // the same order.
    EXPECT_EQ(accurateLabelText(r, 2, true),
              "0\t-1\n0,000\tN/CMaj %% 90,000/5,500\n1,250\tA#Maj/GMin %% 81,250/10,000\n");
    // 0 sets no limit, so each line shows as many chords as its segment has: two, then three.
    EXPECT_EQ(accurateLabelText(r, 0, false), "0\t-1\n0,000\tN/CMaj\n1,250\tA#Maj/GMin/A#Maj7\n");
    // Root 5 is F, a key with flats, so the same chord on root 10 now reads BbMaj instead of
    // A#Maj.
    r.keyRoot = 5;
    r.keyText = "Fdur";
    EXPECT_EQ(accurateLabelText(r, 1, false), "0\tFdur\n0,000\tN\n1,250\tBbMaj\n");
    // Without segments the key line is still written.
    r.segments.clear();
    EXPECT_EQ(accurateLabelText(r, 1, true), "0\tFdur\n");
}

TEST(AccurateRecogniser, EmptyAndSilentInput) {
    // A null pointer is accepted with a length of zero, and the result still has one segment, N.
    const AccurateResult empty = accurateRecognise(nullptr, 0, 44100, AccurateSettings());
    EXPECT_EQ(segmentNames(empty), (std::vector<std::string>{"N"}));
    std::vector<float> silence(44100, 0.0f);
    AccurateSettings s;
    s.detectKey = true;
    const AccurateResult r = accurateRecognise(silence.data(), 44100, 44100, s);
    EXPECT_EQ(segmentNames(r), (std::vector<std::string>{"N"}));
    // Key detection was asked for, but silence offers no chord to judge by: the root stays at -1
    // and the label file shows -1 as if no key had been wanted.
    EXPECT_EQ(r.keyRoot, -1);
    EXPECT_EQ(accurateLabelText(r, 1, false), "0\t-1\n0,000\tN\n");
}

TEST(AccurateRecogniser, BeatGapsAreFilledWithTheMedianBeat) {
    // The input is unsorted and has 5.0 twice. In order, the beats are 1, 1.5, 2, 5 and 5.5 with a
    // median step of 0.5, so the gap from 2 to 5 gets five beats and the row is carried on to 0.5
    // and 6.5; neither 0 nor the end at 7.0 is added.
    const std::vector<double> filled = fillBeatGaps({5.5, 1.0, 1.5, 2.0, 5.0, 5.0}, 7.0);
    const std::vector<double> expected = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5};
    ASSERT_EQ(filled.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(filled[i], expected[i], 1e-9) << i;
    // A single beat: blocks of half a second around it; beats after the end are dropped.
    EXPECT_EQ(fillBeatGaps({1.0, 9.0}, 2.0).size(), 3u);  // 0.5, 1.0, 1.5
    EXPECT_TRUE(fillBeatGaps({}, 0.0).empty());
}

TEST(AccurateHarteText, SegmentsAsHarteLabelsFromTheSpectrogramEntry) {
    // The spectrogram entry gives the same result as the sound entry, and its .lab text reads as Harte.
    const int sr = 22050;
    std::vector<float> s(6 * sr, 0.0f);
    for (int m : {48, 60, 64, 67}) addTone(s, sr, m, 1.0, 3.0);   // C major
    for (int m : {46, 58, 62, 65}) addTone(s, sr, m, 3.0, 5.0);   // Bb major
    const AccurateSettings settings;
    const AccurateResult direct = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, settings);
    const AccurateResult staged = accurateRecogniseSpectrogram(
        computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, settings.spectrum), 6.0, settings);
    EXPECT_EQ(accurateLabelText(direct, 0, true), accurateLabelText(staged, 0, true));
    // The front end's spectrum reaches C8; the bins above C7 (the cymbal band) are cut off before the notes, so
    // a spectrogram with or without them gives the same chords.
    EXPECT_EQ(frontEndSpectrum(settings).highestMidi, 108);
    const AccurateResult wide = accurateRecogniseSpectrogram(
        computeLogSpectrogram(s.data(), static_cast<long>(s.size()), sr, frontEndSpectrum(settings)), 6.0, settings);
    EXPECT_EQ(accurateLabelText(wide, 0, true), accurateLabelText(staged, 0, true));
    corviso::Result asResult;
    asResult.seconds = 6.0;
    corviso::fillAccurateResult(staged, false, asResult);
    const std::string lab = corviso::labText(asResult);
    ASSERT_EQ(segmentNames(staged), (std::vector<std::string>{"N", "CMaj", "A#Maj", "N"}));
    std::istringstream in(lab);
    std::vector<std::string> labels;
    double previousEnd = 0.0, start = 0.0, end = 0.0;
    std::string label;
    while (in >> start >> end >> label) {
        EXPECT_DOUBLE_EQ(start, previousEnd);
        EXPECT_GT(end, start);
        previousEnd = end;
        labels.push_back(label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"N", "C:maj", "A#:maj", "N"}));
    EXPECT_DOUBLE_EQ(previousEnd, 6.0);
    EXPECT_EQ(chordHarteName(chordIndex(3, 10), true), "Bb:min7");
    EXPECT_EQ(chordHarteName(chordIndex(2, 7), false), "G:7");
    corviso::Result empty;
    corviso::fillAccurateResult(AccurateResult(), false, empty);
    EXPECT_EQ(corviso::labText(empty), "");
}

// The calibrated confidence: bounded and finite for any input, rising with the posterior, and carried from the
// engine's segments to the result and its JSON file, while the alternatives keep their posteriors.
TEST(AccurateConfidence, CalibratedMapIsBoundedRisingAndCarriedToTheResult) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double posterior, seconds;
    } cases[] = {{0.0, 1.0}, {100.0, 1.0}, {-5.0, 1.0}, {250.0, 1.0}, {50.0, 0.0}, {50.0, -3.0}, {50.0, 1e9},
                 {inf, 1.0}, {-inf, 1.0}, {50.0, inf}, {nan, 1.0}, {50.0, nan}};
    // Posteriors outside 0 to 100, zero or negative lengths, infinities and NaN all have to end in
    // a finite percentage.
    for (const auto& c : cases) {
        const double v = calibratedConfidence(c.posterior, c.seconds);
        EXPECT_TRUE(std::isfinite(v)) << c.posterior << " " << c.seconds;
        EXPECT_GE(v, 0.0) << c.posterior << " " << c.seconds;
        EXPECT_LE(v, 100.0) << c.posterior << " " << c.seconds;
    }
    // A posterior that isn't a number gives the middle of the scale, not 0 or 100.
    EXPECT_EQ(calibratedConfidence(nan, 1.0), 50.0);
    // p runs 1, 8, 15 up to 99, and the last step compares 99 with 106, so the rise is strict even
    // across the top of the range.
    for (double seconds : {0.1, 1.0, 4.0, 30.0})
        for (double p = 1.0; p < 100.0; p += 7.0)
            EXPECT_LT(calibratedConfidence(p, seconds), calibratedConfidence(p + 7.0, seconds)) << p << " " << seconds;

    const int sr = 22050;
    std::vector<float> s(6 * sr, 0.0f);
    for (int m : {48, 60, 64, 67}) addTone(s, sr, m, 1.0, 3.0);  // C major
    for (int m : {46, 58, 62, 65}) addTone(s, sr, m, 3.0, 5.0);  // Bb major
    const AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, AccurateSettings());
    ASSERT_EQ(segmentNames(r), (std::vector<std::string>{"N", "CMaj", "A#Maj", "N"}));
    corviso::Result result;
    result.engine = corviso::Engine::Accurate;
    result.seconds = 6.0;
    corviso::fillAccurateResult(r, false, result);
    const nlohmann::json json = nlohmann::json::parse(corviso::jsonText(result));
    ASSERT_EQ(json.at("segments").size(), r.segments.size());
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const AccurateSegment& seg = r.segments[i];
        // A segment ends where the next one starts, and the last at the song's end, 6.0 s.
        const double end = i + 1 < r.segments.size() ? r.segments[i + 1].start : 6.0;
        // The confidence follows from the best candidate's probability and the segment's length,
        // so a change to either has to go through calibratedConfidence again.
        EXPECT_FLOAT_EQ(seg.confidence, static_cast<float>(calibratedConfidence(seg.candidates[0].probability,
                                                                                end - seg.start)));
        EXPECT_DOUBLE_EQ(result.segments[i].confidence, seg.confidence);
        // The candidate's score stays the raw posterior; the calibrated value is kept only in the
        // segment's confidence.
        EXPECT_DOUBLE_EQ(result.segments[i].candidates[0].score, seg.candidates[0].probability);
        const nlohmann::json& js = json["segments"][i];
        EXPECT_NEAR(js.at("confidence").get<double>(), seg.confidence, 1e-3) << i;
        // The best chord isn't repeated among the alternatives, so alternatives[0] corresponds to
        // candidates[1].
        ASSERT_EQ(js.at("alternatives").size(), seg.candidates.size() - 1);
        EXPECT_NEAR(js["alternatives"][0].at("score").get<double>(), seg.candidates[1].probability, 1e-3) << i;
    }
    // The held chords are surer than chance; the standard engine's segments have no calibrated confidence.
    EXPECT_GT(r.segments[1].confidence, 50.0f);
    EXPECT_EQ(corviso::Segment().confidence, -1.0);
}

// A song of chords in C major whose first bars hold its I7 and bVII (C7, Bb: diatonic in F), then F major from
// bar 20, and C major again from bar 32; each bar two seconds of one chord (its tones in the chroma, its root
// once more in the bass). Read bar by bar, the first ten bars looked like F; as regions the keys come right
// (the F and the second C region start on their tonic chords: without that, a change would cost more than
// either region brings).
namespace {

// One bar of two seconds per chord name ("C", "Am", "G7", "Bb", "Em7"): its tones in the chroma, its root once
// more in the bass, 100 frames of the chord.
std::vector<BarHarmony> chordBars(const std::vector<std::string>& song) {
    const std::map<std::string, int> roots = {{"C", 0}, {"D", 2}, {"E", 4}, {"F", 5}, {"G", 7}, {"A", 9}, {"Bb", 10}};
    std::vector<BarHarmony> bars;
    for (size_t u = 0; u < song.size(); ++u) {
        const std::string& name = song[u];
        const size_t split = name.size() > 1 && name[1] == 'b' ? 2 : 1;
        const int root = roots.at(name.substr(0, split));
        const std::string kind = name.substr(split);
        const int type = kind == "" ? 0 : kind == "m" ? 1 : kind == "7" ? 2 : 3;
        std::vector<int> tones = {0, type == 1 || type == 3 ? 3 : 4, 7};
        if (type >= 2) tones.push_back(10);
        BarHarmony h;
        h.start = 2.0 * u;
        for (int t : tones) h.chroma[(root + t) % 12] += 100.0 / tones.size();
        h.chroma[root] += 100.0;
        h.chordTime.assign(48, 0.0);
        h.chordTime[chordIndex(type, root)] = 100.0;
        bars.push_back(h);
    }
    return bars;
}

}  // namespace

TEST(AccurateKeyRegions, ModulationAFourthUpAndBackWithBorrowedChordsBefore) {
    std::vector<BarHarmony> bars = chordBars({
        "C", "Am", "G7", "C", "C7", "F", "Bb", "C7", "F", "Bb", "C", "Dm", "G7", "C", "Em", "Am", "F", "G", "C", "G7",
        "F", "Dm", "Bb", "C7", "F", "Gm", "C7", "F", "Bb", "C", "C7", "F",
        "C", "F", "G7", "C", "Am", "Dm", "G7", "C", "F", "G", "G7", "C"});
    AccurateSettings s;
    const std::vector<KeySpan> regions = keyRegions(bars, 88.0, s, 0, false);
    ASSERT_EQ(regions.size(), 3u);
    const double starts[] = {0.0, 40.0, 64.0}, ends[] = {40.0, 64.0, 88.0};
    const int keys[] = {0, 5, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(regions[i].start, starts[i]) << i;
        EXPECT_DOUBLE_EQ(regions[i].end, ends[i]) << i;
        EXPECT_EQ(regions[i].root, keys[i]) << i;
        EXPECT_FALSE(regions[i].minor) << i;
    }
    // The C major bars alone are one region, in the song's own key, also when a bar of D and six silent bars
    // end the song (counted by their bars, the silent ones weighed a short region of a far key up); no bars, no
    // regions.
    bars.resize(20);
    const std::vector<KeySpan> one = keyRegions(bars, 40.0, s, 0, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].root, 0);
    EXPECT_DOUBLE_EQ(one[0].end, 40.0);
    BarHarmony d;
    d.start = 40.0;
    for (int t : {2, 6, 9}) d.chroma[t] = 100.0 / 3;
    d.chroma[2] += 100.0;
    d.chordTime.assign(48, 0.0);
    d.chordTime[chordIndex(0, 2)] = 100.0;
    bars.push_back(d);
    for (int u = 0; u < 6; ++u) {
        BarHarmony silent;
        silent.start = 42.0 + 2.0 * u;
        silent.chordTime.assign(48, 0.0);
        bars.push_back(silent);
    }
    EXPECT_EQ(keyRegions(bars, 54.0, s, 0, false).size(), 1u);
    EXPECT_TRUE(keyRegions({}, 10.0, s, 0, false).empty());
}

// Regions scored with the chord profile learned from decoded renders: a stretch on the dominant led by its own
// dominant (C, Dm, G, G, C, C in F major: G is the V/V, the II major that the renders' II7 chords are decoded
// as) stays in F, where the hand-set table, which holds the II major as a stranger, read C major from bar 8 to
// the end; a relative minor after its major (i, iv, V7 of A minor after C major) is found with either table.
TEST(AccurateKeyRegions, LearnedChordProfileKeepsASecondaryDominantInItsKey) {
    struct Case {
        const char* what;
        std::vector<std::string> song;
        double learned;
        std::vector<std::array<int, 3>> regions;  // first bar, root, minor
    };
    const std::vector<std::string> secondaryDominant = {"F", "Bb", "C", "F",  "Dm", "Bb", "C", "F", "C",
                                                        "Dm", "G", "G", "C", "C",  "F",  "Bb", "C", "F"};
    const std::vector<std::string> relativeMinor = {"C",  "F",  "G7", "C",  "F",  "G",  "C",  "C",
                                                    "Am", "Dm", "E7", "Am", "Dm", "E7", "Am", "Am"};
    const std::vector<Case> cases = {
        {"V/V, learned profile", secondaryDominant, 0.833, {{0, 5, 0}}},
        {"V/V, hand-set table", secondaryDominant, 0.0, {{0, 5, 0}, {8, 0, 0}}},
        {"relative minor, learned profile", relativeMinor, 0.833, {{0, 0, 0}, {8, 9, 1}}},
        {"relative minor, hand-set table", relativeMinor, 0.0, {{0, 0, 0}, {8, 9, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<BarHarmony> bars = chordBars(c.song);
        AccurateSettings s;
        s.keyRegionLearned = c.learned;
        const std::vector<KeySpan> found = keyRegions(bars, 2.0 * bars.size(), s, -1, false);
        ASSERT_EQ(found.size(), c.regions.size()) << c.what;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_DOUBLE_EQ(found[i].start, 2.0 * c.regions[i][0]) << c.what << " " << i;
            EXPECT_EQ(found[i].root, c.regions[i][1]) << c.what << " " << i;
            EXPECT_EQ(found[i].minor, c.regions[i][2] == 1) << c.what << " " << i;
        }
    }
}

// The regions' chord prior is a distribution whatever its share of the learned profile (held to 0..1), and at
// share 0 it is the hand-set table that the global key is scored with.
TEST(AccurateKeyRegions, RegionChordPriorMixesTheLearnedProfileIntoTheHandSetTable) {
    for (bool minor : {false, true})
        for (double share : {-1.0, 0.0, 0.5, 0.833, 1.0, 2.0}) {
            const std::vector<double> lp = regionKeyChordLogPrior(minor, share);
            ASSERT_EQ(lp.size(), 48u);
            double sum = 0.0;
            for (double v : lp) sum += std::exp(v);
            EXPECT_NEAR(sum, 1.0, 1e-4) << minor << " " << share;
        }
    EXPECT_EQ(regionKeyChordLogPrior(true, 2.0), regionKeyChordLogPrior(true, 1.0));
    // G major in C major: likelier in the learned profile (the decoder reads many V7 as triads).
    EXPECT_GT(regionKeyChordLogPrior(false, 0.833)[7], regionKeyChordLogPrior(false, 0.0)[7]);
    const double chroma[12] = {3, 0, 1, 0, 2, 1, 0, 2, 0, 1, 0, 1};
    std::vector<double> time(48, 0.0);
    time[chordIndex(0, 0)] = 50.0;
    time[chordIndex(2, 7)] = 30.0;
    time[chordIndex(1, 9)] = 20.0;
    const std::vector<double> hand[2] = {regionKeyChordLogPrior(false, 0.0), regionKeyChordLogPrior(true, 0.0)};
    for (int k = 0; k < 24; ++k)
        EXPECT_NEAR(keyScore(chroma, time, 2.0, k % 12, k >= 12, hand), keyScore(chroma, time, 2.0, k % 12, k >= 12), 1e-9)
            << k;
}

// Chords of one bar (0.5 s beats over a drum pattern) whose treble tones come in a quarter beat early, the
// bass on the bar. The first decoding changes with the treble; the second puts the changes on the downbeats
// its chords give (changes between the beats rarer, on the downbeats likelier, and with the counts of beats
// crossed likeliest on the downbeat after four beats); without those, and without the third network (whose beat
// chroma alone draws one change of the 15 onto its downbeat: 9), the changes stay early.
TEST(AccurateRecogniser, AnticipatedChordsChangeOnTheDownbeats) {
    const int sr = 22050;
    const double bar = 2.0, early = 0.125;
    const int roots[] = {0, 5, 7, 9, 2, 7, 0, 5, 7, 0, 9, 5, 2, 7, 0, 7};  // C F G Am Dm G C F G C Am F Dm G C G
    const int bars = static_cast<int>(sizeof(roots) / sizeof(roots[0]));
    std::vector<float> s(static_cast<size_t>((bars * bar + 0.5) * sr), 0.0f);
    std::vector<std::string> expected;
    for (int b = 0; b < bars; ++b) {
        const int r = roots[b];
        const bool minor = r == 9 || r == 2;
        const double t0 = b == 0 ? 0.0 : b * bar - early, t1 = (b + 1) * bar - (b + 1 < bars ? early : 0.0);
        for (int iv : {0, minor ? 3 : 4, 7}) addTone(s, sr, 60 + (r + iv) % 12, t0, t1);
        addTone(s, sr, 36 + r, b * bar, (b + 1) * bar, 0.12);
        expected.push_back(chordIndexName(chordIndex(minor ? 1 : 0, r), false));
    }
    expected.push_back("N");
    addDrums(s, sr, 0.0, bars * bar);
    AccurateSettings onDownbeats, asFirst;
    asFirst.secondOffBeatChange = asFirst.offBeatChange;
    asFirst.downBeatChange = 0.0;
    asFirst.durationStates = false;
    asFirst.chords.beatNetworkWeight = 0.0;
    const struct {
        const AccurateSettings* settings;
        int leastOnDownbeats, mostOnDownbeats;  // of the 15 changes between chords
    } cases[] = {{&onDownbeats, 12, 15}, {&asFirst, 0, 8}};
    for (const auto& c : cases) {
        const AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), sr, *c.settings);
        ASSERT_EQ(segmentNames(r), expected);
        ASSERT_GE(r.downbeats.size(), static_cast<size_t>(bars));
        int onDownbeat = 0;
        for (int b = 1; b < bars; ++b) {
            const double t = r.segments[b].start;
            double nearest = 1e9;
            for (double d : r.downbeats) nearest = std::min(nearest, std::fabs(d - t));
            EXPECT_NEAR(t, b * bar, 0.2) << b;
            if (nearest < 0.07) ++onDownbeat;
        }
        EXPECT_GE(onDownbeat, c.leastOnDownbeats);
        EXPECT_LE(onDownbeat, c.mostOnDownbeats);
    }
}

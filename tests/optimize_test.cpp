// Smoothing of chord sequences: windows of five blocks, 3125 chains, change penalty 0.9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "sequence_support.h"

using namespace corviso;

using seqtest::cands;
using seqtest::chord;
using seqtest::sameCandidates;
using seqtest::sequence;

namespace {

struct Smoothed {
    Chordsequence seq;
    std::string out;
};

Smoothed smooth(Chordsequence input) {
    testing::internal::CaptureStdout();
    Chordsequence r = input.optimize();
    return {r, testing::internal::GetCapturedStdout()};
}

// Candidates of the worked example: CMaj 90, AMin 80, FMaj 70, DMin 60, EMin 50 around a centre
// block GMaj 85, CMaj 80, EMin 70, AMin 60, FMaj 50.
std::vector<ChordProb> outer() { return cands({{"CMaj", 90}, {"AMin", 80}, {"FMaj", 70}, {"DMin", 60}, {"EMin", 50}}); }
std::vector<ChordProb> centre() { return cands({{"GMaj", 85}, {"CMaj", 80}, {"EMin", 70}, {"AMin", 60}, {"FMaj", 50}}); }

}  // namespace

TEST(Optimize, WorkedExampleChoosesChain25) {
    Chordsequence in = sequence({outer(), outer(), centre(), outer(), outer()}, 100, Key(0, "dur"));
    Smoothed r = smooth(in);
    EXPECT_EQ(r.out, "\n3125 5\n200 changed from GMaj to CMaj(1.) bestindex= 25\n");
    ASSERT_EQ(r.seq.nofelements(), 5u);
    EXPECT_EQ(r.seq.getKey().root, 0);
    EXPECT_EQ(r.seq.getKey().type, "dur");
    EXPECT_EQ(r.seq.getTime(), 100);
    for (int i : {0, 1, 3, 4}) EXPECT_TRUE(sameCandidates(r.seq.at(i), in.at(i))) << "item " << i;
    ChordItem mid = r.seq.at(2);
    EXPECT_EQ(mid.mStartMs, 200.0f);
    ASSERT_EQ(mid.mCps.size(), 1u);
    EXPECT_EQ(mid.mCps[0].mChord.tostring(), "CMaj");
    EXPECT_EQ(mid.mCps[0].mProbability, 1.0f);
    // the input is left as it was
    EXPECT_EQ(in.at(2).mCps.size(), 5u);
}

// With a log stream the lines go there and nothing to standard output; the result is the same.
TEST(Optimize, ProgressLinesGoToTheGivenLog) {
    Chordsequence in = sequence({outer(), outer(), centre(), outer(), outer()}, 100, Key(0, "dur"));
    const Smoothed plain = smooth(in);
    std::ostringstream log;
    testing::internal::CaptureStdout();
    const Chordsequence logged = in.optimize(log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.str(), plain.out);
    ASSERT_EQ(logged.nofelements(), plain.seq.nofelements());
    for (unsigned i = 0; i < logged.nofelements(); ++i) EXPECT_TRUE(sameCandidates(logged.at(i), plain.seq.at(i)));
}

TEST(Optimize, FourItemsHaveNoWindow) {
    Chordsequence in = sequence({outer(), centre(), outer(), centre()});
    Smoothed r = smooth(in);
    EXPECT_EQ(r.out, "\n3125 4\n");
    ASSERT_EQ(r.seq.nofelements(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameCandidates(r.seq.at(i), in.at(i)));
}

TEST(Optimize, ShortSequencesComeBackUnchangedAndStayWritable) {
    for (size_t n = 0; n <= 3; ++n) {
        std::vector<std::vector<ChordProb>> items(n, centre());
        Chordsequence in = sequence(items, 250, Key(5, "dur"));
        Smoothed r = smooth(in);
        EXPECT_EQ(r.out, "\n3125 " + std::to_string(n) + "\n");
        ASSERT_EQ(r.seq.nofelements(), n);
        EXPECT_EQ(r.seq.getTime(), 250);
        EXPECT_EQ(r.seq.getKey().root, 5);
        for (size_t i = 0; i < n; ++i) EXPECT_TRUE(sameCandidates(r.seq.at(i), in.at(i)));
        EXPECT_EQ(r.seq.audacity_textspur(1, false), in.audacity_textspur(1, false));
    }
}

TEST(Optimize, SeventhAfterTriadIsNoChange) {
    // Were CMaj7 a change against CMaj, the centre's second candidate (CMaj, 95) would win
    // against the all-best chain's two changes (factor 0.81).
    auto c = cands({{"CMaj", 90}, {"AMin", 80}, {"FMaj", 70}, {"DMin", 60}, {"EMin", 50}});
    auto mid = cands({{"CMaj7", 100}, {"CMaj", 95}, {"GMaj", 70}, {"DMin", 60}, {"EMin", 50}});
    Smoothed r = smooth(sequence({c, c, mid, c, c}));
    EXPECT_EQ(r.out, "\n3125 5\n");
    EXPECT_EQ(r.seq.getBest(2).mChord.tostring(), "CMaj7");
    EXPECT_EQ(r.seq.at(2).mCps.size(), 1u);
}

TEST(Optimize, ChosenSeventhChordJoinsItsTriadNeighbours) {
    // CMaj7 in the centre's second slot matches the CMaj around it without a change.
    auto c = cands({{"CMaj", 90}, {"AMin", 80}, {"FMaj", 70}, {"DMin", 60}, {"EMin", 50}});
    auto mid = cands({{"AMin", 91}, {"CMaj7", 90}, {"GMaj", 70}, {"DMin", 60}, {"EMin", 50}});
    Smoothed r = smooth(sequence({c, c, mid, c, c}));
    EXPECT_EQ(r.out, "\n3125 5\n200 changed from AMin to CMaj7(1.) bestindex= 25\n");
}

TEST(Optimize, SmoothedSequenceCannotBeSmoothedAgainWhereChordsChange) {
    // Middle items of a smoothed sequence hold one candidate; a window whose best chords differ
    // needs candidates 1 to 4 and so raises out_of_range.
    auto c = cands({{"CMaj", 90}, {"AMin", 80}, {"FMaj", 70}, {"DMin", 60}, {"EMin", 50}});
    auto g = cands({{"GMaj", 90}, {"EMin", 80}, {"CMaj", 70}, {"DMin", 60}, {"AMin", 50}});
    Chordsequence once = smooth(sequence({c, c, c, c, g, g, g, g})).seq;
    ASSERT_EQ(once.at(3).mCps.size(), 1u);
    testing::internal::CaptureStdout();
    EXPECT_THROW(once.optimize(), std::out_of_range);
    testing::internal::GetCapturedStdout();

    // Where the best chords of every window agree, the first chain suffices and one candidate does.
    Chordsequence steady = seqtest::bestChords({"GMaj", "GMaj", "GMaj7", "GMaj", "GMaj", "GMaj"},
                                               {0, 100, 200, 300, 400, 500});
    Smoothed r = smooth(steady);
    EXPECT_EQ(r.out, "\n3125 6\n");
    EXPECT_EQ(r.seq.nofelements(), 6u);

    // An item without candidates cannot be smoothed at all.
    Chordsequence empty = sequence({c, c, {}, c, c});
    testing::internal::CaptureStdout();
    EXPECT_THROW(empty.optimize(), std::out_of_range);
    testing::internal::GetCapturedStdout();
}

// Straightforward smoothing: chains as vectors, chords compared with Chord::operator!=.
// Checks that the precomputed chord keys of optimize give the same choices and lines.
static std::string referenceSmoothing(const Chordsequence& in, std::vector<std::string>* chosen) {
    std::vector<std::vector<int>> chains;
    for (int c = 0; c < 5; ++c) chains.push_back({c});
    for (int l = 0; l < 4; ++l) {
        std::vector<std::vector<int>> next;
        for (auto& ch : chains)
            for (int c = 0; c < 5; ++c) {
                next.push_back(ch);
                next.back().push_back(c);
            }
        chains = next;
    }
    std::ostringstream out;
    const int n = static_cast<int>(in.nofelements());
    out << "\n" << chains.size() << " " << n << "\n";
    for (int i = 0; i < n - 4; ++i) {
        size_t best = 0;
        float bestScore = 0;
        for (size_t k = 0; k < chains.size(); ++k) {
            float prob = 1.0f;
            int changes = 0;
            for (int e = 0; e < 5; ++e) {
                ChordProb cp = in.at(i + e, chains[k][e]);
                prob *= cp.mProbability;
                if (e > 0 && cp.mChord != in.at(i + e - 1, chains[k][e - 1]).mChord) ++changes;
            }
            float score = static_cast<float>(std::pow(0.9, changes) * prob);
            if (k == 0) {
                bestScore = score;
                if (changes == 0) break;
            } else if (score > bestScore) {
                best = k;
                bestScore = score;
            }
        }
        int j = chains[best][2];
        if (j != 0)
            out << in.timeAt(i + 2) << " changed from " << in.getBest(i + 2).mChord << " to "
                << in.at(i + 2, j).mChord << "(" << j << ".) bestindex= " << best << "\n";
        chosen->push_back(in.at(i + 2, j).mChord.tostring());
    }
    return out.str();
}

TEST(Optimize, AgreesWithStraightforwardSmoothing) {
    // Few chords and coarse scores, so that ties, triad/seventh pairs and changes all occur.
    const std::vector<std::string> pool = {"CMaj", "CMaj7", "AMin", "AMin7", "FMaj", "GMaj", "GMaj7", "EMin"};
    std::mt19937 rng(7);
    std::vector<std::vector<ChordProb>> items;
    for (int i = 0; i < 120; ++i) {
        std::vector<std::pair<std::string, float>> list;
        for (int j = 0; j < 8; ++j)
            list.push_back({pool[rng() % pool.size()], static_cast<float>(60 + 5 * (rng() % 8))});
        items.push_back(cands(list));
    }
    Chordsequence in = sequence(items);
    std::vector<std::string> expected;
    std::string expectedOut = referenceSmoothing(in, &expected);
    Smoothed r = smooth(in);
    EXPECT_EQ(r.out, expectedOut);
    ASSERT_EQ(r.seq.nofelements(), 120u);
    for (int i = 2; i < 118; ++i) EXPECT_EQ(r.seq.getBest(i).mChord.tostring(), expected[i - 2]) << "item " << i;
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 10);  // the windows did change chords
}

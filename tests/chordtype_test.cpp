// Chord vocabulary and template matching.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

// Weights by interval above the root: 1 on the root itself, 0.39 on the fifth (7) and 0.24 on the
// major third (4). Intervals 1 and 10 are zero, which the contained-pitch test relies on.
const float kMaj[PCPLEN] = {1.0f, 0.0f, 0.05f, 0.05f, 0.24f, 0.15f, 0.01f, 0.39f, 0.02f, 0.16f, 0.0f, 0.02f};
// The one initialiser sets the first element and the language zeroes the rest. Passed as peak
// counts, it leaves the profile values unweighted.
const float kZero[PCPLEN] = {0};

// An unknown name marks the test as failed but does not stop it; the caller goes on with an empty
// type.
Chordtype typeNamed(const std::string& name) {
    for (const Chordtype& t : standardChordtypes())
        if (t.name == name) return t;
    ADD_FAILURE() << "no chord type " << name;
    return Chordtype();
}

// A vector keeps rank and duplicates, so tests can compare the whole order of a result.
std::vector<std::string> names(const std::vector<ChordProb>& cps) {
    std::vector<std::string> out;
    for (const ChordProb& cp : cps) out.push_back(cp.mChord.tostring());
    return out;
}

}  // namespace

TEST(Chordtype, StandardTypesInMatchingOrder) {
    const std::vector<Chordtype> types = standardChordtypes();
    // Fatal, because the lines below index the list. Other tests depend on this order too: ties
    // keep it, and the rendered-chord test picks types by index.
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0].name, "Maj");
    EXPECT_EQ(types[1].name, "Min");
    EXPECT_EQ(types[2].name, "Maj7");
    EXPECT_EQ(types[3].name, "Min7");
}

TEST(Chordtype, GetpcpRotatesOntoRoot) {
    const Chordtype maj = typeNamed("Maj");
    const PCP on3 = maj.getpcp(3);
    // The weight of interval i lands on class (root + i) mod 12, so with root 3 the third goes to
    // 3 + 4 = 7 and the fifth to 3 + 7 = 10.
    EXPECT_FLOAT_EQ(on3.pcp[3], 1.0f);
    EXPECT_FLOAT_EQ(on3.pcp[7], 0.24f);
    EXPECT_FLOAT_EQ(on3.pcp[10], 0.39f);
    EXPECT_FLOAT_EQ(on3.pcp[2], 0.02f);  // interval 11 from root 3 wraps to class 2
    // Interval 10, a zero weight, wraps as well: 3 + 10 = 13, which is class 1.
    EXPECT_FLOAT_EQ(on3.pcp[1], 0.0f);
    for (int i = 0; i < PCPLEN; ++i) EXPECT_FLOAT_EQ(on3.pcpCountPeaks[i], 1.0f);

    // Root 0 returns the stored profile, counts included; other roots reset the counts.
    float counts[PCPLEN];
    // A different count per class makes a reset visible: class 4 holds 2.0 for root 0. Had root 1
    // rotated the counts, class 4 would show 1.5 from index 3 instead of 1.0.
    for (int i = 0; i < PCPLEN; ++i) counts[i] = 0.5f * i;
    const Chordtype custom(PCP(kMaj, counts), "X");
    EXPECT_FLOAT_EQ(custom.getpcp(0).pcpCountPeaks[4], 2.0f);
    EXPECT_FLOAT_EQ(custom.getpcp(1).pcpCountPeaks[4], 1.0f);
}

TEST(Chordtype, IntervalTemplateAndContainedPitches) {
    int triad[] = {0, 4, 7};
    const Chordtype t(triad, 3, "Tri", 5);  // stored relative to root 0 whatever root is given
    EXPECT_FLOAT_EQ(t.getpcp(0).pcp[4], 1.0f);
    EXPECT_FLOAT_EQ(t.getpcp(0).pcp[5], 0.0f);
    // The pitches are the intervals shifted by the chord's root: 2 + 0, 2 + 4 and 2 + 7.
    EXPECT_EQ(Chord(t, 2).getcontainedpitchnums(), (std::vector<int>{2, 6, 9}));
    // Every non-zero weight of a graded template counts.
    EXPECT_EQ(Chord(typeNamed("Maj"), 0).getcontainedpitchnums(), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
    // The text begins with the type's name on a line of its own; what follows is left unchecked.
    EXPECT_EQ(t.tostring().substr(0, 4), "Tri\n");
}

TEST(Chord, NamesAndOutput) {
    // Root 1 has two spellings: tostring uses the sharp, and fullname takes a flag that asks for
    // the flat.
    const Chord dbMaj(typeNamed("Maj"), 1);
    EXPECT_EQ(dbMaj.tostring(), "C#Maj");
    EXPECT_EQ(dbMaj.fullname(true), "DbMaj");
    EXPECT_EQ(dbMaj.fullname(false), "C#Maj");
    EXPECT_EQ(dbMaj.getname(), "Maj");
    EXPECT_EQ(dbMaj.getroot(), 1);
    EXPECT_EQ(Chord(typeNamed("Maj"), 10).fullname(true), "BbMaj");
    std::ostringstream os;
    // Streaming a chord gives the sharp spelling, as tostring does, so failure messages and
    // tostring agree.
    os << Chord(typeNamed("Min7"), 1);
    EXPECT_EQ(os.str(), "C#Min7");
    EXPECT_EQ(Chord().getname(), "");
}

TEST(Chord, EqualityComparesRootAndThreeLetters) {
    // The comparison covers the first three letters of each type: Maj7 matches Maj, but the
    // shorter Ma does not match Maj, and an empty name matches just another empty one.
    struct Case {
        int rootA;
        std::string typeA;
        int rootB;
        std::string typeB;
        bool equal;
    };
    const Case cases[] = {
        {0, "Maj", 0, "Maj7", true}, {0, "Min7", 0, "Min", true}, {0, "Maj", 0, "Min", false},
        {0, "Maj", 2, "Maj", false}, {0, "Ma", 0, "Maj", false},  {0, "", 0, "Maj", false},
        {0, "", 0, "", true},
    };
    for (const Case& c : cases) {
        // Both chords carry the same profile, even where the type is called Min, so the root and
        // the name alone decide the result.
        const Chord a(Chordtype(PCP(kMaj), c.typeA), c.rootA);
        const Chord b(Chordtype(PCP(kMaj), c.typeB), c.rootB);
        EXPECT_EQ(a == b, c.equal) << c.rootA << c.typeA << " vs " << c.rootB << c.typeB;
        // != is an operator of its own and has to stay the exact opposite of ==.
        EXPECT_EQ(a != b, !c.equal);
    }
}

TEST(KeyChords, ElevenChordsOfTheKey) {
    const std::vector<ChordProb> c = keyChords(Key(0, "dur"));
    ASSERT_EQ(c.size(), 11u);
    const std::vector<std::string> expected = {"DMin", "EMin", "AMin", "CMaj", "EMaj", "GMaj",
                                               "GMaj7", "DMaj", "AMaj", "FMaj", "A#Maj"};
    // The order is part of the contract, because guessChord leaves equally scored candidates in
    // input order.
    EXPECT_EQ(names(c), expected);
    // The weights scale the match score. AMaj at 0.98 and A#Maj at 0.99 lose narrowly to a
    // full-weight chord that fits equally well.
    const float weights[] = {1, 1, 1, 1, 1, 1, 1, 1, 0.98f, 1, 0.99f};
    for (size_t i = 0; i < c.size(); ++i) EXPECT_FLOAT_EQ(c[i].mProbability, weights[i]) << i;
}

TEST(KeyChords, MinorKeyUsesRelativeMajor) {
    for (int root = 0; root < 12; ++root) {
        const std::vector<ChordProb> minor = keyChords(Key(root, "moll"));
        // The relative major lies three semitones up, and the modulo wraps the top roots: A (9)
        // gives 12 mod 12 = 0, C.
        const std::vector<ChordProb> major = keyChords(Key((root + 3) % 12, "dur"));
        ASSERT_EQ(minor.size(), major.size());
        for (size_t i = 0; i < minor.size(); ++i) {
            // Roots and type names are compared separately because == would let Maj7 pass for Maj.
            EXPECT_EQ(minor[i].mChord.getroot(), major[i].mChord.getroot()) << root << " " << i;
            EXPECT_EQ(minor[i].mChord.getname(), major[i].mChord.getname());
            EXPECT_FLOAT_EQ(minor[i].mProbability, major[i].mProbability);
        }
    }
    // B minor: relative major on 14 mod 12 = D, so the first chord is E minor.
    const std::vector<ChordProb> bMinor = keyChords(Key(11, "moll"));
    // The first chord is the minor chord two semitones above the major root: D is 2, so 4, E.
    EXPECT_EQ(bMinor[0].mChord.tostring(), "EMin");
    EXPECT_EQ(bMinor[6].mChord.getname(), "Maj7");
    // Entries 5 and 6 are the plain and the seventh form of one chord, as GMaj and GMaj7 are in C
    // major.
    EXPECT_EQ(bMinor[6].mChord.getroot(), bMinor[5].mChord.getroot());
}

TEST(GuessChord, WorkedExampleMajorTemplateOnC) {
    const PCP profile(kMaj, kZero);
    // A boost of 1.0 leaves the chords on the strongest class unfavoured, so the scores show the
    // template match alone.
    const std::vector<ChordProb> r = guessChord(profile, standardChordtypes(), 1.0f, 8);
    const std::vector<std::string> expected = {"CMaj", "CMaj7", "CMin", "CMin7", "AMin7", "EMin", "AMin", "FMaj"};
    EXPECT_EQ(names(r), expected);
    // The profile equals the major template on C, hence 100 for CMaj. The figures are rounded to
    // one decimal, which is why the tolerance is 0.05.
    const float scores[] = {100.0f, 96.2f, 91.5f, 87.7f, 84.2f, 81.8f, 81.5f, 79.3f};
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i].mProbability, scores[i], 0.05) << names(r)[i];
}

TEST(GuessChord, AllZeroProfileKeepsInputOrder) {
    const std::vector<ChordProb> r = guessChord(PCP(), standardChordtypes(), 1.0f, 8);
    // Chords are built type by type and root by root, so the first eight of the tied list are the
    // major chords from C up to G.
    const std::vector<std::string> expected = {"CMaj", "C#Maj", "DMaj", "D#Maj", "EMaj", "FMaj", "F#Maj", "GMaj"};
    EXPECT_EQ(names(r), expected);
    // 2.09 is the sum of the major template's weights, the whole distance between that template
    // and an empty profile. The score is 9.91 * 100 / 12, about 82.58, whatever the root.
    for (const ChordProb& cp : r) EXPECT_NEAR(cp.mProbability, (12.0 - 2.09) * 100 / 12, 0.01);
}

TEST(GuessChord, PeakCountsWeighTheProfile) {
    // Counts double class 4 before scaling: f = {1, .., E: 2*0.6} -> E becomes the strongest.
    float values[PCPLEN] = {0};
    // By value alone C (1.0) beats E (0.6). The count of 1 on class 4 lifts E to 1.2, so a boost
    // landing on root C would mean the counts were ignored.
    values[0] = 1.0f;
    values[4] = 0.6f;
    float counts[PCPLEN] = {0};
    counts[4] = 1.0f;
    // 4 types on 12 roots make 48 candidates; asking for all of them gives each boosted chord its
    // plain partner.
    const std::vector<ChordProb> r = guessChord(PCP(values, counts), standardChordtypes(), 1.5f, 48);
    // Boosted by 1.5 exactly on root E, whatever the type.
    const std::vector<ChordProb> plain = guessChord(PCP(values, counts), standardChordtypes(), 1.0f, 48);
    for (const ChordProb& b : r)
        for (const ChordProb& p : plain)
            if (b.mChord.tostring() == p.mChord.tostring()) {
                // The boost changes the ranking, so chords are paired by name and not by position.
                const float factor = b.mChord.getroot() == 4 ? 1.5f : 1.0f;
                EXPECT_NEAR(b.mProbability, p.mProbability * factor, 1e-3) << b.mChord.tostring();
            }
}

TEST(GuessChord, StrongestClassTieGoesToLowerIndex) {
    float values[PCPLEN] = {0};
    // D (2) and A (9) are equally strong, and the boost may go to one of them.
    values[2] = 1.0f;
    values[9] = 1.0f;
    // All 48 are requested so that DMaj and AMaj are in both lists wherever they rank.
    const std::vector<ChordProb> boosted = guessChord(PCP(values, kZero), standardChordtypes(), 2.0f, 48);
    const std::vector<ChordProb> plain = guessChord(PCP(values, kZero), standardChordtypes(), 1.0f, 48);
    float boostedD = 0, plainD = 0, boostedA = 0, plainA = 0;
    for (const ChordProb& cp : boosted) {
        if (cp.mChord.tostring() == "DMaj") boostedD = cp.mProbability;
        if (cp.mChord.tostring() == "AMaj") boostedA = cp.mProbability;
    }
    for (const ChordProb& cp : plain) {
        if (cp.mChord.tostring() == "DMaj") plainD = cp.mProbability;
        if (cp.mChord.tostring() == "AMaj") plainA = cp.mProbability;
    }
    // D has the lower index and takes the whole factor of 2; A must keep its plain score.
    EXPECT_FLOAT_EQ(boostedD, 2 * plainD);
    EXPECT_FLOAT_EQ(boostedA, plainA);
}

TEST(GuessChord, WeightsDuplicatesAndCounts) {
    const Chordtype maj = typeNamed("Maj");
    const PCP profile(kMaj, kZero);  // perfect fit for C major

    // CMaj fits perfectly but is weighted 0.98, giving 98 instead of 100. That still puts it ahead
    // of the full-weight GMaj, which fits the profile worse.
    std::vector<ChordProb> weighted = {ChordProb(0.98f, Chord(maj, 0)), ChordProb(1.0f, Chord(maj, 7))};
    std::vector<ChordProb> r = guessChord(profile, weighted, 1.0f, 8);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].mProbability, 98.0f, 1e-4);
    EXPECT_EQ(r[0].mChord.tostring(), "CMaj");

    // Identical candidates both stay, in input order; num 0 gives nothing.
    const Chordtype tagged(PCP(kMaj), "MajX");
    // The two share root, template and first three letters, so == calls them equal. Keeping both
    // shows that guessChord does not merge duplicates, and their equal scores show that ties keep
    // input order.
    std::vector<Chord> dup = {Chord(maj, 0), Chord(tagged, 0)};
    r = guessChord(profile, dup, 1.0f, 5);
    EXPECT_EQ(names(r), (std::vector<std::string>{"CMaj", "CMajX"}));
    EXPECT_TRUE(guessChord(profile, dup, 1.0f, 0).empty());
    EXPECT_TRUE(guessChord(profile, std::vector<Chord>(), 1.0f, 8).empty());

    // num beyond the candidate count returns all, sorted descending.
    r = guessChord(profile, standardChordtypes(), 1.0f, 100);
    // The request for 100 is cut to the 4 * 12 candidates there are.
    ASSERT_EQ(r.size(), 48u);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i - 1].mProbability, r[i].mProbability);
}

// Recognition of rendered chords: profiles of 100 ms blocks well inside each chord, matched
// against all standard chords and against the chords of C major.
TEST(GuessChord, RecognisesRenderedChords) {
    testsupport::TempDir dir;
    const std::string wav = dir.path + "/song.wav";
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tAMin\n2\tFMaj\n3\tGMaj7\n4\tEMin\n5\n", wav, render::Options()));
    Sounddata sd(wav);
    const PCPTrack track(sd, 3, 100, true, 2048);
    const std::vector<Chordtype> types = standardChordtypes();  // Maj, Min, Maj7, Min7
    // Entry c is the chord heard during second c of the rendered song, so the loop can find its
    // blocks by time.
    const std::vector<Chord> expected = {Chord(types[0], 0), Chord(types[1], 9), Chord(types[0], 5),
                                         Chord(types[2], 7), Chord(types[1], 4)};
    // All five rendered chords belong to C major, so the smaller candidate set can reach them too.
    const std::vector<ChordProb> inC = keyChords(Key(0, "dur"));
    for (size_t c = 0; c < expected.size(); ++c) {
        int standardHits = 0, keyHits = 0, blocks = 0;
        for (unsigned i = 0; i < track.size(); ++i) {
            const int ms = static_cast<int>(track.startTime(i));
            // Keeps blocks that start 200 to 700 ms into second c, away from the chord changes on
            // either side. At 2300 ms, 2300 / 1000 = 2 and the remainder 300 lies inside, so the
            // block counts for FMaj.
            if (ms / 1000 != static_cast<int>(c) || ms % 1000 < 200 || ms % 1000 > 700) continue;
            ++blocks;
            // A match adds 1. Because == compares three letters of the type, GMaj is accepted
            // where GMaj7 was played.
            standardHits += guessChord(track.at(i), types, 1.0f, 8)[0].mChord == expected[c];
            keyHits += guessChord(track.at(i), inC, 1.0f, 8)[0].mChord == expected[c];
        }
        // Starts at 200, 300, 400, 500, 600 and 700 ms make six blocks; another number would mean
        // the block grid had moved.
        EXPECT_EQ(blocks, 6);
        // One miss in six blocks is tolerated for each chord and each candidate set.
        EXPECT_GE(standardHits, 5) << expected[c];
        EXPECT_GE(keyHits, 5) << expected[c];
    }
}

// The chord vocabulary: its table agrees with the Harte grammar and the default engine's types, and every
// chord reads back from the names it writes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ChordVocabulary.h"
#include "Chordtype.h"
#include "Harte.h"

using namespace corviso;

using corviso::ChordLabel;
using corviso::chordQualities;

// The table is checked row by row from three sides: against the Harte parser, against its own
// lookups, and against the default engine's list. A new row must pass all three, and it has to go
// after the standard ones.
TEST(Vocabulary, QualitiesAgreeWithHarteAndTheDefaultEngine) {
    std::set<std::string> names, hartes, firstThree;
    for (const corviso::ChordQuality& q : chordQualities()) {
        SCOPED_TRACE(q.name);
        // insert() reports false for a duplicate, so two rows sharing a name or a Harte shorthand
        // fail here.
        EXPECT_TRUE(names.insert(q.name).second);
        EXPECT_TRUE(hartes.insert(q.harte).second);
        // The tones are exactly the notes the Harte shorthand stands for, one degree per tone.
        EXPECT_EQ(q.mask(), corviso::parseHarte(std::string("C:") + q.harte).mask());
        // This has to stop the test on a mismatch, because the loop below indexes degrees with a
        // bound taken from intervals.
        ASSERT_EQ(q.degrees.size(), q.intervals.size());
        for (size_t i = 0; i < q.intervals.size(); ++i)
            EXPECT_EQ(corviso::parseHarte(std::string("C:") + q.harte + "/" + q.degrees[i]).bass, q.intervals[i]);
        // The address difference gives the row's index. It relies on chordQualities() handing out
        // the same contiguous table on each call.
        EXPECT_EQ(corviso::qualityIndex(q.name), &q - &chordQualities()[0]);
        EXPECT_EQ(corviso::harteQualityIndex(q.harte), &q - &chordQualities()[0]);
        // Lookup by tones must lead back to the same row, so no two rows may have equal masks.
        EXPECT_EQ(corviso::maskQualityIndex(q.mask()), &q - &chordQualities()[0]);
    }
    // The default engine's types are the first four, by name and order, and the only standard ones.
    const std::vector<Chordtype> types = standardChordtypes();
    ASSERT_EQ(types.size(), 4u);
    for (size_t i = 0; i < chordQualities().size(); ++i) {
        // The flag has to be true for rows 0 to 3 and false from row 4 on.
        EXPECT_EQ(chordQualities()[i].standard, i < types.size());
        if (i < types.size()) {
            EXPECT_EQ(types[i].name, chordQualities()[i].name);
        }
    }
    // 0x891 sets bits 0, 4, 7 and 11: root, major third, fifth and major seventh. The table has
    // such a row, and the second argument restricts the search to the standard ones.
    EXPECT_EQ(corviso::maskQualityIndex(0x891, true), -1);  // a major seventh is not a default-engine type
    // Lookups are case-sensitive and the two naming schemes do not mix: "min7" is a Harte
    // shorthand, "Min7" a chord name.
    EXPECT_EQ(corviso::qualityIndex("min7"), -1);
    EXPECT_EQ(corviso::harteQualityIndex("Min7"), -1);
}

TEST(Vocabulary, ChordsReadAndWriteInEveryForm) {
    // root and bass are pitch classes from C = 0 to B = 11, with -1 for none; quality is the row
    // index in the table.
    struct Case {
        const char* text;
        int root, quality, bass;
        const char* sharps;
        const char* flats;
        const char* harte;
        const char* symbol;
    } cases[] = {
        {"CMaj", 0, 0, -1, "CMaj", "CMaj", "C:maj", "C"},
        {"AMin", 9, 1, -1, "AMin", "AMin", "A:min", "Am"},
        {"BbMaj7", 10, 2, -1, "A#Maj7", "BbMaj7", "A#:7", "A#7"},
        {"F#Min7", 6, 3, -1, "F#Min7", "GbMin7", "F#:min7", "F#m7"},
        {"CMajMaj7", 0, 4, -1, "CMajMaj7", "CMajMaj7", "C:maj7", "Cmaj7"},
        {"DMaj6", 2, 5, -1, "DMaj6", "DMaj6", "D:maj6", "D6"},
        {"EMin6", 4, 6, -1, "EMin6", "EMin6", "E:min6", "Em6"},
        {"BDim", 11, 7, -1, "BDim", "BDim", "B:dim", "Bdim"},
        {"EbAug", 3, 8, -1, "D#Aug", "EbAug", "D#:aug", "D#aug"},
        {"GSus4", 7, 9, -1, "GSus4", "GSus4", "G:sus4", "Gsus4"},
        {"ASus2", 9, 10, -1, "ASus2", "ASus2", "A:sus2", "Asus2"},
        {"BHDim7", 11, 11, -1, "BHDim7", "BHDim7", "B:hdim7", "Bm7b5"},
        {"C#Dim7", 1, 12, -1, "C#Dim7", "DbDim7", "C#:dim7", "C#dim7"},
        // Inversions: the bass note after '/', its degree in Harte.
        {"CMaj/E", 0, 0, 4, "CMaj/E", "CMaj/E", "C:maj/3", "C/E"},
        {"AMin/C", 9, 1, 0, "AMin/C", "AMin/C", "A:min/b3", "Am/C"},
        {"GMaj7/F", 7, 2, 5, "GMaj7/F", "GMaj7/F", "G:7/b7", "G7/F"},
        {"CAug/G#", 0, 8, 8, "CAug/G#", "CAug/Ab", "C:aug/#5", "Caug/G#"},
        {"CDim7/A", 0, 12, 9, "CDim7/A", "CDim7/A", "C:dim7/bb7", "Cdim7/A"},
        {"CMaj/D", 0, 0, 2, "CMaj/D", "CMaj/D", "C:maj/2", "C/D"},  // a bass outside the chord
        {"CMaj/C", 0, 0, -1, "CMaj", "CMaj", "C:maj", "C"},         // the root as bass is no inversion
        {"N", -1, 0, -1, "N", "N", "N", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ChordLabel chord;
        // A failed parse ends the whole test, since the checks below would read a chord that was
        // not filled in.
        ASSERT_TRUE(corviso::parseChordName(c.text, chord));
        EXPECT_EQ(chord.root, c.root);
        EXPECT_EQ(chord.quality, c.quality);
        EXPECT_EQ(chord.bass, c.bass);
        // The chord does not remember how its root was spelled: "BbMaj7" comes back as "A#Maj7" or
        // "BbMaj7" depending on the flag alone.
        EXPECT_EQ(corviso::chordName(chord, false), c.sharps);
        EXPECT_EQ(corviso::chordName(chord, true), c.flats);
        EXPECT_EQ(corviso::harteName(chord, false), c.harte);
        EXPECT_EQ(corviso::chordSymbol(chord, false), c.symbol);
        // The Harte text reads back as the same root, bass and tones.
        const corviso::HarteChord h = corviso::parseHarte(c.harte);
        EXPECT_EQ(h.root, c.root);
        // "N" has root -1, so there is nothing to measure intervals from.
        if (c.root >= 0) {
            // Harte counts the bass in semitones above the root, ChordLabel as a pitch class. For
            // "AMin/C" that is (0 - 9 + 12) % 12 = 3; a chord without a bass gives 0.
            EXPECT_EQ(h.bass, c.bass < 0 ? 0 : (c.bass - c.root + 12) % 12);
            unsigned tones = 0;
            // Moves the pitch classes down to a root of 0, as in the Harte mask: G, B, D, F (7,
            // 11, 2, 5) become 0, 4, 7, 10. Adding 12 keeps the remainder from going negative.
            for (int pc : chord.pitchClasses()) tones |= 1u << ((pc - c.root + 12) % 12);
            EXPECT_EQ(h.mask(), tones);
        }
    }
}

// For each quality this covers 12 roots, 13 bass values and 2 spellings, 312 names in all.
TEST(Vocabulary, EveryChordRoundTripsThroughItsName) {
    for (size_t q = 0; q < chordQualities().size(); ++q)
        for (int root = 0; root < 12; ++root)
            for (int bass = -1; bass < 12; ++bass)
                for (bool flats : {false, true}) {
                    ChordLabel chord;
                    chord.root = root;
                    chord.quality = static_cast<int>(q);
                    // A bass equal to the root is read back as -1, so it must be stored that way
                    // here for the comparison to hold.
                    chord.bass = bass == root ? -1 : bass;
                    const std::string name = corviso::chordName(chord, flats);
                    ChordLabel back;
                    ASSERT_TRUE(corviso::parseChordName(name, back)) << name;
                    EXPECT_EQ(back.root, chord.root) << name;
                    EXPECT_EQ(back.quality, chord.quality) << name;
                    EXPECT_EQ(back.bass, chord.bass) << name;
                    // The direct conversion must keep the spelling of the name it is given: a flat
                    // root stays flat in the Harte text.
                    EXPECT_EQ(corviso::harteFromName(name), corviso::harteName(chord, flats)) << name;
                }
}

TEST(Vocabulary, OtherTextIsNoChordName) {
    // Alternatives, lower case, unknown qualities, keys, probabilities and stray characters.
    for (const char* text : {"", "CMaj/AMin", "CMaj/", "CMaj/E/G", "cMaj", "Cmaj", "CMaj9", "HMaj", "C##Maj",
                             "Cdur", "-1", "X", "*", "C", "CMaj %% 91,250", "CMaj ", "NMaj", "C:maj", "CMaj/e"}) {
        ChordLabel chord;
        // A marker value: the parser may write to its output only when it succeeds, so the 5 must
        // survive.
        chord.root = 5;
        EXPECT_FALSE(corviso::parseChordName(text, chord)) << text;
        EXPECT_EQ(chord.root, 5) << text;  // untouched
    }
    ChordLabel bad;
    // 12 is one past B, and below size() is one past the last quality. Writers answer "N" for such
    // values; the root goes back to 0 so that the quality alone is out of range.
    bad.root = 12;
    EXPECT_EQ(corviso::chordName(bad, false), "N");
    bad.root = 0;
    bad.quality = static_cast<int>(chordQualities().size());
    EXPECT_EQ(corviso::harteName(bad, false), "N");
    EXPECT_TRUE(bad.pitchClasses().empty());
    // Accidentals wrap around the octave: C lowered from 0 gives 11, while E raised from 4 gives
    // 5, the same as F.
    EXPECT_EQ(corviso::notePitchClass("Cb"), 11);
    EXPECT_EQ(corviso::notePitchClass("E#"), 5);
    EXPECT_EQ(corviso::notePitchClass("c"), -1);
}

TEST(Vocabulary, KeysAreNamedAndRecognised) {
    EXPECT_EQ(corviso::keyName(2, false, false), "D major");
    EXPECT_EQ(corviso::keyName(10, true, true), "Bb minor");
    EXPECT_EQ(corviso::keyName(10, true, false), "A# minor");
    // A root outside 0 to 11 gives empty text, not "N".
    EXPECT_EQ(corviso::keyName(-1, false, false), "");
    EXPECT_EQ(corviso::keyName(12, false, false), "");
    // Unlike chord names, keys may have a lower-case root ("amoll"), and "-1" counts as a key text
    // too.
    for (const char* key : {"-1", "Cdur", "F#moll", "Bbdur", "amoll", "Ebmoll"}) EXPECT_TRUE(corviso::isKeyText(key)) << key;
    for (const char* text : {"", "dur", "moll", "Hdur", "CMaj", "C dur", "Cmoll7", "C#bdur", "-2", "N", "Cdurmoll"})
        EXPECT_FALSE(corviso::isKeyText(text)) << text;
}

// A slash separates alternatives unless a bare note name follows a chord; then it belongs to that
// chord as its bass. In "E/CMaj" the leading "E" has no chord before it and stands alone. Empty
// text still gives one element, so taking the first is valid.
TEST(Vocabulary, AlternativesKeepTheirBass) {
    const struct {
        const char* text;
        std::vector<std::string> alternatives;
    } cases[] = {
        {"CMaj/AMin", {"CMaj", "AMin"}},         {"CMaj/E/AMin", {"CMaj/E", "AMin"}},
        {"CMaj/E", {"CMaj/E"}},                  {"N", {"N"}},
        {"", {""}},                              {"CMaj/", {"CMaj", ""}},
        {"AMin7/G/CMaj/E", {"AMin7/G", "CMaj/E"}}, {"E/CMaj", {"E", "CMaj"}},
    };
    for (const auto& c : cases) EXPECT_EQ(corviso::chordAlternatives(c.text), c.alternatives) << c.text;
}

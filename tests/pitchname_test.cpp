// Frequencies, pitch numbers, pitch classes and note names.
#include <gtest/gtest.h>

#include <string>

#include "PitchName.h"

using namespace corviso;

// Pitches count semitones from the C near 16.35 Hz, twelve to an octave: 440 Hz is 4 * 12 + 9 =
// 57, and doubling it to 880 Hz adds 12.
TEST(PitchName, FrequencyToPitch) {
    EXPECT_EQ(Freq2Pitch(440.0f), 57.0f);
    EXPECT_NEAR(Freq2Pitch(261.6256f), 48.0f, 1e-3);
    EXPECT_NEAR(Freq2Pitch(880.0f), 69.0f, 1e-5);
    EXPECT_NEAR(Freq2Pitch(16.3516f), 0.0f, 1e-3);
    EXPECT_EQ(PitchIndex(Freq2Pitch(261.6256f)), 0u);
}

TEST(PitchName, PitchIndexRoundsHalfUp) {
    struct Case { float pitch; unsigned expected; };
    for (Case c : {Case{57, 9}, Case{56.49f, 8}, Case{56.51f, 9}, Case{56.5f, 9}, Case{12.4f, 0}, Case{11.5f, 0},
                   Case{-0.5f, 0}, Case{0, 0}, Case{71, 11}, Case{119.6f, 0}})
        EXPECT_EQ(PitchIndex(c.pitch), c.expected) << c.pitch;
}

TEST(PitchName, NamesOfAllClasses) {
    const char* sharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const char* flats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(std::string(PitchName(float(i), false)), sharps[i]);
        // After a call p_PitchName points just behind the name in gPitchName, where more text can
        // be appended.
        EXPECT_EQ(p_PitchName, gPitchName + std::string(sharps[i]).size());
        // Two octaves higher, the name is the same, without an octave number.
        EXPECT_EQ(std::string(PitchName(float(i + 24), true)), flats[i]);
        EXPECT_EQ(p_PitchName, gPitchName + std::string(flats[i]).size());
    }
    EXPECT_EQ(PitchName(10, true), gPitchName);  // the shared buffer
    EXPECT_EQ(std::string(PitchName(-3.0f, false)), "");  // not a class 0..11: empty name
}

// The octave is taken from the rounded pitch: 59.6 becomes 60, so it is C5 and not a B4. 131 is 10
// * 12 + 11, hence B10.
TEST(PitchName, AbsoluteNamesCarryTheOctave) {
    struct Case { float pitch; bool flats; const char* expected; };
    for (Case c : {Case{57, false, "A4"}, Case{69, false, "A5"}, Case{48, false, "C4"}, Case{61, true, "Db5"},
                   Case{61, false, "C#5"}, Case{59.6f, false, "C5"}, Case{0, false, "C0"}, Case{131, true, "B10"}})
        EXPECT_EQ(std::string(PitchName_Absolute(c.pitch, c.flats)), c.expected) << c.pitch;
}

TEST(PitchName, Octave2Frequencies) {
    EXPECT_EQ(Pitch2Freq(9), 110.0f);
    EXPECT_EQ(Pitch2Freq(21), 110.0f);
    EXPECT_FLOAT_EQ(Pitch2Freq(0), 65.406f);
    EXPECT_FLOAT_EQ(Pitch2Freq(11), 123.471f);
    // Going there and back must return the same class; the rounding in PitchIndex absorbs the
    // small error of the listed frequencies.
    for (int i = 0; i < 12; i++) EXPECT_EQ(PitchIndex(Freq2Pitch(Pitch2Freq(i))), unsigned(i));
}

TEST(PitchName, FlatKeys) {
    const bool expected[12] = {false, true, false, true, false, true, true, false, true, false, true, false};
    // Indices 12 to 23 repeat the answers of 0 to 11.
    for (int i = 0; i < 24; i++) EXPECT_EQ(flatkey(i), expected[i % 12]) << i;
}

// The root may be in either case, but a flat must be a small b, so CB is read as C. B# passes 11
// and wraps to 0. Chord text after the root is ignored.
TEST(PitchName, NameToIndex) {
    struct Case { const char* name; int expected; };
    for (Case c : {Case{"C", 0}, Case{"am", 9}, Case{"bb", 10}, Case{"Bb", 10}, Case{"F#m7", 6}, Case{"F#Min7", 6},
                   Case{"BbMaj", 10}, Case{"C7", 0}, Case{"B#", 0}, Case{"E#", 5}, Case{"Fb", 4}, Case{"Cb", -1},
                   Case{"CB", 0}, Case{"H", -1}, Case{"N", -1}, Case{"", -1}, Case{"#C", -1}})
        EXPECT_EQ(PitchName2Index(c.name), c.expected) << c.name;
}

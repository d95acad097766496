// The accurate mode's richer chords: qualities beyond the decoder's four and inversions, chosen per segment
// (ChordRefiner), in the label text and in Harte .lab text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AccurateRecogniser.h"
#include "ChordRefiner.h"
#include "Formats.h"
#include "Recognition.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

// The bass by the rule (6 times the root's bass chroma and half of it) instead of the fitted decision.
ChordRefinerSettings byRule() {
    ChordRefinerSettings s;
    s.inversionProbability = 0.0;
    return s;
}

// Every richer quality allowed, with no margin, and inversions by the rule already at 1.5 times the root's
// bass chroma.
ChordRefinerSettings everything() {
    ChordRefinerSettings s = byRule();
    for (size_t q = 0; q < s.margin.size(); ++q) s.margin[q] = 0.0;
    s.inversionRatio = 1.5;
    s.inversionShare = 0.3;
    return s;
}

// The chords of a rendered label text, as the label file and as the .lab file name them.
struct Named {
    std::string labelText;
    std::string lab;
};

Named recogniseRendered(const std::string& labels, const AccurateSettings& s) {
    testsupport::TempDir dir;
    const std::string wav = dir.path + "/song.wav";
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, wav, render::Options(), &err)) << err;
    Sounddata sd(wav);
    const AccurateResult r = accurateRecognise(sd, s);
    corviso::Result result;
    result.seconds = static_cast<double>(sd.frames()) / sd.samplerate();
    corviso::fillAccurateResult(r, false, result);
    return {accurateLabelText(r, 1, false), corviso::labText(result)};
}

// The last field of every line: the chord of a label file's or a .lab file's line.
std::vector<std::string> lastFields(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        const size_t eol = text.find('\n', from);
        const std::string line = text.substr(from, eol - from);
        out.push_back(line.substr(line.find_last_of(" \t") + 1));
        from = eol == std::string::npos ? text.size() : eol + 1;
    }
    return out;
}

}  // namespace

TEST(ChordRefiner, EveryQualityFromTheChromaOfItsFamily) {
    // Treble chroma holding the chord's tones (the root a little louder), bass on the root or on the bass.
    struct Case {
        int decoded;         // chord index of ChordHMM.h
        const char* chord;   // the chord whose tones sound
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, "CMajMaj7", "CMajMaj7"}, {0, "CMaj6", "CMaj6"},   {13, "C#Min6", "C#Min6"}, {14, "DDim", "DDim"},
        {0, "CAug", "CAug"},         {7, "GSus4", "GSus4"},   {2, "DSus2", "DSus2"},    {47, "BHDim7", "BHDim7"},
        {21, "ADim7", "ADim7"},      {0, "CMaj", "CMaj"},     {24, "CMaj7", "CMaj7"},   {21, "AMin/C", "AMin/C"},
        {0, "CMaj/G", "CMaj/G"},     {24, "CMaj7/Bb", "CMaj7/A#"},
        // Suspended chords decoded on another of their tones: on their own root, the one in the bass (D E A
        // over D is Dsus2, not Asus4).
        {40, "DSus2", "DSus2"},      {28, "DSus2", "DSus2"},  {5, "CSus4", "CSus4"},    {0, "GSus4", "GSus4"},
    };
    const ChordRefinerSettings all = everything();
    for (const Case& c : cases) {
        corviso::ChordLabel sounding;
        ASSERT_TRUE(corviso::parseChordName(c.chord, sounding)) << c.chord;
        std::array<float, 12> treble{}, bass{};
        for (int pc : sounding.pitchClasses()) treble[pc] = 1.0f;
        treble[sounding.root] = 1.2f;
        bass[sounding.bass >= 0 ? sounding.bass : sounding.root] = 1.0f;
        bass[sounding.root] += 0.2f;
        EXPECT_EQ(corviso::chordName(refineChord(c.decoded, treble, bass, all), false), c.expected) << c.chord;
    }

    // A sounding third keeps the decoded root: D E A with a little G (a fifth of the others) stays on E.
    {
        std::array<float, 12> treble{}, bass{};
        treble[2] = 1.2f;
        treble[4] = treble[9] = 1.0f;
        treble[7] = 0.2f;
        bass[2] = 1.0f;
        EXPECT_EQ(refineChord(40, treble, bass, all).root, 4);
        treble[7] = 0.0f;
        EXPECT_EQ(corviso::chordName(refineChord(40, treble, bass, all), false), "DSus2");
        // The defaults, whose suspended chords are off, name it too (missingThirdMargin), but not without that.
        ChordRefinerSettings defaults = byRule();
        EXPECT_EQ(corviso::chordName(refineChord(40, treble, bass, defaults), false), "DSus2");
        defaults.missingThirdMargin = -1.0;
        EXPECT_EQ(refineChord(40, treble, bass, defaults).root, 4);
    }

    // The defaults: half-diminished and diminished seventh chords; no major sevenths, sixths, suspended,
    // augmented or diminished triads; by the rule, inversions only where the bass note clearly dominates the bass.
    const ChordRefinerSettings defaults = byRule();
    std::array<float, 12> treble{}, bass{};
    bass[11] = 1.0f;
    for (int pc : {11, 2, 5, 9}) treble[pc] = 1.0f;
    EXPECT_EQ(corviso::chordName(refineChord(47, treble, bass, defaults), false), "BHDim7");
    bass = {};
    bass[0] = 1.0f;
    treble = {};
    for (int pc : {0, 4, 7, 11}) treble[pc] = 1.0f;
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, defaults), false), "CMaj");
    treble[11] = 0.0f;
    treble[9] = 1.0f;
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, defaults), false), "CMaj");
    bass[4] = 3.0f;
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, defaults), false), "CMaj");
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, everything()), false), "CMaj6/E");
    bass[0] = 0.4f;
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, defaults), false), "CMaj/E");
    ChordRefinerSettings off;
    off.enabled = false;
    EXPECT_EQ(corviso::chordName(refineChord(0, treble, bass, off), false), "CMaj");
    EXPECT_TRUE(refineChord(kNoChord, treble, bass, defaults).isNoChord());
    EXPECT_TRUE(refineChord(-3, treble, bass, defaults).isNoChord());
    const std::array<float, 12> zero{};
    EXPECT_EQ(corviso::chordName(refineChord(45, zero, zero, everything()), false), "AMin7");
}

TEST(ChordRefiner, RenderedChordsAreNamed) {
    struct Case {
        const char* chord;  // rendered and expected in the label file
        const char* harte;  // expected in the .lab file
    };
    // Qualities that the decoder reads on their own root (CMaj, CMaj, DMaj) and inversions whose bass lies in
    // the bass chroma's range (up to A3). A clean C6, diminished, diminished seventh, minor sixth or
    // half-diminished chord is decoded on another root (AMin7/C, G#Maj7/C, DMin6 as GMaj7/D, EHDim7 as
    // CMaj7/E: rootless dominant ninths), which the refiner keeps; a suspended chord is named on its own root
    // wherever it is decoded (D sus2 as E:min7 or E:7 when the register network weighs more).
    const std::vector<Case> cases = {
        {"CMajMaj7", "C:maj7"}, {"CAug", "C:aug"},       {"DSus2", "D:sus2"},
        {"CMaj/E", "C:maj/3"},  {"AMin/C", "A:min/b3"},  {"GMaj7/F", "G:7/b7"},
    };
    AccurateSettings s;
    s.refine = everything();
    s.refine.inversionProbability = ChordRefinerSettings().inversionProbability;  // the default inversions
    for (const Case& c : cases) {
        const Named n = recogniseRendered(std::string("0\tN\n0,5\t") + c.chord + "\n3,5\tN\n4\n", s);
        EXPECT_EQ(lastFields(n.labelText), (std::vector<std::string>{"-1", "N", c.chord, "N"}));
        EXPECT_EQ(lastFields(n.lab), (std::vector<std::string>{"N", c.harte, "N"})) << c.chord;
    }
    // The rule names the same inversions.
    s.refine.inversionProbability = 0.0;
    for (const Case& c : cases) {
        const Named n = recogniseRendered(std::string("0\tN\n0,5\t") + c.chord + "\n3,5\tN\n4\n", s);
        EXPECT_EQ(lastFields(n.lab), (std::vector<std::string>{"N", c.harte, "N"})) << c.chord;
    }
}

TEST(ChordRefiner, FittedBassDecision) {
    // A C major segment of four beats (2 s, 100 frames; bass chroma summed over them): the bass note of each
    // beat, the first beat's bass summed over its 25 frames. A held third or fifth is an inversion; a bass
    // walking from the root through the chord tones, or a root under low guitar notes, is root position.
    struct Case {
        const char* what;
        std::vector<int> beats;  // the bass's pitch class on each of the four beats
        float guitar;            // bass chroma on the root in every frame besides (low guitar notes)
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"third held", {4, 4, 4, 4}, 0.1f, "CMaj/E"},
        {"fifth held", {7, 7, 7, 7}, 0.1f, "CMaj/G"},
        {"root held", {0, 0, 0, 0}, 0.0f, "CMaj"},
        {"walking bass", {0, 4, 7, 9}, 0.0f, "CMaj"},
        {"walking bass, third first on the second beat", {0, 4, 4, 7}, 0.1f, "CMaj"},
        {"root and fifth alternating", {0, 7, 0, 7}, 0.0f, "CMaj"},
        {"fifth under a strong root", {7, 7, 7, 7}, 1.5f, "CMaj"},
        // The third is taken at 4 times the root's bass (the rule waits for 6), the fifth not at 5 times:
        // alternating and walking basses put the fifth under root-position chords far more often.
        {"third over a root of a quarter of it", {4, 4, 4, 4}, 0.25f, "CMaj/E"},
        {"fifth over a root of a fifth of it", {7, 7, 7, 7}, 0.2f, "CMaj"},
    };
    for (const Case& c : cases) {
        SegmentChroma seg;
        for (int pc : {0, 4, 7}) seg.treble[pc] = 100.0f;
        for (size_t b = 0; b < c.beats.size(); ++b) {
            seg.bass[c.beats[b]] += 25.0f;
            if (b == 0) seg.firstBeatBass[c.beats[b]] += 25.0f;
        }
        seg.bass[0] += 100.0f * c.guitar;
        seg.firstBeatBass[0] += 25.0f * c.guitar;
        seg.seconds = 2.0;
        EXPECT_EQ(corviso::chordName(refineChord(0, seg, ChordRefinerSettings()), false), c.expected) << c.what;
    }
    // A minor chord's third, a dominant seventh's seventh; nothing without bass, without sound, or at p 1.
    SegmentChroma seg;
    for (int pc : {9, 0, 4}) seg.treble[pc] = 100.0f;
    seg.bass[0] = seg.firstBeatBass[0] = 100.0f;
    seg.seconds = 2.0;
    EXPECT_EQ(corviso::chordName(refineChord(21 /* AMin */, seg, ChordRefinerSettings()), false), "AMin/C");
    seg = SegmentChroma();
    for (int pc : {7, 11, 2, 5}) seg.treble[pc] = 100.0f;
    seg.bass[5] = seg.firstBeatBass[5] = 100.0f;
    seg.seconds = 2.0;
    EXPECT_EQ(corviso::chordName(refineChord(31 /* GMaj7 */, seg, ChordRefinerSettings()), false), "GMaj7/F");
    ChordRefinerSettings never;
    never.inversionProbability = 1.0;
    EXPECT_EQ(corviso::chordName(refineChord(31, seg, never), false), "GMaj7");
    seg.bass = seg.firstBeatBass = {};
    EXPECT_EQ(corviso::chordName(refineChord(31, seg, ChordRefinerSettings()), false), "GMaj7");
    EXPECT_EQ(corviso::chordName(refineChord(31, SegmentChroma(), ChordRefinerSettings()), false), "GMaj7");
}

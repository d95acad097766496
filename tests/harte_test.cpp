// Harte chord labels: parsing as mir_eval parses them, and this toolkit's names written as Harte.
#include <gtest/gtest.h>

#include <sstream>

#include "Harte.h"
#include "test_support.h"

using namespace corviso;

using corviso::harteFromName;
using corviso::harteLabel;
using corviso::isHarteLabel;
using corviso::parseHarte;

namespace {

const char* const kPython = "/usr/bin/python3";

// Whether Debian's python3 with mir_eval is there to compare with.
bool haveMirEval() {
    // The import runs in a child process, so a missing mir_eval shows up as a nonzero exit status,
    // and the comparison test skips instead of failing.
    if (!testsupport::fileExists(kPython)) return false;
    return testsupport::runProgram({kPython, "-c", "import mir_eval.chord"}).status == 0;
}

// root, bass and the twelve semitones as one text, "ERR" for a refused label: the same form
// the Python side prints.
std::string encoded(const std::string& label, bool reduce) {
    // A refusal becomes ordinary text, so it can be compared like an encoding; an exception other
    // than HarteError still escapes and fails the test. "C:maj" gives "0 0 1 0 0 0 1 0 0 1 0 0 0
    // 0": root, bass, then a 1 at semitones 0, 4 and 7.
    try {
        const corviso::HarteChord c = parseHarte(label, reduce);
        std::ostringstream out;
        out << c.root << " " << c.bass;
        for (int s : c.semitones) out << " " << s;
        return out.str();
    } catch (const corviso::HarteError&) {
        return "ERR";
    }
}

// Every root spelling, shorthand, degree list and bass in combination, and malformed labels.
std::vector<std::string> generatedLabels() {
    // Hand-picked edge cases that the loops below can't build, such as unbalanced brackets, stray
    // spaces and the empty label.
    std::vector<std::string> labels = {"N", "X", "", "n", "x", "H", "C:", "C:/3", "C:maj(", "C:maj()", "C:maj(3",
                                       "C(3)", "C:Maj", "C:maj7 ", " C", "C:maj/", "C:maj/*3", "C/0", "C:(0)",
                                       "C:(14)", "C:(3)/", "Cb#", "C:maj(3))", "C:maj(3)(5)", "C:maj/3/5", "C:aug7",
                                       "C:maj11", "C:b9", "C:#11", "Cmaj", "C:maj:min", "C:(**3)", "C:(3,,5)"};
    const std::vector<std::string> roots = {"C", "Cb", "C#", "Dbb", "E#", "Fbb", "G##", "B", "Ab", "A"};
    const std::vector<std::string> qualities = {"",     "maj",   "min",   "aug",    "dim",   "sus2",  "sus4",
                                                "7",    "maj7",  "min7",  "minmaj7", "maj6", "min6",  "dim7",
                                                "hdim7", "9",    "maj9",  "min9",   "11",    "min11", "13",
                                                "maj13", "min13", "1",    "5"};
    // A star removes a degree instead of adding it. Entries such as (3,*3) and (3,3) cover a
    // degree that is added and then removed, or given twice.
    const std::vector<std::string> lists = {"",       "(3)",      "(*3)",        "(1,5)",     "(*1)",   "(b3,*5)",
                                            "(9)",    "(b9,#11)", "(b1)",        "(3,*3)",    "(#4,b5)", "(13,*5,7)",
                                            "(bb7)",  "(##2)",    "(*7,b7,b13)", "(3,3)"};
    const std::vector<std::string> basses = {"", "/3", "/b3", "/5", "/b7", "/7", "/9", "/#4", "/b1", "/13", "/2"};
    for (std::size_t i = 0; i < roots.size(); ++i) {
        for (std::size_t q = 0; q < qualities.size(); ++q) {
            for (std::size_t l = 0; l < lists.size(); ++l) {
                // Every root with the first lists; the rest spread over the roots.
                if (l > 2 && (q + l + i) % 3 != 0) continue;
                // The sum of the three indices walks through the basses without a fourth loop. For
                // Cb, maj and (3) the indices are 1+1+1 = 3, which picks "/5" and gives
                // "Cb:maj(3)/5".
                const std::string bass = basses[(i + q + l) % basses.size()];
                // The colon is written only when a quality or a list follows, because a bare "C:"
                // is itself a refused label.
                const std::string body = qualities[q].empty() && lists[l].empty()
                                             ? roots[i]
                                             : roots[i] + ":" + qualities[q] + lists[l];
                labels.push_back(body + bass);
                labels.push_back(body);
            }
        }
    }
    return labels;
}

}  // namespace

TEST(Harte, ParsesExamples) {
    struct Case {
        const char* label;
        int root, bass;
        // Bit n stands for the note n semitones above the root, not above C: A:min is 0x089, bits
        // 0, 3 and 7. The bass is likewise counted from the root, so G:maj/3 has bass 4, and a
        // bass outside the chord joins the mask, as bit 2 does in D:maj/2.
        unsigned mask;
    } cases[] = {
        {"C", 0, 0, 0x091},           {"C:maj", 0, 0, 0x091},       {"A:min", 9, 0, 0x089},
        {"Bb:min7/b7", 10, 10, 0x489}, {"F#:7", 6, 0, 0x491},        {"G:maj/3", 7, 4, 0x091},
        {"D:maj/2", 2, 2, 0x095},     {"E:(1,5)", 4, 0, 0x081},     {"C:min(*5)", 0, 0, 0x009},
        {"C:maj(*1)/3", 0, 4, 0x090},   {"C:9", 0, 0, 0x491},          {"Cb:maj", 11, 0, 0x091},
        {"B#:dim7", 0, 0, 0x249},     {"C:hdim7/b3", 0, 3, 0x449},  {"C:(b1)", 0, 0, 0x801},
        {"Dbb:sus4(b7)", 0, 0, 0x4a1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const corviso::HarteChord h = parseHarte(c.label);
        EXPECT_EQ(h.root, c.root);
        EXPECT_EQ(h.bass, c.bass);
        EXPECT_EQ(h.mask(), c.mask);
        EXPECT_FALSE(h.isNoChord() || h.isUnknown());
    }
    // With reduction on, the ninth folds down an octave, 14 - 12 = 2, and sets bit 2; without it
    // C:9 has the same mask as C:7, 0x491.
    EXPECT_EQ(parseHarte("C:9", true).mask(), 0x495u);
    EXPECT_TRUE(parseHarte("N").isNoChord());
    EXPECT_EQ(parseHarte("N").mask(), 0u);
    EXPECT_TRUE(parseHarte("X").isUnknown());
    // X marks its semitones with -1, where N has none set. Both have mask 0, so a mask alone can't
    // tell them apart.
    EXPECT_EQ(parseHarte("X").semitones[5], -1);
    for (const char* bad : {"", "CMaj", "C:", "H:maj", "C:aug7", "C:maj(", "C:maj/x", "C:(14)", "N:maj"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseHarte(bad), corviso::HarteError);
        EXPECT_FALSE(isHarteLabel(bad));
    }
}

TEST(Harte, EncodesLikeMirEval) {
    if (!haveMirEval()) GTEST_SKIP() << "python3-mir-eval is not installed (/usr/bin/python3 -c 'import mir_eval')";
    const std::vector<std::string> labels = generatedLabels();
    testsupport::TempDir dir;
    std::string text;
    // Each label ends in a newline, even the empty one. The script splits on newlines and drops
    // just the last piece, so blank labels and trailing spaces survive and the count stays equal.
    for (const auto& l : labels) text += l + "\n";
    testsupport::writeFile(dir.path + "/labels.txt", text);
    // Prints exactly one line per label, first all labels unreduced, then all reduced. The reading
    // loops below must keep this order, since lines are matched to labels by position alone.
    const char* script =
        "import sys, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import mir_eval.chord as C\n"
        "labels = open(sys.argv[1]).read().split('\\n')[:-1]\n"
        "for reduce in (False, True):\n"
        "    for l in labels:\n"
        "        try:\n"
        "            r, s, b = C.encode(l, reduce_extended_chords=reduce)\n"
        "            print(r, b, ' '.join(str(int(v)) for v in s))\n"
        "        except Exception:\n"
        "            print('ERR')\n";
    const testsupport::RunResult r = testsupport::runProgram({kPython, "-c", script, dir.path + "/labels.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int refused = 0;
    for (bool reduce : {false, true}) {
        for (const auto& l : labels) {
            std::string expected;
            // Stops the whole test on a short output, as there is nothing left to pair the
            // remaining labels with.
            ASSERT_TRUE(std::getline(lines, expected)) << "mir_eval printed too few lines";
            EXPECT_EQ(encoded(l, reduce), expected) << "label '" << l << "' reduce " << reduce;
            refused += expected == "ERR";
        }
    }
    // The set holds both accepted and refused labels.
    EXPECT_GT(refused, 40);
    // Every label is encoded twice, hence the doubling. Together the two bounds keep the test from
    // passing when nearly everything is refused, or nothing is, on both sides.
    EXPECT_GT(static_cast<int>(labels.size()) * 2 - refused, 1000);
}

TEST(Harte, WritesThisToolkitsChords) {
    struct Case {
        const char* name;
        const char* harte;
        // An empty harte means the name has no Harte form. Maj7 in this toolkit's names is the
        // minor seventh chord tone, bit 10 in 0x491, while MajMaj7 has bit 11, 0x891. A slash
        // needs a note after it: E lies 4 semitones above C and becomes "/3", but "/AMin" is
        // refused.
        unsigned mask;
    } cases[] = {
        {"CMaj", "C:maj", 0x091},   {"CMin", "C:min", 0x089},     {"CMaj7", "C:7", 0x491},
        {"CMin7", "C:min7", 0x489}, {"BbMaj7", "Bb:7", 0x491},     {"F#Min", "F#:min", 0x089},
        {"N", "N", 0},              {"X", "X", 0},                {"*", "X", 0},
        {"CMaj/AMin", "", 0},       {"CDim", "C:dim", 0x049},     {"cmaj", "", 0},
        {"CMaj/E", "C:maj/3", 0x091}, {"BbMajMaj7", "Bb:maj7", 0x891}, {"CFoo", "", 0},
        {"-1", "", 0},              {"", "", 0},                  {"CMaj7 %% 91,250", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(harteFromName(c.name), c.harte);
        // The empty label is skipped because parseHarte throws on it.
        if (*c.harte) {
            EXPECT_EQ(parseHarte(c.harte).mask(), c.mask);
        }
    }
    // Every root and type: the label parses back to the same root.
    for (int root = 0; root < 12; ++root) {
        for (const char* type : {"Maj", "Min", "Maj7", "Min7"}) {
            for (bool flats : {false, true}) {
                const std::string h = harteLabel(root, type, flats);
                SCOPED_TRACE(h);
                // Sharp and flat spellings must meet at one number, as A# and Bb both do at 10.
                EXPECT_EQ(parseHarte(h).root, root);
            }
        }
    }
    EXPECT_EQ(harteLabel(10, "Maj7", true), "Bb:7");
    EXPECT_EQ(harteLabel(10, "Maj7", false), "A#:7");
    EXPECT_EQ(harteLabel(0, "Sus4", false), "C:sus4");
    // An unknown type, or a root outside 0 to 11, gives an empty string rather than the exception
    // parseHarte uses.
    EXPECT_EQ(harteLabel(0, "Sus3", false), "");
    EXPECT_EQ(harteLabel(12, "Maj", false), "");
}

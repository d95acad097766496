// corviso_eval --mirex against mir_eval itself, on generated tricky pairs, and the reading of
// Harte .lab files in both scoring modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>

#include "ChordLab.h"
#include "test_support.h"

using testsupport::bin;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The same interpreter runs the probe and the comparison, so a module found by the first is there
// for the second.
const char* const kPython = "/usr/bin/python3";
// The order is that of the table's columns and of the values the script prints; all three are
// matched by index.
const std::vector<std::string> kColumns = {"root",         "thirds", "majmin",  "majmin_inv", "sevenths",
                                           "sevenths_inv", "mirex",  "overseg", "underseg",   "seg"};

// An import that fails ends Python with a status other than 0, and the comparison is then skipped
// rather than failed.
bool haveMirEval() {
    return testsupport::fileExists(kPython) &&
           runProgram({kPython, "-c", "import mir_eval.chord"}).status == 0;
}

struct Interval {
    double start, end;
    std::string label;
};

// Ten significant digits without trailing zeros: 2.25 is written "2.25" and 4.0 as "4". Times on
// the quarter-second grid used here survive this unchanged.
std::string num(double v) {
    std::ostringstream out;
    out << std::setprecision(10) << v;
    return out.str();
}

std::string labText(const std::vector<Interval>& iv) {
    std::string out;
    for (const auto& i : iv) out += num(i.start) + "\t" + num(i.end) + "\t" + i.label + "\n";
    return out;
}

// Seconds with a decimal comma, as the analyzer writes them.
std::string commaTime(double t) {
    // 2.25 becomes "2,25"; a whole number such as "4" has no point and stays as it is.
    std::string s = num(t);
    const auto dot = s.find('.');
    if (dot != std::string::npos) s[dot] = ',';
    return s;
}

// One generated comparison: the reference, and the estimate either as a .lab or as a label file
// (.txt) together with the .lab that holds the same chords for mir_eval.
struct Pair {
    std::string name;
    // The interval lists are what mir_eval reads for every pair. A text field, where filled,
    // replaces the list only in what corviso_eval reads, so both must describe the same chords.
    std::vector<Interval> ref;
    std::string refTxt;  // non-empty: the reference is given as a label file instead
    std::vector<Interval> est;
    std::string estTxt;  // non-empty: the estimate is given as this label file
};

// Includes inversions, basses outside the chord, added and left-out degrees, lone intervals and
// unusual spellings such as Cb, where the rules for what is compared differ between the measures.
const std::vector<std::string> kRefLabels = {
    "N",        "X",       "C:maj",  "A:min",     "G:7",      "F:maj7",      "D:min7",  "E:maj/3", "Bb:min/b3",
    "C:7/b7",   "A:dim",   "G:sus4", "D:(1,5)",   "C:maj6",   "F#:hdim7",    "Eb:aug",  "C:min(*5)", "G:maj(9)",
    "B:9",      "C:maj/2", "Db:minmaj7", "A:1",   "E:5",      "Cb:maj",      "C:min7/5", "G:maj/5", "D:sus2",
    "A:min/5",  "F:7/3",   "C",      "G:(3,5,b7)", "E:dim7",  "B:min9/b3",   "C:maj(*3)"};
const std::vector<std::string> kEstLabels = {"N",     "X",      "C:maj",   "A:min",  "G:7",   "F:maj7", "D:min7",
                                              "E:maj", "Bb:min", "C:7",     "A:min7", "G:maj", "D:maj",  "E:maj/3",
                                              "C:maj/5", "A:dim", "G:sus4", "B:min",  "F#:min", "Cb:maj", "C:min"};
// This toolkit's names and their Harte labels.
const std::vector<std::pair<std::string, std::string>> kOurChords = {
    {"CMaj", "C:maj"},   {"AMin", "A:min"},   {"GMaj7", "G:7"}, {"DMin7", "D:min7"}, {"BbMaj", "Bb:maj"},
    {"F#Min", "F#:min"}, {"EMaj7", "E:7"},    {"N", "N"},       {"DbMaj", "Db:maj"}, {"GMaj", "G:maj"}};

// Looks at every interval because with overlaps the last one need not end last. The list must not
// be empty.
double refEnd(const std::vector<Interval>& ref) {
    double t = ref.front().end;
    for (const auto& i : ref) t = std::max({t, i.start, i.end});
    return t;
}

// Intervals on a quarter-second grid with gaps, overlaps and every kind of label.
std::vector<Interval> randomIntervals(std::mt19937& rng, const std::vector<std::string>& labels, double start,
                                      int count, bool allowOverlap) {
    std::vector<Interval> out;
    double t = start;
    for (int i = 0; i < count; ++i) {
        // One to sixteen quarters, so 0.25 to 4 s. Multiples of a quarter are exact in binary, and
        // borders meant to coincide really do.
        const double len = 0.25 * static_cast<double>(1 + rng() % 16);
        const std::string& label = labels[rng() % labels.size()];
        out.push_back({t, t + len, label});
        // One draw in ten leaves a gap of 0.25 to 1 s and one lets the next interval start a
        // quarter second early. After an interval of 0.25 s that means the same start twice. Where
        // overlaps aren't allowed, that draw simply moves on.
        const int kind = static_cast<int>(rng() % 10);
        if (kind == 0) t += len + 0.25 * static_cast<double>(1 + rng() % 4);  // gap
        else if (kind == 1 && allowOverlap) t += len - 0.25;                   // overlap
        else t += len;
    }
    return out;
}

// A label file estimate over the given chords: key line (sometimes), decimal commas, sometimes
// alternatives with probabilities; the last label lasts until the reference ends.
void makeTxtEstimate(std::mt19937& rng, Pair& p) {
    const double end = refEnd(p.ref);
    const int count = 2 + static_cast<int>(rng() % 9);
    double t = 0.0;
    // Half of the files start with the key line "-1", a quarter with "Cdur" and a quarter with no
    // key line at all.
    std::string text = rng() % 2 ? "0\t-1\n" : (rng() % 2 ? "0\tCdur\n" : "");
    std::vector<Interval> est;
    for (int i = 0; i < count; ++i) {
        // The names differ in more than spelling: GMaj7 here is the dominant seventh, G:7 in
        // Harte's notation.
        const auto& chord = kOurChords[rng() % kOurChords.size()];
        std::string written = chord.first;
        // Only the text gets the alternative. The interval list keeps the first chord alone, so
        // the pair agrees only if the evaluator ignores what follows.
        if (rng() % 4 == 0 && chord.first != "N") written += "/AMin %% 91,250/80,125";
        text += commaTime(t) + "\t" + written + "\n";
        const double next = t + 0.25 * static_cast<double>(1 + rng() % 20);
        if (i + 1 == count) {
            // The last chord lasts until the reference ends (if it starts before).
            if (t < end) est.push_back({t, end, chord.second});
        } else {
            // A chord before the last keeps its own length, even where it runs past the end of the
            // reference. As there are at least two chords, the list is never empty.
            est.push_back({t, next, chord.second});
        }
        t = next;
    }
    p.estTxt = text;
    p.est = est;
}

std::vector<Pair> generatedPairs() {
    std::vector<Pair> pairs;
    // The standard fixes the sequence of this engine, and the values are drawn with % instead of a
    // library distribution, so the same pairs come out everywhere.
    std::mt19937 rng(20261216);
    // Hand-made corners first.
    pairs.push_back({"same", {{0, 2, "C:maj"}, {2, 4, "G:7"}}, "", {{0, 2, "C:maj"}, {2, 4, "G:7"}}, ""});
    // The estimate is cut at the reference's end: of its A:min from 2 to 9 only 2 to 4 counts.
    pairs.push_back({"estimate_longer", {{0, 4, "C:maj"}}, "", {{0, 2, "C:maj"}, {2, 9, "A:min"}}, ""});
    // The span is the reference's, 0.5 to 8 s. The estimate covers 1 to 3, and the rest is filled
    // with no-chord.
    pairs.push_back({"estimate_shorter", {{0.5, 6, "C:maj"}, {6, 8, "X"}}, "", {{1, 3, "C:maj"}}, ""});
    // The estimate lies wholly before and after the reference, with nothing of it left inside 2 to
    // 6 s.
    pairs.push_back({"estimate_empty_span", {{2, 6, "A:min"}}, "", {{0, 1, "A:min"}, {7, 9, "A:min"}}, ""});
    // X in the reference is not compared, so the compared time is 0 and the division for the
    // measures has to be avoided.
    pairs.push_back({"all_x", {{0, 3, "X"}, {3, 5, "X"}}, "", {{0, 5, "C:maj"}}, ""});
    pairs.push_back({"no_chord_only", {{0, 3, "N"}}, "", {{0, 1, "N"}, {1, 3, "X"}}, ""});
    // Right root and quality but a different bass: the plain measures and those ending in _inv
    // must part ways here.
    pairs.push_back({"inversions",
                     {{0, 2, "C:maj/3"}, {2, 4, "A:min/b3"}, {4, 6, "G:7/b7"}, {6, 8, "C:maj/2"}},
                     "",
                     {{0, 2, "C:maj"}, {2, 4, "A:min/b3"}, {4, 6, "G:7"}, {6, 8, "C:maj/2"}},
                     ""});
    // Nothing is given from 2 to 3 and from 5 to 7, inside a chord of the estimate both times.
    pairs.push_back({"reference_gaps", {{0, 2, "C:maj"}, {3, 5, "G:maj"}, {7, 8, "N"}}, "",
                     {{0, 4, "C:maj"}, {4, 8, "G:maj"}}, ""});
    // The two intervals share 4 to 5 s with the same chord; the next pair has the same shape with
    // two different chords.
    pairs.push_back({"overlapping_estimate_same_chord", {{0, 8, "C:maj"}}, "",
                     {{0, 5, "C:maj"}, {4, 8, "C:maj"}}, ""});
    pairs.push_back({"overlapping_estimate", {{0, 8, "C:maj"}}, "", {{0, 5, "C:maj"}, {4, 8, "A:min"}}, ""});
    pairs.push_back({"overlapping_reference", {{0, 5, "C:maj"}, {4, 8, "A:min"}}, "", {{0, 8, "C:maj"}}, ""});
    {
        // The last line has only a time and ends the N at 8 s. The list set below spells out the
        // same chords for mir_eval.
        Pair p{"txt_reference", {}, "0,0\tCMaj\n2\tAMin\n4,5\tGMaj7\n6\tN\n8,0\n", {}, ""};
        p.ref = {{0, 2, "C:maj"}, {2, 4.5, "A:min"}, {4.5, 6, "G:7"}, {6, 8, "N"}};
        p.est = {{0, 3, "C:maj"}, {3, 8, "A:min"}};
        pairs.push_back(p);
    }
    for (int i = 0; i < 60; ++i) {
        Pair p;
        p.name = "gen" + std::to_string(i);
        // The different divisors mix the traits: overlaps, a late start of either side and label
        // files come up alone and together. Every third pair gets a label file, 20 of the 60.
        const bool overlap = i % 7 == 3;
        const double refStart = i % 5 == 1 ? 0.25 * static_cast<double>(rng() % 8) : 0.0;
        p.ref = randomIntervals(rng, kRefLabels, refStart, 3 + static_cast<int>(rng() % 10), overlap);
        if (i % 3 == 0) {
            makeTxtEstimate(rng, p);
        } else {
            const double estStart = i % 4 == 2 ? 0.25 * static_cast<double>(rng() % 12) : 0.0;
            p.est = randomIntervals(rng, kEstLabels, estStart, 2 + static_cast<int>(rng() % 12), i % 11 == 5);
        }
        pairs.push_back(p);
    }
    return pairs;
}

// Per song: name -> the ten table values; and the totals line.
std::map<std::string, std::vector<double>> parseTable(const std::string& out) {
    // Rows are keyed by the first word, so a name must not contain blanks. A line without ten
    // numbers after its name is left out, which is how a song that wasn't scored shows up as
    // missing.
    std::map<std::string, std::vector<double>> rows;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // head
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string name;
        f >> name;
        std::vector<double> v(10);
        bool ok = true;
        // Once one value can't be read, the rest of the line isn't tried.
        for (double& x : v) ok = ok && static_cast<bool>(f >> x);
        if (ok) rows[name] = v;
    }
    return rows;
}

// Prints one line per song, or its name with ERR where mir_eval raises an exception; such a song
// is kept out of the totals. A chord measure's total is matched time over compared time, while the
// segmentation totals weigh each song by its reference's span. The total of seg is the smaller of
// the other two totals, not a mean over the songs.
const char* const kMirEvalScript = R"PY(
import sys, os, warnings
warnings.simplefilter('ignore')
import numpy as np
import mir_eval
from mir_eval import chord, util
cols = ['root', 'thirds', 'majmin', 'majmin_inv', 'sevenths', 'sevenths_inv', 'mirex']
refdir, estdir = sys.argv[1], sys.argv[2]
matched = dict((c, 0.0) for c in cols); compared = dict((c, 0.0) for c in cols)
segsum = {'overseg': 0.0, 'underseg': 0.0}; span = 0.0
for name in sorted(os.listdir(refdir)):
    try:
        ri, rl = mir_eval.io.load_labeled_intervals(os.path.join(refdir, name))
        ei, el = mir_eval.io.load_labeled_intervals(os.path.join(estdir, name))
        s = chord.evaluate(ri, rl, ei, el)
        # The compared time of each measure, for the totals over all songs.
        ei2, el2 = util.adjust_intervals(ei, el, ri.min(), ri.max(), chord.NO_CHORD, chord.NO_CHORD)
        iv, r2, e2 = util.merge_labeled_intervals(ri, rl, ei2, el2)
        d = util.intervals_to_durations(iv)
    except Exception as e:
        print(name, 'ERR', type(e).__name__)
        continue
    print(name, ' '.join('%.6f' % s[c] for c in cols + ['overseg', 'underseg', 'seg']))
    for c in cols:
        comp = getattr(chord, c)(r2, e2)
        valid = comp >= 0
        matched[c] += float(np.sum(comp[valid] * d[valid])); compared[c] += float(np.sum(d[valid]))
    w = ri.max() - ri.min()
    segsum['overseg'] += s['overseg'] * w; segsum['underseg'] += s['underseg'] * w; span += w
tot = [matched[c] / compared[c] if compared[c] > 0 else 0.0 for c in cols]
o, u = segsum['overseg'] / span, segsum['underseg'] / span
print('total', ' '.join('%.6f' % x for x in tot + [o, u, min(o, u)]))
)PY";

}  // namespace

TEST(MirexEval, EqualsMirEvalOnTrickyPairs) {
    if (!haveMirEval()) GTEST_SKIP() << "python3-mir-eval is not installed (/usr/bin/python3 -c 'import mir_eval')";
    TempDir dir;
    // Our program gets files with their extensions. mir_eval gets plain intervals under names
    // without one, the same in both folders, since the script finds the estimate by the
    // reference's name.
    const std::string refDir = dir.path + "/ref", estDir = dir.path + "/est", mirRef = dir.path + "/mir_ref",
                      mirEst = dir.path + "/mir_est";
    for (const auto& d : {refDir, estDir, mirRef, mirEst}) mkdir(d.c_str(), 0777);
    const std::vector<Pair> pairs = generatedPairs();
    int txtEstimates = 0;
    for (const Pair& p : pairs) {
        if (p.refTxt.empty())
            writeFile(refDir + "/" + p.name + ".lab", labText(p.ref));
        else
            writeFile(refDir + "/" + p.name + ".txt", p.refTxt);
        if (p.estTxt.empty()) {
            writeFile(estDir + "/" + p.name + ".lab", labText(p.est));
        } else {
            writeFile(estDir + "/" + p.name + ".txt", p.estTxt);
            ++txtEstimates;
        }
        writeFile(mirRef + "/" + p.name, labText(p.ref));
        writeFile(mirEst + "/" + p.name, labText(p.est));
    }
    // Makes sure the label files really take part, so a change to the generator can't quietly drop
    // them.
    ASSERT_GT(txtEstimates, 10);

    const RunResult ours = runProgram({bin("corviso_eval"), "--mirex", estDir, refDir});
    // The script takes the references first, whereas corviso_eval takes the estimates first.
    const RunResult theirs = runProgram({kPython, "-c", kMirEvalScript, mirRef, mirEst});
    // Only the script must succeed at this point; our own status depends on the refusals and is
    // checked at the end.
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const auto rows = parseTable(ours.out);

    std::istringstream expected(theirs.out);
    std::string line;
    int scored = 0, refused = 0;
    while (std::getline(expected, line)) {
        std::istringstream f(line);
        std::string name, first;
        f >> name >> first;
        SCOPED_TRACE(line);
        // Our rows carry the reference's file name, so a song with a .txt estimate is still found
        // under .lab. The totals line has no extension.
        const std::string ext = name == "total" ? "" : (name == "txt_reference" ? ".txt" : ".lab");
        const auto row = rows.find(name + ext);
        if (first == "ERR") {
            // What mir_eval refuses is refused here too, with a message naming the file.
            ++refused;
            EXPECT_EQ(row, rows.end());
            EXPECT_NE(ours.err.find("Cannot score"), std::string::npos);
            continue;
        }
        // Has to end the test if the row is missing, because the values are read through it below.
        ASSERT_NE(row, rows.end()) << ours.out << ours.err;
        std::vector<double> want(10);
        want[0] = std::stod(first);
        for (int i = 1; i < 10; ++i) f >> want[i];
        // The script prints six decimals, so the tolerance of 0.001 is well above its rounding.
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(row->second[i], want[i], 0.001) << kColumns[i];
        ++scored;
    }
    // Out of 72 pairs and the totals line. Together with the next check it ensures that both
    // outcomes occur and neither branch passes for want of cases.
    EXPECT_GT(scored, 50);
    EXPECT_GT(refused, 0);
    // One refused song is enough for status 1, even though the others are scored.
    EXPECT_EQ(ours.status, refused > 0 ? 1 : 0);
}

TEST(MirexEval, LabFileRulesAndFormatDetection) {
    TempDir dir;
    // A .lab needs two times with decimal points and a label; comments and blank lines before it
    // don't matter, and 1e1 passes as a time. Commas, a single time or an empty file make it a
    // label file.
    struct Case {
        const char* text;
        corviso::LabelFileFormat format;
    } cases[] = {
        {"0.000 2.500 C:maj\n2.5\t4\tA:min\n", corviso::LabelFileFormat::Lab},
        {"# comment\n\n0 1e1 N\n", corviso::LabelFileFormat::Lab},
        {"0\t-1\n0,000\tCMaj\n", corviso::LabelFileFormat::Txt},
        {"0,0\tCMaj\n2,0\tGMaj\n", corviso::LabelFileFormat::Txt},
        {"0.5 CMaj\n", corviso::LabelFileFormat::Txt},
        {"0,0 2,0 C:maj\n", corviso::LabelFileFormat::Txt},
        {"", corviso::LabelFileFormat::Txt},
    };
    // The file has no extension, so only its text can decide the format.
    for (const Case& c : cases) {
        writeFile(dir.path + "/f", c.text);
        EXPECT_EQ(corviso::labelFileFormat(dir.path + "/f"), c.format) << c.text;
    }
    const std::string path = dir.path + "/a.lab";
    // Tabs and blanks both separate the fields, and the blanks after "A:min/b3" must not end up in
    // the label. The comment and the empty line yield no interval.
    writeFile(path, "# Harte\n0.0 1.5 C:maj\n\n1.5\t3.25  A:min/b3  \n3.25 4 N\n");
    const auto iv = corviso::readLabFile(path);
    ASSERT_EQ(iv.size(), 3u);
    EXPECT_EQ(iv[1].start, 1.5);
    EXPECT_EQ(iv[1].end, 3.25);
    EXPECT_EQ(iv[1].label, "A:min/b3");

    // Each message is a part of the full one, which may also name the file.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"0.0 1.5 C:maj\n1.5 3.0\n", "line 2: expected 'start end label'"},
        {"0.0 1.5 Cmaj\n", "line 1: not a Harte chord label: 'Cmaj'"},
        {"0.0 1.5 C:maj\n3.0 2.0 G:maj\n", "line 2: the interval 3.0 to 2.0 runs backwards"},
        {"-1.0 1.5 C:maj\n", "runs backwards or before 0"},
        {"0.0 nan C:maj\n", "line 1: expected"},
        {"0.0 1,5 C:maj\n", "line 1: expected"},
    };
    for (const Bad& b : bad) {
        writeFile(path, b.text);
        try {
            corviso::readLabFile(path);
            // Reached only when the reader throws nothing. An exception of another type isn't
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted " << b.text;
        } catch (const corviso::LabFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

TEST(MirexEval, LabelFilesAsTimelines) {
    typedef std::vector<msec_val_pair> Labels;
    // Analyzer output: key line, alternatives with probabilities; the last chord lasts to 9 s.
    const Labels analyzer = {{0, "Cdur"}, {0, "CMaj/AMin %% 91,2/80,1"}, {2, "GMaj7"}, {5, "N"}, {6, "BbMin7"}};
    // The flag marks an estimate, whose last chord is stretched to the given end: BbMin7 runs from
    // 6 to 9 s. The key line at 0 is dropped, so five labels give four intervals.
    auto est = corviso::txtTimeline(analyzer, "a.txt", true, 9.0);
    ASSERT_EQ(est.size(), 4u);
    EXPECT_EQ(est[0].label, "C:maj");
    EXPECT_EQ(est[1].label, "G:7");
    EXPECT_EQ(est[2].label, "N");
    EXPECT_EQ(est[3].label, "Bb:min7");
    EXPECT_EQ(est[3].end, 9.0);
    // As a reference the last label only ends the file.
    EXPECT_EQ(corviso::txtTimeline(analyzer, "a.txt", false, 0).size(), 3u);
    // Chords of the whole vocabulary, an inversion's bass kept also when alternatives follow.
    const auto grown = corviso::txtTimeline({{0, "CMaj/E/AMin %% 80,0/10,0"}, {1, "BbMajMaj7"}, {2, "F#HDim7/E"},
                                             {3, "N"}},
                                            "g.txt", false, 0);
    // The basses turn into degrees: E is the third of C, and over F# it is the minor seventh. In
    // the first label E is still the bass, while the AMin after it is only an alternative.
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_EQ(grown[0].label, "C:maj/3");
    EXPECT_EQ(grown[1].label, "Bb:maj7");
    EXPECT_EQ(grown[2].label, "F#:hdim7/b7");
    // A hand-made file with an end line; the empty label the reader puts at 0 is no chord.
    const auto ref = corviso::txtTimeline({{0, ""}, {1, "AMin"}, {3, "*"}, {4, "4"}}, "r.txt", false, 0);
    // Four labels give three intervals: N from 0 to 1, A:min to 3 and X to 4, where the lone "4"
    // just closes the list.
    ASSERT_EQ(ref.size(), 3u);
    EXPECT_EQ(ref[0].label, "N");
    EXPECT_EQ(ref[2].label, "X");
    EXPECT_EQ(ref[2].end, 4.0);
    try {
        corviso::txtTimeline({{0, "CMaj"}, {2.5, "Foo"}, {4, "N"}}, "r.txt", false, 0);
        ADD_FAILURE() << "Foo accepted";
    } catch (const corviso::LabFormatError& e) {
        EXPECT_STREQ(e.what(), "r.txt: 'Foo' at 2.5 s is not a chord");
    }
    // A reference ending at 1e30 s would weigh every measure down to 0.
    try {
        corviso::txtTimeline({{0, "CMaj"}, {2.5f, "GMaj"}, {1e30f, "N"}}, "r.txt", false, 0);
        ADD_FAILURE() << "1e30 s accepted";
    } catch (const corviso::LabFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("r.txt: 'N' at 1e+30 s lies beyond 24 hours"), std::string::npos)
            << e.what();
    }
    // Intervals back to a label list for the built-in comparison: names, gaps, end.
    const Labels list = corviso::labToLabelList({{0.5, 2, "C:maj"}, {2, 3, "Db:7"}, {4, 5, "X"}, {5, 6, "A:dim"}});
    // N fills the time before 0.5 s and the gap from 3 to 4, and closes the list at 6. X becomes
    // "*", and A:dim keeps its Harte spelling.
    const std::vector<std::pair<float, std::string>> want = {{0, "N"},    {0.5f, "CMaj"}, {2, "DbMaj7"}, {3, "N"},
                                                             {4, "*"},    {5, "A:dim"},   {6, "N"}};
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Exact comparison works because 0.5 and the whole seconds have no rounding as floats.
        EXPECT_EQ(list[i].sec, want[i].first);
        EXPECT_EQ(list[i].val, want[i].second);
    }
}

TEST(MirexEval, EvaluatorReadsLabInBothModes) {
    TempDir dir;
    const std::string rec = dir.path + "/rec", ref = dir.path + "/ref";
    mkdir(rec.c_str(), 0777);
    mkdir(ref.c_str(), 0777);
    // The same reference as a label file and as a .lab file score the same in the default mode.
    writeFile(dir.path + "/est.txt", "0\t-1\n0,000\tCMaj\n4,000\tGMaj\n10\tN\n");
    // The final X gives the end that the .lab file states in its last interval.
    writeFile(dir.path + "/ref.txt", "0\tCMaj\n5\tGMaj7\n10\tX\n");
    writeFile(dir.path + "/ref.lab", "0.0 5.0 C:maj\n5.0 10.0 G:7\n");
    const RunResult asTxt = runProgram({bin("corviso_eval"), "-m", "0", dir.path + "/est.txt", dir.path + "/ref.txt"});
    const RunResult asLab = runProgram({bin("corviso_eval"), "-m", "0", dir.path + "/est.txt", dir.path + "/ref.lab"});
    EXPECT_EQ(asTxt.status, 0);
    EXPECT_EQ(asLab.status, 0);
    // Cuts off everything before the summary, since the output ahead of it may name the reference,
    // which differs between the runs.
    const auto tail = [](const std::string& s) { return s.substr(s.find("difference absolute")); };
    EXPECT_EQ(tail(asLab.out), tail(asTxt.out));
    // The estimate changes to G at 4 s and the reference at 5 s: one second of ten is wrong. From
    // 5 s on GMaj against GMaj7 counts as a hit in this mode.
    EXPECT_EQ(tail(asLab.out), "difference absolute: 1\ndifference relative: 10%\nhits relative: 90%\n");

    // A malformed .lab reference is refused in both modes, never scored.
    writeFile(dir.path + "/bad.lab", "0.0 5.0 C:maj\n5.0 10.0 Gmaj\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{bin("corviso_eval"), dir.path + "/est.txt", dir.path + "/bad.lab"},
          std::vector<std::string>{bin("corviso_eval"), "--mirex", dir.path + "/est.txt", dir.path + "/bad.lab"}}) {
        const RunResult r = runProgram(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("bad.lab line 2: not a Harte chord label: 'Gmaj'"), std::string::npos) << r.err;
        // The message alone isn't enough: no score may be printed next to it.
        EXPECT_EQ(r.out.find("hits relative"), std::string::npos);
    }
    // A missing estimate is refused under --mirex.
    const RunResult missing = runProgram({bin("corviso_eval"), "--mirex", dir.path + "/none.txt", dir.path + "/ref.lab"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("File not found " + dir.path + "/none.txt"), std::string::npos);

    // Directories: .lab references (a.lab), a .txt reference that keeps its .txt partner (b.txt,
    // although b.lab is there too), and a .lab reference whose recognised file is a .txt (c).
    writeFile(ref + "/a.lab", "0 4 C:maj\n4 8 A:min\n");
    writeFile(rec + "/a.lab", "0 4 C:maj\n4 8 A:min\n");
    writeFile(ref + "/b.txt", "0\tCMaj\n8\tX\n");
    // Holds another chord than b.txt on purpose, so picking it by mistake would spoil the scores
    // as well as the listing.
    writeFile(ref + "/b.lab", "0 8 G:maj\n");
    writeFile(rec + "/b.txt", "0\t-1\n0\tCMaj\n");
    writeFile(ref + "/c.lab", "0 2 D:min\n2 8 G:7\n");
    writeFile(rec + "/c.txt", "0\t-1\n0,000\tDMin\n4,000\tGMaj7\n");
    const RunResult plain = runProgram({bin("corviso_eval"), "-m", "0", rec, ref});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(ref + "/a.lab\n"), std::string::npos);
    EXPECT_NE(plain.out.find(ref + "/b.txt\n"), std::string::npos);
    EXPECT_EQ(plain.out.find(ref + "/b.lab\n"), std::string::npos);
    EXPECT_NE(plain.out.find("8\t100\ta.lab\n"), std::string::npos) << plain.out;

    // The test doesn't create the output folder, so the program has to.
    const RunResult mirex = runProgram({bin("corviso_eval"), "--mirex", rec, ref, dir.path + "/out"});
    EXPECT_EQ(mirex.status, 0) << mirex.err;
    const auto rows = parseTable(mirex.out);
    // Exactly four rows also show that b.lab wasn't scored beside b.txt.
    ASSERT_EQ(rows.size(), 4u) << mirex.out;  // a.lab, b.txt, c.lab, total
    // The indexes follow the column list at the top: 2 is majmin, 0 is root and 4 is sevenths.
    EXPECT_EQ(rows.at("a.lab")[2], 1.0);
    // c: D:min from 0 to 2 is right, G:7 from 2 to 8 is recognised as DMin until 4.
    EXPECT_NEAR(rows.at("c.lab")[0], 6.0 / 8.0, 1e-4);
    EXPECT_NEAR(rows.at("c.lab")[4], 6.0 / 8.0, 1e-4);
    // Totals weigh the songs by their compared time: root is right 8 + 8 + 6 of 24 seconds.
    EXPECT_NEAR(rows.at("total")[0], 22.0 / 24.0, 1e-4);
    // The saved table must equal the printed one to the byte.
    EXPECT_EQ(readFile(dir.path + "/out/mirex.txt"), mirex.out);
}

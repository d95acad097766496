// The evaluator's chord equality, segment walk, report and confusion matrix.
#include <gtest/gtest.h>

#include "Comparison.h"

using namespace corviso;

namespace {

typedef std::vector<msec_val_pair> Labels;

const std::string kHeader = "pos1\tpos2\ttime\tval1\tval2\tlen\tdiff\tstart\tsum\n";
const std::string kMatrixTitle = "\n**********  CONFUSION MATRIX *************\n\nrows=arg1 columns = arg2\n\n";
const std::string kMatrixEnd = "\n" + std::string(45, '*') + "\n";

struct Comparison {
    float result;
    std::string report;
    float wildcard;
};

// Runs one comparison with the given matrix mode and returns its result and report text.
Comparison compare(Labels a, Labels b, int matrix = 1) {
    const LabelComparison c = compareLabelLists(a, b, static_cast<MatrixMode>(matrix));
    return {c.difference, c.compared ? c.report : "<no report>", c.wildcardSeconds};
}

}  // namespace

TEST(CompareChords, Table) {
    struct Case {
        const char* c1;
        const char* c2;
        bool equal;
    } cases[] = {
        {"CMaj", "CMaj", true},
        {"DbMaj", "C#Maj", true},
        {"C#Maj", "DbMaj", true},
        {"BbMin", "A#Min7", true},
        {"CbMaj", "BMaj", true},
        {"FbMin", "EMin", true},
        {"CMaj7", "CMaj", true},
        {"CMin", "CMin7", true},
        {"CMaj", "CMin", false},
        {"CMaj", "CMaj7", true},
        {"CMaj/AMin", "AMin7", true},   // second alternative
        {"AMin7", "CMaj/AMin", true},
        {"CMaj/AMin", "GMaj/EMin", false},
        {"CMaj/AMin %% 0,873/0,812", "AMin", true},  // "AMin %% 0,873" has the type "Min..."
        {"CMaj", "cmaj", false},        // case matters
        {"E#Maj", "FMaj", false},       // no rule for E#
        {"BbMaj", "BMaj", false},
        {"CMa", "CMaj", false},         // "Ma" is not "Maj"
        {"C", "CMaj", false},
        {"N", "N", true},
        {"N", "CMaj", false},
        {"*", "CMaj", true},
        {"GMin", "*", true},
        {"*", "", true},
        {"**", "CMaj", false},          // only the exact "*" is the wildcard
        {"", "", true},
        {"CMaj/", "", true},            // trailing "/" leaves an empty alternative
        {"C//D", "C", true},
        {"C//D", "/Dx", false},         // alternatives C and "/D"
        {"/CMaj", "CMaj", false},       // a leading "/" stays in the text
        {"CMaj\r", "CMaj", true},       // a carriage return only touches the 4th type character
        {"N\r", "N", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareChords(c.c1, c.c2), c.equal) << '"' << c.c1 << "\" vs \"" << c.c2 << '"';
    }
}

TEST(CompareChords, PitchAndStyleHelpers) {
    const std::pair<const char*, const char*> names[] = {
        {"Db", "C#"}, {"Eb", "D#"}, {"Fb", "E"}, {"Gb", "F#"}, {"Ab", "G#"}, {"Bb", "A#"}, {"Cb", "B"},
        {"C#", "C#"}, {"E", "E"}, {"E#", "E#"}, {"db", "db"}, {"", ""}, {"DbMaj", "DbMaj"}};
    for (const auto& n : names) EXPECT_EQ(enharmonic(n.first), n.second) << n.first;

    EXPECT_EQ(enharmonicChange("DbMaj/BbMin"), "C#Maj/A#Min");
    EXPECT_EQ(enharmonicChange("AbMaj/AbMin/GbMaj7"), "G#Maj/G#Min/F#Maj7");
    EXPECT_EQ(enharmonicChange("CbMaj %% 0,5"), "BMaj %% 0,5");
    EXPECT_EQ(enharmonicChange("CMaj"), "CMaj");

    EXPECT_TRUE(compareStyle("Maj", "Maj7"));
    EXPECT_TRUE(compareStyle("Min7", "Min"));
    EXPECT_TRUE(compareStyle("", ""));
    EXPECT_FALSE(compareStyle("Mi", "Min"));
    EXPECT_FALSE(compareStyle("Maj", "Min"));
}

TEST(Comparison, IdenticalListsGiveOneSegmentAndAnEmptyMatrix) {
    Comparison c = compare({{0, "CMaj"}, {10, "GMaj"}}, {{0, "CMaj"}, {10, "GMaj"}});
    EXPECT_EQ(c.result, 0.0f);
    EXPECT_EQ(c.report, "v1.size(): 2\nv2.size(): 2\n" + kHeader + "0\t0\t0\tCMaj\tCMaj\t10.00\t0\t0.00\t0.00\n" +
                            kMatrixTitle + "\n----\n" + kMatrixEnd + "\n");
}

TEST(Comparison, OneSecondApartGivesOneAndTheFullReport) {
    const Labels a = {{0, "CMaj"}, {5, "GMaj"}, {10, "X"}}, b = {{0, "CMaj"}, {4, "GMaj"}, {10, "X"}};
    const std::string rows = "v1.size(): 3\nv2.size(): 3\n" + kHeader +
                             "0\t0\t0\tCMaj\tCMaj\t4.00\t0\t0.00\t0.00\n"
                             "0\t1\t4.000\tCMaj\tGMaj\t1.00\t1\t4.00\t0.00\n"
                             "1\t1\t5.000\tGMaj\tGMaj\t5.00\t0\t4.00\t1.00\n";
    Comparison c = compare(a, b, 1);
    EXPECT_EQ(c.result, 1.0f);
    EXPECT_EQ(c.report, rows + kMatrixTitle + "\t|GMaj\n------------\nGMaj\t5.00\n" + kMatrixEnd + "\n");
    c = compare(a, b, 2);
    EXPECT_EQ(c.report, rows + kMatrixTitle + "\t|GMaj\n------------\nGMaj\t1\n" + kMatrixEnd + "\n");
    c = compare(a, b, 0);  // no matrix: the rows and one empty line
    EXPECT_EQ(c.report, rows + "\n");
}

TEST(Comparison, ConfusionMatrixWithRowOnlyAndColumnOnlyKeys) {
    // The first label (key line) never enters the matrix; AMin is a column only, GMaj a row only.
    const Labels a = {{0, "Cdur"}, {1, "CMaj"}, {5, "GMaj"}, {8, "X"}};
    const Labels b = {{0, "N"}, {1, "CMaj"}, {3, "AMin"}, {8, "X"}};
    const std::string rows = "v1.size(): 4\nv2.size(): 4\n" + kHeader +
                             "0\t0\t0\tCdur\tN\t1.00\t1\t0.00\t0.00\n"
                             "1\t1\t1.000\tCMaj\tCMaj\t2.00\t0\t0.00\t1.00\n"
                             "1\t2\t3.000\tCMaj\tAMin\t2.00\t1\t3.00\t1.00\n"
                             "2\t2\t5.000\tGMaj\tAMin\t3.00\t1\t3.00\t1.00\n";
    const std::string head = "\t|AMin\t|CMaj\t|GMaj\n" + std::string(28, '-') + "\n";
    Comparison c = compare(a, b, 1);
    EXPECT_EQ(c.result, 6.0f);  // 0..1, then the stretch 3..8 closed at the end
    EXPECT_EQ(c.report, rows + kMatrixTitle + head +
                            "AMin\t0.00\t0.00\t0.00\n"
                            "CMaj\t2.00\t2.00\t0.00\n"
                            "GMaj\t3.00\t0.00\t0.00\n" +
                            kMatrixEnd + "\n");
    c = compare(a, b, 2);
    EXPECT_EQ(c.report, rows + kMatrixTitle + head +
                            "AMin\t0\t0\t0\n"
                            "CMaj\t1\t1\t0\n"
                            "GMaj\t1\t0\t0\n" +
                            kMatrixEnd + "\n");
}

TEST(Comparison, FlatAndSharpNamesShareOneMatrixKey) {
    Comparison c = compare({{0, "-1"}, {2, "DbMaj"}, {6, "EbMin"}, {9, "X"}},
                           {{0, "-1"}, {2, "C#Maj"}, {6, "D#Min7"}, {9, "X"}}, 2);
    EXPECT_EQ(c.result, 0.0f);
    EXPECT_NE(c.report.find(kMatrixTitle + "\t|C#Maj\t|D#Min\t|D#Min7\n" + std::string(28, '-') + "\n"
                            "C#Maj\t1\t0\t0\nD#Min\t0\t0\t1\nD#Min7\t0\t0\t0\n"),
              std::string::npos)
        << c.report;
}

TEST(Comparison, WildcardTimeIsEqualAndStaysOutOfTheMatrix) {
    Comparison c = compare({{0, "K"}, {2, "*"}, {6, "CMaj"}, {8, "X"}}, {{0, "K"}, {3, "GMaj"}, {8, "X"}});
    EXPECT_FLOAT_EQ(c.result, 2.0f);         // only 6..8 differs
    EXPECT_FLOAT_EQ(c.wildcard, 4.0f);       // 2..3 and 3..6
    EXPECT_NE(c.report.find("\t|GMaj\n"), std::string::npos);
    EXPECT_EQ(c.report.find("|*"), std::string::npos);
    EXPECT_EQ(c.report.find("|K"), std::string::npos);

    // A second list that is a wildcard over its whole span.
    c = compare({{0, "K"}, {3, "CMaj"}, {10, "X"}}, {{0, "*"}, {10, "X"}});
    EXPECT_EQ(c.result, 0.0f);
    EXPECT_FLOAT_EQ(c.wildcard, 10.0f);
}

TEST(Comparison, TimesWithinAMillisecondAdvanceBothLists) {
    // The second list is half a millisecond late: the segment ends at the first list's time,
    // and the walk goes on from the second list's time.
    Comparison c = compare({{0, "A"}, {5.0f, "B"}, {10, "X"}}, {{0, "A"}, {5.0005f, "C"}, {10, "X"}}, 0);
    EXPECT_FLOAT_EQ(c.result, 10.0f - 5.0005f);
    EXPECT_NE(c.report.find("0\t0\t0\tA\tA\t5.00\t0\t0.00\t0.00\n1\t1\t5.001\tB\tC\t5.00\t1\t5.00\t0.00\n\n"),
              std::string::npos)
        << c.report;

    // The first list late: the segment ends at the second list's (smaller) time.
    c = compare({{0, "A"}, {5.0005f, "B"}, {10, "B"}}, {{0, "A"}, {5.0f, "C"}, {10, "C"}}, 0);
    EXPECT_FLOAT_EQ(c.result, 5.0f);
    EXPECT_NE(c.report.find("\n1\t1\t5.000\tB\tC\t5.00\t1\t5.00\t0.00\n"), std::string::npos) << c.report;

    // A full millisecond apart: two separate boundaries.
    c = compare({{0, "A"}, {5.0f, "B"}, {10, "X"}}, {{0, "A"}, {5.002f, "B"}, {10, "X"}}, 0);
    EXPECT_NE(c.report.find("v2.size(): 3\n" + kHeader + "0\t0\t0\tA\tA\t5.00"), std::string::npos) << c.report;
    EXPECT_NE(c.report.find("\n1\t0\t5.000\tB\tA\t0.00\t1\t5.00\t0.00\n1\t1\t5.002\tB\tB\t5.00\t0\t5.00\t0.00\n"),
              std::string::npos)
        << c.report;
    EXPECT_NEAR(c.result, 0.002f, 1e-5);
}

TEST(Comparison, SpanEndsWhereTheShorterListEnds) {
    Comparison c = compare({{0, "K"}, {4, "CMaj"}, {6, "GMaj"}, {50, "X"}}, {{0, "K"}, {4, "FMaj"}, {8, "X"}}, 0);
    // 4..6 and 6..8 differ; the second list ends at 8, nothing after it counts.
    EXPECT_FLOAT_EQ(c.result, 4.0f);
}

TEST(Comparison, TooFewLabelsGiveMinusOneAndNoReport) {
    Comparison c = compare({{0, "CMaj"}}, {{0, "CMaj"}, {10, "X"}});
    EXPECT_EQ(c.result, -1.0f);
    EXPECT_EQ(c.report, "<no report>");
    c = compare({{0, "CMaj"}, {10, "X"}}, {});
    EXPECT_EQ(c.result, -1.0f);
    EXPECT_EQ(c.report, "<no report>");
}

TEST(Comparison, MeasuresAndTotals) {
    // The worked example of two pairs: 120 s with 30 s differing, 80 s with 8 s.
    const Labels a1 = {{0, "N"}, {30, "CMaj"}, {120, "X"}}, b1 = {{0, "CMaj"}, {120, "X"}};
    const Labels a2 = {{0, "-1"}, {8, "GMaj"}, {80, "X"}}, b2 = {{0, "AMin"}, {8, "GMaj7"}, {80, "X"}};
    EvalTotals totals;
    const LabelComparison c1 = compareLabelLists(a1, b1, MatrixMode::None);
    const PairMeasures m1 = pairMeasures(a1, b1, c1);
    EXPECT_FLOAT_EQ(m1.length, 120.0f);
    EXPECT_FLOAT_EQ(m1.hit, 90.0f);
    totals.add("a.txt", m1);
    const LabelComparison c2 = compareLabelLists(a2, b2, MatrixMode::None);
    totals.add("b.txt", pairMeasures(a2, b2, c2));
    EXPECT_EQ(totals.text(), "120\t75\ta.txt\n80\t90\tb.txt\n200\t81\tgesamt\n200\t82.5\tgesamtprozent/anzFiles\n");

    // Wildcard time is not compared; a pair of no compared time prints n/a and stays out of the mean.
    const Labels w = {{0, "*"}, {10, "X"}}, k = {{0, "K"}, {3, "CMaj"}, {10, "X"}};
    const LabelComparison cw = compareLabelLists(k, w, MatrixMode::None);
    EXPECT_FLOAT_EQ(pairMeasures(k, w, cw).length, 0.0f);
    EvalTotals empty;
    empty.add("w.txt", pairMeasures(k, w, cw));
    EXPECT_EQ(empty.text(), "0\tn/a\tw.txt\n0\tn/a\tgesamt\n0\tn/a\tgesamtprozent/anzFiles\n");
    EXPECT_EQ(EvalTotals().text(), "0\tn/a\tgesamt\n0\tn/a\tgesamtprozent/anzFiles\n");
}

TEST(Comparison, OutOfOrderTimesEndTheWalkWithoutReadingPastTheLists) {
    // Times that go backwards still advance one list per segment; the walk ends at the end.
    Comparison c = compare({{0, "A"}, {9, "B"}, {3, "C"}, {1, "D"}}, {{0, "A"}, {2, "B"}, {2, "C"}}, 0);
    EXPECT_NE(c.report, "<no report>");
    EXPECT_EQ(c.report.substr(0, 28), "v1.size(): 4\nv2.size(): 3\npo");
}

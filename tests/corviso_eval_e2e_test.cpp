// corviso_eval run as a user runs it: command line, single pair, directories, output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"

using testsupport::bin;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Everything after the program path in the usage message. usageText() puts in front of it the same
// bin() string that the tests pass as argv[0], so the comparisons expect the program to name
// itself by the path it was started with.
const std::string kUsageTail = " [-m (0-2)] (labelfile1 labelfile2 | labeldirectory1 labeldirectory2)\n";

std::string usageText() { return bin("corviso_eval") + kUsageTail; }

// The 0/4/5/10 example: one second differs.
const std::string kFirst = "0\tCMaj\n5\tGMaj\n10\tX\n";
// GMaj starts at 4 s here and at 5 s in kFirst, so the two files disagree only from 4 to 5 s: 1 of
// 10 s, which gives the 10% difference and 90% hits expected further down.
const std::string kSecond = "0\tCMaj\n4\tGMaj\n10\tX\n";
// One row for each stretch in which neither label changes: 0-4, 4-5 and 5-10 s. The sum column
// lags by a row: the differing second has diff 1 in the 4.000 row but reaches sum, as 1.00, only
// in the 5.000 row.
const std::string kRows =
    "v1.size(): 3\nv2.size(): 3\n"
    "pos1\tpos2\ttime\tval1\tval2\tlen\tdiff\tstart\tsum\n"
    "0\t0\t0\tCMaj\tCMaj\t4.00\t0\t0.00\t0.00\n"
    "0\t1\t4.000\tCMaj\tGMaj\t1.00\t1\t4.00\t0.00\n"
    "1\t1\t5.000\tGMaj\tGMaj\t5.00\t0\t4.00\t1.00\n";
// The 5.00 is the stretch from 5 to 10 s, where both files hold GMaj. Mode 0 leaves this whole
// block out, while the default mode prints it right after kRows.
const std::string kMatrix =
    "\n**********  CONFUSION MATRIX *************\n\nrows=arg1 columns = arg2\n\n"
    "\t|GMaj\n------------\nGMaj\t5.00\n\n*********************************************\n";

// Two label directories: a.txt (120 s, 30 s differ) and b.txt (80 s, 8 s differ) in both,
// only1.txt only in the first, only2.txt only in the second, x.b.txt with a single label in
// the second, and names that are not listed.
struct Collection {
    // Declared before the paths because the constructor builds both from tmp.path. Each test makes
    // its own Collection, so output written by one run cannot be seen by another.
    TempDir tmp;
    std::string first, second;
    Collection() {
        first = tmp.path + "/rec";
        second = tmp.path + "/ref";
        mkdir(first.c_str(), 0777);
        mkdir(second.c_str(), 0777);
        writeFile(first + "/a.txt", "0\tN\n30\tCMaj\n120\tX\n");
        writeFile(second + "/a.txt", "0\tCMaj\n120\tX\n");
        // The comma in 8,0 is read as a decimal point in a .txt file, so the first label ends at 8
        // s. The remaining 72 s pair GMaj with GMaj7 and count as hits, which is how b.txt reaches
        // 90%: 72 of 80 s.
        writeFile(first + "/b.txt", "0\t-1\n8,0\tGMaj\n80\tX\n");
        writeFile(second + "/b.txt", "0\tAMin\n8\tGMaj7\n80\tX\n");
        writeFile(first + "/only1.txt", "0\tCMaj\n10\tX\n");
        writeFile(second + "/only2.txt", "0\tCMaj\n10\tX\n");
        writeFile(first + "/x.b.txt", "0\tCMaj\n10\tX\n");
        writeFile(second + "/x.b.txt", "0\tCMaj\n");
        // These names miss the .txt ending by case or by a suffix, or have nothing before it. Both
        // directories hold them with contradicting chords, so comparing even one would add 10 s
        // without a hit and change kTotals.
        for (const char* name : {".txt", "notes.TXT", "a.txt.bak"}) {
            writeFile(first + "/" + name, "0\tCMaj\n10\tX\n");
            writeFile(second + "/" + name, "0\tGMaj\n10\tX\n");
        }
    }
    // Standard output when the reports go to files. The names come from the second directory in
    // sorted order, so only1.txt, which exists only in the first, is never mentioned. A pair that
    // cannot be compared gets a skipping line instead of OK.
    std::string progress() const {
        return second + "/a.txt\n\tOK\n" + second + "/b.txt\n\tOK\n" + second + "/only2.txt\nskipping file only2.txt\n" +
               second + "/x.b.txt\nskipping file x.b.txt\n";
    }
};

// Columns are seconds compared, percentage of hits and name. The gesamt line weights by length: 90
// s plus 72 s of hits over 200 s is 81. The last line is the plain mean of the files, (75 + 90) /
// 2 = 82.5.
const std::string kTotals = "120\t75\ta.txt\n80\t90\tb.txt\n200\t81\tgesamt\n200\t82.5\tgesamtprozent/anzFiles\n";

}  // namespace

TEST(CorvisoEvalCli, WrongOperandCountsAndOptions) {
    TempDir dir;
    writeFile(dir.path + "/a.txt", kFirst);
    const std::string a = dir.path + "/a.txt";
    // In order: no operand, one operand, four operands, an unknown option, and -m at the end
    // without its value.
    const std::vector<std::vector<std::string>> usageOnly = {
        {}, {a}, {a, a, dir.path + "/out", a}, {"-x", a, a}, {a, a, "-m"}};
    for (const auto& args : usageOnly) {
        std::vector<std::string> argv = {bin("corviso_eval")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = runProgram(argv);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.out, "");
        // Some of these cases print a message of their own before the usage text, so only the end
        // of standard error is compared. The size check must be an ASSERT: with shorter output the
        // unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(r.err.size(), usageText().size());
        EXPECT_EQ(r.err.substr(r.err.size() - usageText().size()), usageText());
    }

    // Just outside the range on both sides, not a number, a digit with trailing text, and empty.
    // The -1 must be taken as the value of -m and not as another option, and the message quotes
    // each value unchanged.
    for (const std::string value : {"3", "-1", "x", "1x", ""}) {
        RunResult r = runProgram({bin("corviso_eval"), "-m", value, a, a});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "invalid argument for option m:" + value + ".\n" + usageText());
    }
}

TEST(CorvisoEvalCli, SinglePairReportAndResultLines) {
    TempDir dir;
    writeFile(dir.path + "/a.txt", kFirst);
    writeFile(dir.path + "/b.txt", kSecond);
    const std::string a = dir.path + "/a.txt", b = dir.path + "/b.txt";
    const std::string results = "difference absolute: 1\ndifference relative: 10%\nhits relative: 90%\n";

    RunResult r = runProgram({bin("corviso_eval"), a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // With no -m the output is the rows, the matrix and the result lines. The -m 0 run below must
    // give the same text without the matrix, which also pins that the default is not 0.
    EXPECT_EQ(r.out, kRows + kMatrix + "\n" + results);

    r = runProgram({bin("corviso_eval"), "-m", "0", a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRows + "\n" + results);

    // The value is attached to the option here, and both spellings have to work. In mode 2 the
    // GMaj cell reads 1 where the default mode prints 5.00.
    r = runProgram({bin("corviso_eval"), "-m2", a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("------------\nGMaj\t1\n"), std::string::npos) << r.out;

    // Numbers in the default six-digit format.
    writeFile(dir.path + "/c.txt", "0\tCMaj\n1\tGMaj\n3\tX\n");
    // The files agree only in the first of 3 s, so 2 / 3 and 1 / 3 give percentages that do not
    // end and show the rounding to six significant digits.
    writeFile(dir.path + "/d.txt", "0\tCMaj\n3\tX\n");
    r = runProgram({bin("corviso_eval"), "-m", "0", dir.path + "/c.txt", dir.path + "/d.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\ndifference absolute: 2\ndifference relative: 66.6667%\nhits relative: 33.3333%\n"),
              std::string::npos)
        << r.out;
}

TEST(CorvisoEvalCli, SinglePairWithTooFewLabelsFails) {
    TempDir dir;
    const std::string good = dir.path + "/good.txt", one = dir.path + "/one.txt", none = dir.path + "/none.txt";
    writeFile(good, kFirst);
    // A label's end is the start of the next one, so a single label spans no time and leaves
    // nothing to compare.
    writeFile(one, "0\tCMaj\n");
    RunResult r = runProgram({bin("corviso_eval"), good, one});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot compare: " + one + " holds fewer than two labels.\n");

    r = runProgram({bin("corviso_eval"), none, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A missing file yields two messages: the failed open is reported first, then the file is
    // treated as one without labels and fails the same check as one.txt. In directory mode the
    // same shortage only skips the pair and the status stays 0.
    EXPECT_EQ(r.err, "File not found " + none + "\nCannot compare: " + none + " holds fewer than two labels.\n");
}

TEST(CorvisoEvalCli, ZeroLengthPrintsNoPercentages) {
    TempDir dir;
    writeFile(dir.path + "/a.txt", "0\tK\n3\tCMaj\n10\tX\n");
    writeFile(dir.path + "/b.txt", "0\t*\n10\tX\n");  // wildcard over the whole span
    // The wildcard takes all 10 s out of the scoring, so the compared length is 0. The percentages
    // would divide by it, hence n/a, while the absolute difference is still printed as 0.
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", dir.path + "/a.txt", dir.path + "/b.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n\ndifference absolute: 0\ndifference relative: n/a\nhits relative: n/a\n"),
              std::string::npos)
        << r.out;
}

TEST(CorvisoEvalCli, MalformedLabelFileEndsTheRun) {
    TempDir dir;
    writeFile(dir.path + "/a.txt", kFirst);
    writeFile(dir.path + "/bad.txt", "0\tCMaj\nabc\tGMaj\n");
    RunResult r = runProgram({bin("corviso_eval"), dir.path + "/a.txt", dir.path + "/bad.txt"});
    EXPECT_EQ(r.status, 1);
    // The run must end by an ordinary exit with status 1, not by an abort such as an uncaught
    // exception would cause. Empty standard output shows that both files are read before any of
    // the report is printed.
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "wrong format: .abc\tGMaj.\nlabel format error\n");
}

TEST(CorvisoEvalDirectories, TotalsOnStandardOutput) {
    Collection c;
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", c.first, c.second});
    EXPECT_EQ(r.status, 0);
    // The lookup goes from the second directory to the first, so the missing partner is reported
    // under the first directory's path. It is a message only: the pair is skipped and the status
    // stays 0.
    EXPECT_EQ(r.err, "File not found " + c.first + "/only2.txt\n");
    // Per pair: the path, its report, OK; then the skipped files and the totals.
    const std::string aReport = "v1.size(): 3\nv2.size(): 2\n";
    // A find result of 0 means the output begins with this text, so nothing may be printed ahead
    // of the first path.
    ASSERT_EQ(r.out.find(c.second + "/a.txt\n" + aReport), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\n\tOK\n" + c.second + "/b.txt\nv1.size(): 3\n"), std::string::npos);
    const std::string tail = "\n\n\tOK\n" + c.second + "/only2.txt\nskipping file only2.txt\n" + c.second +
                             "/x.b.txt\nskipping file x.b.txt\n" + kTotals;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // Neither the file found only in the first directory nor the unlisted names may leave a trace
    // in the output, not even a skipping line.
    EXPECT_EQ(r.out.find("only1"), std::string::npos);
    EXPECT_EQ(r.out.find("TXT"), std::string::npos);
    EXPECT_EQ(r.out.find("bak"), std::string::npos);
}

TEST(CorvisoEvalDirectories, ReportsAndTotalsInAnOutputDirectory) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing output directory" : "created output directory");
        Collection c;
        const std::string out = c.tmp.path + "/results";
        if (exists) {
            mkdir(out.c_str(), 0777);
            // Longer than kTotals on purpose: if the program overwrote the file without truncating
            // it, the old tail would remain and the exact comparison below would fail.
            writeFile(out + "/gesamt.txt", "old totals, much longer than the new ones ... ... ... ... ... ...\n");
        }
        RunResult r = runProgram({bin("corviso_eval"), c.first, c.second, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "File not found " + c.first + "/only2.txt\n");
        EXPECT_EQ(r.out, c.progress());
        EXPECT_EQ(readFile(out + "/gesamt.txt"), kTotals);
        const std::string aReport = readFile(out + "/ce_a.txt");
        // The two size lines take 13 characters each, and the 27th is the p that starts the column
        // header, so the header follows them directly.
        EXPECT_EQ(aReport.substr(0, 27), "v1.size(): 3\nv2.size(): 2\np");
        // Both files hold CMaj from 30 to 120 s, hence 90.00.
        EXPECT_NE(aReport.find("\t|CMaj\n------------\nCMaj\t90.00\n"), std::string::npos) << aReport;
        EXPECT_TRUE(fileExists(out + "/ce_b.txt"));
        // A skipped pair must not leave an empty report behind.
        EXPECT_FALSE(fileExists(out + "/ce_only2.txt"));
        EXPECT_FALSE(fileExists(out + "/ce_x.b.txt"));
    }
}

TEST(CorvisoEvalDirectories, OutputDirectoryThatCannotBeCreated) {
    Collection c;
    writeFile(c.tmp.path + "/plain", "a file, not a directory\n");
    // The parent of this path is a regular file, so creating the directory fails whatever rights
    // the user running the test has.
    const std::string out = c.tmp.path + "/plain/results";
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", c.first, c.second, out});
    EXPECT_EQ(r.status, 0);
    // Only the start of standard error is compared, because the missing only2.txt is reported
    // after it. The run goes on, with reports and totals on standard output and status 0.
    EXPECT_EQ(r.err.find("Failed to create output direcotry " + out + "/. Using stdout instead.\n"), 0u) << r.err;
    ASSERT_GE(r.out.size(), kTotals.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kTotals.size()), kTotals);
    EXPECT_NE(r.out.find("v1.size(): 3\n"), std::string::npos);
}

TEST(CorvisoEvalDirectories, UnwritableReportOrTotalsFail) {
    {
        Collection c;
        const std::string out = c.tmp.path + "/results";
        mkdir(out.c_str(), 0777);
        mkdir((out + "/ce_a.txt").c_str(), 0777);  // a directory where the report should go
        RunResult r = runProgram({bin("corviso_eval"), c.first, c.second, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        // The exact match shows that the run stops at the first pair: the message about only2.txt,
        // which comes later in the order, is absent, and no totals are written.
        EXPECT_EQ(r.err, "Unable to open outputfile " + out + "/ce_a.txt\n");
        EXPECT_FALSE(fileExists(out + "/gesamt.txt"));
    }
    {
        Collection c;
        const std::string out = c.tmp.path + "/results";
        mkdir(out.c_str(), 0777);
        // Here the totals file is the one that cannot be opened. That shows up only after all
        // pairs are done, so the only2.txt message comes first and ce_b.txt already exists.
        mkdir((out + "/gesamt.txt").c_str(), 0777);
        RunResult r = runProgram({bin("corviso_eval"), c.first, c.second, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "File not found " + c.first + "/only2.txt\nUnable to open outputfile gesamt.txt\n");
        EXPECT_TRUE(fileExists(out + "/ce_b.txt"));
    }
}

TEST(CorvisoEvalDirectories, MalformedFileEndsTheRun) {
    Collection c;
    // The message names the % line, so the # line before it passes without complaint. The bad file
    // is the second pair, and the run ends there instead of skipping it: no totals appear.
    writeFile(c.first + "/b.txt", "0\tCMaj\n1.5\tGMaj\n#\n%\tAMin\n");
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", c.first, c.second});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.err, "wrong format: .%\tAMin.\nlabel format error\n");
    EXPECT_EQ(r.out.find("gesamt"), std::string::npos);
}

TEST(CorvisoEvalDirectories, NothingComparedAndSecondNotADirectory) {
    TempDir tmp;
    const std::string first = tmp.path + "/rec", second = tmp.path + "/ref";
    mkdir(first.c_str(), 0777);
    mkdir(second.c_str(), 0777);
    RunResult r = runProgram({bin("corviso_eval"), first, second});
    EXPECT_EQ(r.status, 0);
    // Two empty directories are a valid run. With no seconds and no files to divide by, both total
    // lines show n/a.
    EXPECT_EQ(r.out, "0\tn/a\tgesamt\n0\tn/a\tgesamtprozent/anzFiles\n");

    // A directory paired with a path that does not exist fits neither operand form, so the usage
    // text is the whole answer.
    r = runProgram({bin("corviso_eval"), first, tmp.path + "/missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usageText());
}

TEST(CorvisoEvalDirectories, ZeroLengthPairStaysOutOfTheMean) {
    TempDir tmp;
    const std::string first = tmp.path + "/rec", second = tmp.path + "/ref";
    mkdir(first.c_str(), 0777);
    mkdir(second.c_str(), 0777);
    writeFile(first + "/a.txt", "0\tN\n30\tCMaj\n120\tX\n");
    writeFile(second + "/a.txt", "0\tCMaj\n120\tX\n");
    writeFile(first + "/w.txt", "0\tK\n3\tCMaj\n10\tX\n");
    writeFile(second + "/w.txt", "0\t*\n10\tX\n");
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", first, second, tmp.path + "/out"});
    EXPECT_EQ(r.status, 0);
    // The w.txt pair has no scored time. It gets its own n/a line but does not count as a file in
    // the mean, which stays 75; counted as 0 it would pull the mean down to 37.5.
    EXPECT_EQ(readFile(tmp.path + "/out/gesamt.txt"),
              "120\t75\ta.txt\n0\tn/a\tw.txt\n120\t75\tgesamt\n120\t75\tgesamtprozent/anzFiles\n");
}

// .lab references that used to be scored silently (0 % or 100 %, status 0): each is refused in
// both modes with its file and line, and nothing is scored.
TEST(CorvisoEvalLabFaults, BadLabReferencesAreRefusedWithFileAndLine) {
    TempDir dir;
    const std::string rec = dir.path + "/rec.txt";
    writeFile(rec, "0\tCMaj\n2.5\tGMaj\n5\tAMin\n9\tN\n");
    const struct {
        const char* name;
        const char* text;
        // Each expected text starts with the bare file name, since the temporary directory is
        // known only at run time.
        const char* err;  // part of the message
    } cases[] = {
        {"comma.lab", "0,000 2,500 C:maj\n2,500 5,000 G:maj\n", "comma.lab line 1: expected 'start end label' with "
                                                              "times in seconds (decimal point, not a comma)"},
        {"nolabel.lab", "0.000 2.500\n2.500 5.000 G:maj\n", "nolabel.lab line 1: expected 'start end label'"},
        {"huge.lab", "0 2.5 C:maj\n2.5 5 G:maj\n5 1e308 A:min\n", "huge.lab line 3: the time 1e308 lies beyond 24 hours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ref = dir.path + "/" + c.name;
        writeFile(ref, c.text);
        for (const bool mirex : {false, true}) {
            std::vector<std::string> args = {bin("corviso_eval"), rec, ref};
            // Inserted behind the program path, which must stay the first element.
            if (mirex) args.insert(args.begin() + 1, "--mirex");
            const RunResult r = runProgram(args);
            EXPECT_EQ(r.status, 1);
            // Cutting the file name off ref leaves the directory with its slash, and adding the
            // expected text gives the full path. The search allows other text around it, as the
            // two modes need not print the same lines.
            EXPECT_NE(r.err.find(ref.substr(0, ref.size() - std::string(c.name).size()) + c.err), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("hits relative"), std::string::npos) << r.out;
            if (mirex) {
                // The MIREX mode still prints its summary after a refusal, and the song must count
                // as not scored.
                EXPECT_NE(r.out.find("0 of 1 songs scored"), std::string::npos) << r.out;
            }
        }
    }

    // Overlapping and empty intervals: the default mode names the line (--mirex refused them already).
    const struct {
        const char* name;
        const char* text;
        const char* err;
    } timelines[] = {
        {"overlap.lab", "0 5 C:maj\n2.5 5 G:maj\n5 9 A:min\n",
         "overlap.lab line 2: the interval 2.5 to 5 overlaps the one before it (0 to 5)"},
        {"zero.lab", "0 2.5 C:maj\n2.5 2.5 G:maj\n2.5 9 A:min\n", "zero.lab line 2: the interval 2.5 to 2.5 has no length"},
    };
    for (const auto& c : timelines) {
        const std::string ref = dir.path + "/" + c.name;
        writeFile(ref, c.text);
        const RunResult r = runProgram({bin("corviso_eval"), "-m", "0", rec, ref});
        EXPECT_EQ(r.status, 1) << c.name;
        // Here the name is cut from the expected text instead, because ref already ends in it. The
        // comparison is exact: one message and nothing else.
        EXPECT_EQ(r.err, ref + std::string(c.err).substr(std::string(c.name).size()) + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(CorvisoEvalCli, HelpVersionAndExtraArgument) {
    const RunResult help = runProgram({bin("corviso_eval"), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"-m 0|1|2", "(default 1)", "--mirex", "(default off)", "OUTDIR", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const RunResult version = runProgram({bin("corviso_eval"), "--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // version number open.
    EXPECT_EQ(version.out.rfind("corviso_eval ", 0), 0u) << version.out;

    // None of these files is created, yet no open failure is expected in the exact message: the
    // operand count is checked before any file is read.
    const RunResult extra = runProgram({bin("corviso_eval"), "a.txt", "b.txt", "out", "surplus"});
    EXPECT_EQ(extra.status, 1);
    EXPECT_EQ(extra.err, "corviso_eval: extra argument 'surplus'\n" + usageText());
}

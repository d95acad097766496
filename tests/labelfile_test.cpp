// The label file reader: line rules, the time-0 label, messages and the format error.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Error.h"
#include "Labelfile.h"
#include "test_support.h"

using namespace corviso;

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Captures what the reader writes to std::cerr while reading one file.
struct ReadResult {
    std::vector<msec_val_pair> labels;
    std::string err;
    bool threw = false;
    std::string what;
    ErrorKind kind = ErrorKind::Internal;
    std::string path;     // the Error's path()
    std::string file;     // the file read
};

// Reads path with the standard error stream captured: the reader must print nothing, whatever happens.
ReadResult readFileCapturing(const std::string& path) {
    ReadResult r;
    r.file = path;
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    try {
        r.labels = readinLabelfile(path.c_str());
    } catch (const Error& e) {
        r.threw = true;
        r.what = e.what();
        r.kind = e.kind();
        r.path = e.path();
    }
    std::cerr.rdbuf(old);
    r.err = err.str();
    return r;
}

ReadResult readText(const std::string& text) {
    TempDir dir;
    const std::string path = dir.path + "/labels.txt";
    writeFile(path, text);
    return readFileCapturing(path);
}

struct LineCase {
    std::string line;
    float sec;
    std::string text;
};

}  // namespace

TEST(Labelfile, ExampleLines) {
    const LineCase cases[] = {
        {"1,5\tCMaj", 1.5f, "CMaj"},
        {"1.5 CMaj", 1.5f, "CMaj"},
        {"1.5\t2.0\tCMaj", 1.5f, "2.0\tCMaj"},
        {"1.5CMaj", 1.5f, "1.5CMaj"},
        {"1,5CMaj", 1.5f, "1.5CMaj"},  // no separator: the comma is the time's, text is the whole line
        {"1,5,7\tX", 1.5f, "X"},
        {"1.5\t0,9", 1.5f, "0,9"},
        {"2,5\tCMaj/AMin %% 0,873/0,812", 2.5f, "CMaj/AMin %% 0,873/0,812"},
        {" 1.5\tC", 1.5f, "1.5\tC"},
        {"\t1.5 C", 1.5f, "1.5 C"},
        {"42", 42.0f, "42"},
        {"1.5\tCMaj\r", 1.5f, "CMaj\r"},
        {"1.5\t", 1.5f, ""},
        {"3\t  two  blanks ", 3.0f, "  two  blanks "},
        {"-2.5\tX", -2.5f, "X"},
        {"1e1\tX", 10.0f, "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ReadResult r = readText(c.line + "\n");
        ASSERT_FALSE(r.threw) << r.what;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.labels.size(), 2u);  // the time-0 label in front, then the line's label
        EXPECT_EQ(r.labels[0].sec, 0.0f);
        EXPECT_EQ(r.labels[0].val, "");
        EXPECT_FLOAT_EQ(r.labels[1].sec, c.sec);
        EXPECT_EQ(r.labels[1].val, c.text);
    }
}

TEST(Labelfile, CommentsEmptyAndShortLinesAreIgnored) {
    ReadResult r = readText("#comment\n\n0.5\tCMaj\n2,25 GMaj\n");
    ASSERT_EQ(r.labels.size(), 3u);
    EXPECT_EQ(r.labels[0].sec, 0.0f);
    EXPECT_EQ(r.labels[0].val, "");
    EXPECT_FLOAT_EQ(r.labels[1].sec, 0.5f);
    EXPECT_EQ(r.labels[1].val, "CMaj");
    EXPECT_FLOAT_EQ(r.labels[2].sec, 2.25f);
    EXPECT_EQ(r.labels[2].val, "GMaj");

    // One character, a lone carriage return, a comment with a tab: all ignored.
    r = readText("0\t-1\n7\n\r\n#1\tX\n3\tGMaj");  // last line without a line end
    ASSERT_FALSE(r.threw);
    ASSERT_EQ(r.labels.size(), 2u);
    EXPECT_EQ(r.labels[0].val, "-1");  // first label at 0: nothing put in front
    EXPECT_FLOAT_EQ(r.labels[1].sec, 3.0f);
    EXPECT_EQ(r.labels[1].val, "GMaj");
}

TEST(Labelfile, TimesStayInFileOrder) {
    ReadResult r = readText("0\tA\n5\tB\n2\tC\n5\tD\n");
    ASSERT_EQ(r.labels.size(), 4u);
    const char* texts[] = {"A", "B", "C", "D"};
    const float secs[] = {0, 5, 2, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.labels[i].val, texts[i]);
        EXPECT_EQ(r.labels[i].sec, secs[i]);
    }
}

TEST(Labelfile, LineWithoutNumberRaisesFormatError) {
    // line in the file, line as the message shows it (the time's comma read as a point)
    const std::pair<std::string, std::string> bad[] = {
        {"abc\tCMaj", "abc\tCMaj"}, {"  \t", "  \t"}, {"x,5\tX", "x.5\tX"}, {"N\tX", "N\tX"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.first);
        ReadResult r = readText("0\tCMaj\n" + b.first + "\n1\tGMaj\n");
        // The whole reason comes back in the Error, with the file; nothing is printed.
        EXPECT_TRUE(r.threw);
        EXPECT_EQ(r.kind, ErrorKind::LabelFormat);
        EXPECT_EQ(r.what, "wrong format: ." + b.second + ".");
        EXPECT_EQ(r.path, r.file);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Labelfile, MissingAndEmptyFiles) {
    TempDir dir;
    const std::string missing = dir.path + "/nothere.txt";
    ReadResult r = readFileCapturing(missing);
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.kind, ErrorKind::Input);
    EXPECT_EQ(r.what, "File not found " + missing);
    EXPECT_EQ(r.path, missing);
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(labelReaderFailureName(r.kind), "IO Error");
    EXPECT_STREQ(labelReaderFailureName(ErrorKind::LabelFormat), "label format error");

    r = readText("");
    EXPECT_TRUE(r.labels.empty());
    EXPECT_EQ(r.err, "");
    r = readText("# only a comment\n\n");
    EXPECT_TRUE(r.labels.empty());
    EXPECT_EQ(r.err, "");
}

TEST(Labelfile, StreamReaderFollowsTheSameRules) {
    std::istringstream in("1,25\tCMaj\n");
    std::vector<msec_val_pair> labels = readinLabelstream(in);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_FLOAT_EQ(labels[1].sec, 1.25f);
    EXPECT_EQ(labels[1].val, "CMaj");
}

// Vector helpers, debug output, savestring, window size and the shared number formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "test_support.h"
#include "utilities.h"

using namespace corviso;

using testsupport::TempDir;

// Feeds small helpers literal inputs and compares the results, mostly exactly, so rounding and
// text layout count as part of their contract. The cases don't depend on one another, but two of
// them change state the whole process shares, the debug level and TMPDIR, and put it back at the
// end of their bodies for the tests that follow. File checks work inside a TempDir.
TEST(Utilities, VmaxNeverBelowZero) {
    struct Case { std::vector<float> v; float expected; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An empty vector and an all-negative one both give 0, and NaN entries are passed over
    // wherever they stand, so {nan, 3, nan} gives 3.
    const Case cases[] = {
        {{}, 0.0f}, {{-3, -1}, 0.0f}, {{0.5f, 2, 1}, 2.0f}, {{nan, -1}, 0.0f}, {{nan, 3, nan}, 3.0f}, {{0, 0}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(vmax(c.v.data(), int(c.v.size())), c.expected);
}

TEST(Utilities, NormalizeScalesThePeakToOne) {
    std::vector<float> v = {0.5f, 2, 1};
    normalize(v.data(), 3);
    EXPECT_EQ(v, (std::vector<float>{0.25f, 1, 0.5f}));

    std::vector<float> mixed = {-1, 4};
    normalize(mixed.data(), 2);
    EXPECT_EQ(mixed, (std::vector<float>{-0.25f, 1}));

    // Without a positive peak nothing is scaled. Dividing {-3, -1} by its largest value would turn
    // it into {3, 1}, and dividing zeros by zero would give NaN.
    for (std::vector<float> same : {std::vector<float>{-3, -1}, std::vector<float>{0, 0, 0}}) {
        std::vector<float> before = same;
        normalize(same.data(), int(same.size()));
        EXPECT_EQ(same, before);
    }
}

TEST(Utilities, Distances) {
    const float a[] = {1, 2}, b[] = {3, 0};
    // The plain distance adds absolute differences, |1-3| + |2-0| = 4; the Euclidean one takes the
    // root of 4 + 4.
    EXPECT_FLOAT_EQ(distance(a, b, 2), 4.0f);
    EXPECT_FLOAT_EQ(euclideanDistance(a, b, 2), std::sqrt(8.0f));
    EXPECT_EQ(distance(a, b, 0), 0.0f);
    EXPECT_EQ(euclideanDistance(a, a, 2), 0.0f);
}

TEST(Utilities, IdealWindowSize) {
    EXPECT_EQ(idealWindowSize(44100), 2048);
    // The size does not grow with the rate: 48000 gets the same 1024 as 8000, and so does a rate
    // of 0.
    for (int rate : {22050, 48000, 8000, 0}) EXPECT_EQ(idealWindowSize(rate), 1024) << rate;
}

TEST(Utilities, DebugmHonoursTheLevel) {
    // The expectations below rest on level 6: a message of level 7 is dropped, while 6 and 0 pass
    // and get a line end added.
    ASSERT_EQ(UTILITIES_DEBUGLEVEL, 6);
    testing::internal::CaptureStdout();
    debugm("hidden", 7);
    debugm("x", 6);
    debugm("low", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\nlow\n");
    UTILITIES_DEBUGLEVEL = 15;
    testing::internal::CaptureStdout();
    debugm("candidate", 15);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "candidate\n");
    UTILITIES_DEBUGLEVEL = 6;
}

TEST(Utilities, SavestringWritesExactlyAndReturnsFailure) {
    TempDir dir;
    const std::string path = dir.path + "/out.txt";
    // The old text is longer than the new one, so a save that did not truncate the file would
    // leave a tail behind.
    testsupport::writeFile(path, "old content that is longer");
    EXPECT_EQ(savestring("0\tCdur\n1,500\tGMaj", path), 0);
    EXPECT_EQ(testsupport::readFile(path), "0\tCdur\n1,500\tGMaj");

    const std::string bad = dir.path + "/missing/out.txt";
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestring("x", bad), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the caller prints saveFailureText
    EXPECT_EQ(saveFailureText(1, bad), "Unable to open file " + bad);  // no line end
    EXPECT_EQ(saveFailureText(WRITE_FAILED, bad), "Unable to write file " + bad + "\n");
    EXPECT_EQ(saveFailureText(0, bad), "");
    EXPECT_FALSE(testsupport::fileExists(bad));
}

TEST(Utilities, NumberFormatting) {
    EXPECT_EQ(decimalComma("1.250\t0.5 %% 87.500/1.0"), "1,250\t0,5 %% 87,500/1,0");
    EXPECT_EQ(decimalComma("CMaj"), "CMaj");
    EXPECT_EQ(decimalPoint("1,25"), "1.25");
    EXPECT_EQ(fixedDecimals(1.5, 3), "1.500");
    EXPECT_EQ(fixedDecimals(87.5, 3), "87.500");
    // The sign survives even when every printed digit rounds to zero.
    EXPECT_EQ(fixedDecimals(-0.0004, 3), "-0.000");
    EXPECT_EQ(fixedDecimals(2.0, 0), "2");
    EXPECT_EQ(fixedComma(1.25, 3), "1,250");

    struct Case { const char* text; bool ok; double value; };
    const Case cases[] = {
        {"1,25", true, 1.25}, {"1.25", true, 1.25}, {" 2\t", true, 2.0}, {"-0,5", true, -0.5}, {"1e2", true, 100.0},
        {"", false, 0}, {"abc", false, 0}, {"1,2,3", false, 0}, {"1.5x", false, 0}, {"nan", false, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects: it must still be there after a failed parse, which may not
        // touch the output.
        double v = -7.0;
        EXPECT_EQ(parseDecimal(c.text, &v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -7.0) << c.text;
    }
}

// The tests' own temporary folders: made in $TMPDIR, removed with what the test put there (read-only
// folders too), and nothing outside them, not even through a symbolic link.
TEST(Utilities, TestFoldersHonourTmpdirAndRemoveOnlyTheirOwn) {
    testsupport::TempDir outer;
    const std::string keep = outer.path + "/keep.txt";
    testsupport::writeFile(keep, "x");
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv() below may invalidate the pointer getenv() returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", outer.path.c_str(), 1);
    std::string made;
    {
        testsupport::TempDir inner;
        made = inner.path;
        EXPECT_EQ(made.rfind(outer.path + "/corviso_test_", 0), 0u) << made;
        ASSERT_EQ(mkdir((made + "/ro").c_str(), 0755), 0);
        testsupport::writeFile(made + "/ro/a.txt", "a");
        // An ordinary user cannot delete a.txt from a folder without write permission, so the
        // clean-up has to restore that first.
        ASSERT_EQ(chmod((made + "/ro").c_str(), 0555), 0);
        ASSERT_EQ(symlink(keep.c_str(), (made + "/link").c_str()), 0);
        // This link leads back to the parent folder; a clean-up that followed it would delete
        // keep.txt.
        ASSERT_EQ(symlink(outer.path.c_str(), (made + "/up").c_str()), 0);
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_FALSE(testsupport::fileExists(made + "/ro/a.txt"));
    struct stat st;
    EXPECT_NE(lstat(made.c_str(), &st), 0);  // the folder itself is gone
    EXPECT_EQ(testsupport::readFile(keep), "x");  // what the links pointed at stays
}

// The huge-page advice maps an array's pages in at once: a written array keeps its values (also where its
// pages were mapped already), a reserved one reads as written afterwards, and sizes below 2 MB are left alone.
TEST(Utilities, HugePageAdviceKeepsTheContents) {
    for (size_t n : {size_t(3) << 20, size_t(1) << 10}) {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 977);
        adviseHugePages(v.data(), n * sizeof(float));
        size_t wrong = 0;
        for (size_t i = 0; i < n; ++i) wrong += v[i] != static_cast<float>(i % 977);
        EXPECT_EQ(wrong, 0u) << n << " floats";
    }
    std::vector<float> w;
    assignLarge(w, size_t(3) << 20, 2.5f);
    EXPECT_EQ(std::count(w.begin(), w.end(), 2.5f), static_cast<long>(w.size()));
}

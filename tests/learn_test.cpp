// Template learning: the label type parser and the block walk of learn().

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "Error.h"
#include "PCP.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const int kRate = 22050;

// A track of 500 ms blocks at 0, 500, ..., 6000 ms over 6.5 s of a steady 220.5 Hz sine
// (pitch class A), window 1024.
PCPTrack sineTrack(const TempDir& dir) {
    const std::string wav = dir.path + "/sine.wav";
    EXPECT_TRUE(render::writeWav(wav, render::sine(220.5, 6.5, kRate, 0.5), kRate, 1));
    Sounddata sd(wav);
    return PCPTrack(sd, 1, 500, true, 1024);
}

struct Learned {
    PCPM templates;
    std::string out;
    std::string err;
};

Learned learnLabels(const PCPTrack& track, const TempDir& dir, const std::string& labels) {
    const std::string path = dir.path + "/labels.txt";
    writeFile(path, labels);
    Learned r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.templates = learn(track, path);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    // The stream form prints the same lines there and nothing on standard output.
    std::ostringstream log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const PCPM again = learn(track, path, log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
    EXPECT_EQ(log.str(), r.out);
    EXPECT_EQ(again.size(), r.templates.size());
    return r;
}

class LearnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        track_ = new PCPTrack(sineTrack(*dir_));
    }
    static void TearDownTestSuite() {
        delete track_;
        delete dir_;
    }
    static TempDir* dir_;
    static PCPTrack* track_;
};
TempDir* LearnTest::dir_ = nullptr;
PCPTrack* LearnTest::track_ = nullptr;

}  // namespace

TEST(GettypeTest, TypePartOfLabel) {
    const struct {
        const char* label;
        const char* type;
    } cases[] = {
        {"CMaj", "Maj"}, {"C#Min7", "Min7"}, {"BbMaj", "Maj"}, {"C", ""},     {"Bb", ""},
        {"", ""},        {"cmaj", "maj"},    {"C:maj", ":maj"}, {"Cdur", "dur"}, {"N", ""},
        {"F#", ""},      {"Am", "m"},
    };
    for (const auto& c : cases) EXPECT_EQ(gettype(c.label), c.type) << "label " << c.label;
}

TEST_F(LearnTest, TrackIsAsExpected) {
    ASSERT_EQ(track_->size(), 13u);
    EXPECT_FLOAT_EQ(track_->startTime(12), 6000.0f);
}

TEST_F(LearnTest, WorkedExampleUsesWholeBlocksPerChord) {
    Learned r = learnLabels(*track_, *dir_, "0\tN\n1,0\tCMaj\n3,0\tAMin\n5,0\tN\n");
    EXPECT_EQ(r.out, "Maj 4\nMin 4\n");
    ASSERT_EQ(r.templates.size(), 2u);
    // The sine is an A: under a C root it lands on index 9, under an A root on index 0.
    const PCP& maj = r.templates["Maj"];
    const PCP& min = r.templates["Min"];
    EXPECT_FLOAT_EQ(maj.pcp[9], 1.0f);
    EXPECT_FLOAT_EQ(min.pcp[0], 1.0f);
    for (int k = 0; k < PCPLEN; ++k) {
        EXPECT_LE(maj.pcp[k], 1.0f);
        EXPECT_NEAR(min.pcp[k], maj.pcp[(k + 9) % 12], 0.05) << k;
    }
    // Peak counts are sums over the four blocks, rotated like the profile.
    float sum = 0;
    for (int k = 0; k < PCPLEN; ++k) sum += maj.pcpCountPeaks[k];
    EXPECT_GT(sum, 3.5f);
    EXPECT_NEAR(maj.pcpCountPeaks[9], min.pcpCountPeaks[0], 0.01);
}

TEST_F(LearnTest, LabelsThatAreNoChordsAreSkipped) {
    // One label over the blocks at 0 to 1500 ms, then an end label at 2 s.
    const struct {
        const char* label;
        const char* printed;
    } cases[] = {
        {"CMaj", "Maj 4\n"},     {"BMaj", "Maj 4\n"},     {"cmaj", "maj 4\n"}, {"C#Min7", "Min7 4\n"},
        {"Cdur", "dur 4\n"},     {"C:maj", ":maj 4\n"},   {"C", " 4\n"},       {"N", ""},
        {"X", ""},               {"-1", ""},              {"CbMaj", ""},       {"H", ""},
        {"C#Min7b", ""},         {"CMaj/AMin", ""},       {"", ""},
    };
    for (const auto& c : cases) {
        Learned r = learnLabels(*track_, *dir_, std::string("0\t") + c.label + "\n2\tN\n");
        EXPECT_EQ(r.out, c.printed) << "label '" << c.label << "'";
        EXPECT_EQ(r.templates.size(), std::string(c.printed).empty() ? 0u : 1u) << c.label;
    }
}

TEST_F(LearnTest, BlockBoundariesHaveTenthMillisecondTolerance) {
    const struct {
        const char* start;
        const char* end;
        const char* printed;
    } cases[] = {
        {"1", "2", "Maj 2\n"},            // blocks at 1000 and 1500 ms
        {"1,00005", "2", "Maj 2\n"},      // 0.05 ms late: block at 1000 still counts
        {"1,0002", "2", "Maj 1\n"},       // 0.2 ms late: block at 1000 straddles the start
        {"1", "1,99995", "Maj 2\n"},      // 0.05 ms early end: block at 1500 still counts
        {"1", "1,9998", "Maj 1\n"},       // 0.2 ms early end: block at 1500 straddles the end
        {"0,25", "1", "Maj 1\n"},         // only the block at 500 ms lies inside
        {"1,1", "1,4", ""},               // no whole block inside: the type does not appear
    };
    for (const auto& c : cases) {
        Learned r = learnLabels(*track_, *dir_,
                                std::string("0\tN\n") + c.start + "\tCMaj\n" + c.end + "\tN\n");
        EXPECT_EQ(r.out, c.printed) << c.start << " .. " << c.end;
    }
}

TEST_F(LearnTest, LastLabelAndLastBlockAreNeverUsed) {
    // The label at 5 s runs to the end of the list; the one from 4 s reaches past the last
    // block at 6000 ms, which has no successor and is not used.
    Learned r = learnLabels(*track_, *dir_, "0\tN\n4\tGMaj\n9\tN\n");
    EXPECT_EQ(r.out, "Maj 4\n");  // blocks at 4000 to 5500 ms
    r = learnLabels(*track_, *dir_, "0\tCMaj\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.templates.empty());
}

TEST_F(LearnTest, TemplatesAreNormalisedAndCombinedPerType) {
    Learned r = learnLabels(*track_, *dir_, "0\tAMaj\n1\tCMaj\n2\tAMin\n3\tN\n");
    EXPECT_EQ(r.out, "Maj 4\nMin 2\n");
    for (const auto& entry : r.templates) {
        float mx = 0;
        for (int k = 0; k < PCPLEN; ++k) mx = std::max(mx, entry.second.pcp[k]);
        EXPECT_FLOAT_EQ(mx, 1.0f) << entry.first;
    }
}

// A label file that cannot be read: the reader's Error passes through learn() with the whole reason and
// the file; nothing is printed (the caller's reporter shows it).
TEST_F(LearnTest, UnreadableLabelFilesThrowTheReasonUnprinted) {
    writeFile(dir_->path + "/bad.txt", "0\tCMaj\nabc\tGMaj\n");
    const struct {
        std::string file;
        ErrorKind kind;
        std::string what;
    } cases[] = {
        {dir_->path + "/missing.txt", ErrorKind::Input, "File not found " + dir_->path + "/missing.txt"},
        {dir_->path + "/bad.txt", ErrorKind::LabelFormat, "wrong format: .abc\tGMaj."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool threw = false;
        try {
            learn(*track_, c.file);
        } catch (const Error& e) {
            threw = true;
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.what);
            EXPECT_EQ(e.path(), c.file);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(threw);
    }
}

TEST(LearnShortTrackTest, TrackOfOneBlockLearnsNothing) {
    TempDir dir;
    const std::string wav = dir.path + "/short.wav";
    ASSERT_TRUE(render::writeWav(wav, render::sine(220.5, 0.4, kRate, 0.5), kRate, 1));
    Sounddata sd(wav);
    PCPTrack track(sd, 1, 500, true, 1024);
    ASSERT_EQ(track.size(), 1u);
    Learned r = learnLabels(track, dir, "0\tCMaj\n1\tN\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.templates.empty());
}

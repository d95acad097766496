// Rules every program and mode shares: the one time-file reader, the one integer parser of the
// options, and the analysis window chosen per song in directory mode.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Error.h"
#include "Labelfile.h"
#include "render.h"
#include "test_support.h"
#include "utilities.h"

using namespace corviso;

using namespace testsupport;

namespace {

std::string renderSong(const std::string& path, const std::string& labels, int rate) {
    render::Options opt;
    opt.samplerate = rate;
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, path, opt, &err)) << err;
    return path;
}

const char* kSong = "0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj\n6\n";

}  // namespace

TEST(TimeFile, ReadsTimesAndRefusesWhatCannotMakeBlocks) {
    const struct {
        const char* text;
        std::vector<float> times;  // expected; empty: refused
        const char* what;          // the Error's whole message when refused (kind LabelFormat)
    } cases[] = {
        {"0\t1\n0,5\t1\n1.25\t1\n", {0.0f, 0.5f, 1.25f}, ""},
        {"# beats\n0,2\tx\n\n1\n2 2\n", {0.2f, 2.0f}, ""},  // comment, blank and one-character lines skipped
        {"1\t1\n1\t1\n3\t1\n", {1.0f, 1.0f, 3.0f}, ""},      // equal times make an empty block
        {"0\t1\n3\t1\n1\t1\n5\t1\n", {}, "beatfile beats.txt: time 1 s comes after 3 s; times must not decrease"},
        {"-1\t1\n2\t1\n", {}, "beatfile beats.txt: time -1 s comes after 0 s; times must not decrease"},
        {"0\t1\nbeat\t1\n", {}, "wrong format: .beat\t1."},
        {"# nothing\n", {}, "beatfile beats.txt contains no timelabels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        testing::internal::CaptureStderr();
        try {
            const std::vector<float> times = readTimeStream(in, "beats.txt");
            EXPECT_EQ(times, c.times);
        } catch (const Error& e) {
            EXPECT_TRUE(c.times.empty()) << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::LabelFormat);
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_EQ(e.path(), "beats.txt");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the reader prints nothing
    }
    testing::internal::CaptureStderr();
    try {
        readTimeFile("/nonexistent/beats.txt");
        ADD_FAILURE() << "no Error for a missing file";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_STREQ(e.what(), "File not found /nonexistent/beats.txt");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The default mode, the accurate mode and the trainer read beat files the same way: a file whose
// times go back stops each of them with the same message; decimal commas and comments pass in all.
TEST(TimeFile, EveryModeAndTheTrainerShareTheRules) {
    TempDir dir;
    const std::string song = renderSong(dir.path + "/song.wav", kSong, 44100);
    writeFile(dir.path + "/labels.txt", kSong);
    writeFile(dir.path + "/back.txt", "0\t1\n3\t1\n1\t1\n5\t1\n");
    writeFile(dir.path + "/good.txt", "# beats\n0\t1\n1,5\t1\n3.0\t1\n4,5\t1\n");
    const std::string out = dir.path + "/";
    const struct {
        std::vector<std::string> argv;
        int failure;  // status for the decreasing file
    } programs[] = {
        {{bin("corviso"), "-b", "BEATS", song, out}, 2},
        {{bin("corviso"), "--accurate", "-b", "BEATS", song, out}, 2},
        {{bin("corviso_train"), "-b", "BEATS", dir.path + "/labels.txt", song}, 1},
    };
    for (const auto& p : programs) {
        for (const std::string beats : {"back.txt", "good.txt"}) {
            std::vector<std::string> argv = p.argv;
            for (std::string& a : argv)
                if (a == "BEATS") a = dir.path + "/" + beats;
            std::string shown;
            for (const std::string& a : argv) shown += a + " ";
            SCOPED_TRACE(shown);
            const RunResult r = runProgram(argv);
            EXPECT_FALSE(r.signaled);
            if (beats == "back.txt") {
                EXPECT_EQ(r.status, p.failure);
                EXPECT_NE(r.err.find("beatfile " + dir.path + "/back.txt: time 1 s comes after 3 s; times must not "
                                     "decrease\n"),
                          std::string::npos)
                    << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
            }
        }
    }
}

TEST(IntegerOption, OneParserWithARange) {
    const struct {
        const char* text;
        long low, high;
        bool ok;
        long value;
    } cases[] = {
        {"42", 0, 100, true, 42},    {" +3", 0, 100, true, 3},      {"-7", -10, 10, true, -7},
        {"", 0, 100, false, 0},      {"3x", 0, 100, false, 0},      {"-1", 0, INT_MAX, false, 0},
        {"101", 0, 100, false, 0},   {"99999999999999999999", LONG_MIN, LONG_MAX, false, 0},
        {"0x10", 0, 100, false, 0},  {"4 ", 0, 100, false, 0},
    };
    for (const auto& c : cases) {
        long value = -12345;
        EXPECT_EQ(parseInteger(c.text, c.low, c.high, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -12345) << c.text;
    }
}

// Every program refuses a number outside its option's range with the option's usual message.
TEST(IntegerOption, ProgramsRefuseOutOfRangeValues) {
    TempDir dir;
    const std::string song = renderSong(dir.path + "/song.wav", kSong, 8000);
    writeFile(dir.path + "/labels.txt", kSong);
    const struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{bin("corviso"), "-n", "-1", song, dir.path + "/"}, "invalid number of chords to output .-1.\n"},
        {{bin("corviso"), "-n", "", song, dir.path + "/"}, "invalid number of chords to output ..\n"},
        {{bin("corviso"), "-n", "4294967297", song, dir.path + "/"}, "invalid number of chords to output .4294967297.\n"},
        {{bin("corviso"), "-a", "", song, dir.path + "/"}, "invalid algorithm..\n"},
        {{bin("corviso"), "-w", "4294969344", song, dir.path + "/"}, "invalid window size .4294969344.\n"},
        {{bin("corviso"), "-v", "", song, dir.path + "/"}, "invalid verbosity level ..\n"},
        {{bin("corviso_train"), "-a", "", dir.path + "/labels.txt", song}, "invalid algorithm..\n"},
        {{bin("corviso_eval"), "-m", "", dir.path + "/labels.txt", dir.path + "/labels.txt"},
         "invalid argument for option m:.\n"},
        {{bin("render_chords"), dir.path + "/labels.txt", dir.path + "/x.wav", "-r", ""}, "bad sample rate"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.argv) shown += a + " ";
        SCOPED_TRACE(shown);
        const RunResult r = runProgram(c.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Without -w every song of a folder gets the window of its own sample rate: a 44.1 kHz and a 16 kHz
// song give the same labels as when each is analysed alone, whichever the folder lists first.
TEST(DirectoryMode, WindowIsChosenPerSong) {
    TempDir dir;
    runProgram({"/bin/mkdir", "-p", dir.path + "/songs", dir.path + "/one", dir.path + "/all"});
    renderSong(dir.path + "/songs/high.wav", kSong, 44100);
    renderSong(dir.path + "/songs/low.wav", kSong, 16000);
    const RunResult all = runProgram({bin("corviso"), "-k", dir.path + "/songs", dir.path + "/all/"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const std::string name : {"high", "low"}) {
        const RunResult one =
            runProgram({bin("corviso"), "-k", dir.path + "/songs/" + name + ".wav", dir.path + "/one/"});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(readFile(dir.path + "/all/" + name + ".txt"), readFile(dir.path + "/one/" + name + ".txt")) << name;
    }
}

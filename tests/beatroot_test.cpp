// The Java beat tracker that `corviso -b 1` starts, run as the analyzer runs it:
// java -jar beatroot-0.5.3.jar -b -o BEATFILE INPUT (the jar as the build leaves it beside the programs)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Labelfile.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

const int kRate = 44100;

// The java launcher from PATH, or "" when there is none.
std::string findJava() { return findOnPath("java"); }

std::string jarPath() { return builtJar(); }

#define SKIP_WITHOUT_TRACKER()                                                       \
    if (findJava().empty()) GTEST_SKIP() << "no java runtime on PATH";               \
    if (!fileExists(jarPath())) GTEST_SKIP() << "beat tracker jar not built (javac missing)"

RunResult track(const std::string& beatFile, const std::string& input) {
    return runProgram({findJava(), "-jar", jarPath(), "-b", "-o", beatFile, input});
}

// Short decaying noise bursts every 60/bpm seconds from 2 s on, silence before.
std::vector<float> clickTrack(double bpm, double seconds, std::vector<double>* clicks) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate), 0.0f);
    uint32_t noise = 4711;
    for (double t = 2.0; t < seconds - 0.05; t += 60.0 / bpm) {
        clicks->push_back(t);
        const long start = std::lround(t * kRate);
        for (int k = 0; k < kRate / 100; ++k) {
            noise = noise * 1664525u + 1013904223u;
            const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            s[start + k] += 0.8f * std::exp(-k / (0.002f * kRate)) * white;
        }
    }
    return s;
}

}  // namespace

TEST(BeatTracker, FindsTheTempoAndTheClicksOfAClickTrack) {
    SKIP_WITHOUT_TRACKER();
    TempDir dir;
    struct Case {
        double bpm;
        std::string input;     // what the tracker is given
        std::string wavFile;   // where the sound lies
    } cases[] = {
        {120, dir.path + "/clicks.wav", dir.path + "/clicks.wav"},
        // An MP3 input is read from the WAV the analyzer decoded beside it.
        {90, dir.path + "/song.mp3", dir.path + "/song.mp3.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<double> clicks;
        ASSERT_TRUE(render::writeWav(c.wavFile, clickTrack(c.bpm, 12.0, &clicks), kRate, 1));
        const std::string beatFile = dir.path + "/out.beat.txt";
        const RunResult r = track(beatFile, c.input);
        ASSERT_EQ(r.status, 0) << r.err;

        // Every line is "<seconds with a decimal comma>\t1", and the label reader reads them all.
        const std::string text = readFile(beatFile);
        std::stringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+,[0-9]+\t1"))) << line;
            ++count;
        }
        const std::vector<msec_val_pair> labels = readinLabelfile(beatFile.c_str());
        ASSERT_GE(count, 10);
        ASSERT_EQ(labels.size(), static_cast<size_t>(count) + 1);  // the reader puts a 0 in front

        std::vector<double> beats, intervals;
        for (size_t i = 1; i < labels.size(); ++i) beats.push_back(labels[i].sec);
        for (size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
        const double tempo = 60.0 / intervals[intervals.size() / 2];
        EXPECT_NEAR(tempo, c.bpm, 0.02 * c.bpm);
        for (double b : beats) {
            double nearest = 1e9;
            for (double t : clicks) nearest = std::min(nearest, std::fabs(t - b));
            EXPECT_LT(nearest, 0.03) << "beat at " << b << " s is not on a click";
        }
        EXPECT_GE(beats.front(), 1.95) << "beats in the silence before the first click";
    }
}

TEST(BeatTracker, FailsCleanlyOnBadInput) {
    SKIP_WITHOUT_TRACKER();
    TempDir dir;
    writeFile(dir.path + "/text.wav", "not a sound file\n");
    ASSERT_TRUE(render::writeWav(dir.path + "/ok.wav", std::vector<float>(kRate, 0.0f), kRate, 1));
    const std::string out = dir.path + "/out.beat.txt";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"missing input", {"-b", "-o", out, dir.path + "/missing.wav"}, "file not found"},
        {"not audio", {"-b", "-o", out, dir.path + "/text.wav"}, "not a supported sound file"},
        {"no beat file", {"-b", dir.path + "/ok.wav"}, "no beat file"},
        {"unknown option", {"-x", "-o", out, dir.path + "/ok.wav"}, "unknown option -x"},
        {"unwritable beat file", {"-b", "-o", dir.path + "/no/such/dir/x.txt", dir.path + "/ok.wav"},
         "cannot write beat file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {findJava(), "-jar", jarPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(argv);
        EXPECT_FALSE(r.signaled);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(out));
    }

    // Silence is not an error: an empty beat file and a note on standard output.
    const RunResult r = track(out, dir.path + "/ok.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(out));
    EXPECT_EQ(readFile(out), "");
    EXPECT_NE(r.out.find("no beats found"), std::string::npos);
}

// End to end: blocks and the analysis window. The automatic window fits the default 100 ms blocks at any
// sample rate (8 kHz included) and log.log names the window used; blocks that cannot hold the window are
// refused alike whether they are fixed (-b MS, -w) or run between the times of a beat file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const char* kSong = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\n";

RunResult corviso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin("corviso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

std::string renderSong(const TempDir& dir, const std::string& name, int rate) {
    render::Options opt;
    opt.samplerate = rate;
    const std::string path = dir.path + "/" + name;
    EXPECT_TRUE(render::renderLabelText(kSong, path, opt));
    return path;
}

// The chord names of a label file's lines after the key line.
std::vector<std::string> chords(const std::string& labelFile) {
    std::vector<std::string> names;
    std::string text = readFile(labelFile);
    size_t pos = text.find('\n');
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const size_t end = text.find('\n', pos + 1);
        const std::string line = text.substr(pos + 1, end - pos - 1);
        names.push_back(line.substr(line.find('\t') + 1));
        pos = end;
    }
    return names;
}

}  // namespace

TEST(BlockWindow, AutomaticWindowFitsTheBlocksAtEveryRateAndIsLogged) {
    if (!fileExists(bin("corviso"))) GTEST_SKIP() << "corviso not built";
    struct Case {
        int rate;
        const char* window;
    } cases[] = {{8000, "512"}, {10000, "512"}, {11025, "1024"}, {22050, "1024"}, {44100, "2048"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const std::string songs = dir.path + "/songs", out = dir.path + "/out/";
        ASSERT_EQ(runProgram({"/bin/mkdir", "-p", songs, out}).status, 0);
        renderSong(dir, "songs/song.wav", c.rate);
        const RunResult r = corviso({songs, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(out + "log.log").find(std::string("windowsize\t") + c.window + "\n"), std::string::npos)
            << readFile(out + "log.log");
        // Chords that change with the song (at 8 kHz only lags up to 160 Hz are looked at, so not every
        // chord is found).
        const std::vector<std::string> found = chords(out + "song.txt");
        ASSERT_GT(found.size(), 2u);
        EXPECT_EQ(found.front(), "CMaj");
    }
}

TEST(BlockWindow, BlocksShorterThanTheWindowAreRefusedAlike) {
    if (!fileExists(bin("corviso"))) GTEST_SKIP() << "corviso not built";
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", 44100);
    const std::string low = renderSong(dir, "low.wav", 8000);
    // Beat files of every 20 ms (decimal commas) and every 1 ms (points) over the whole song.
    std::string every20ms, every1ms;
    char line[32];
    for (int ms = 0; ms <= 8000; ms += 20) {
        std::snprintf(line, sizeof line, "%d,%03d\t1\n", ms / 1000, ms % 1000);
        every20ms += line;
    }
    for (int ms = 0; ms <= 8000; ms += 1) {
        std::snprintf(line, sizeof line, "%d.%03d\t1\n", ms / 1000, ms % 1000);
        every1ms += line;
    }
    // Close beats and then ordinary ones: the long blocks are analysed, the run goes on.
    const std::string mostlyShort = "0\t1\n0,01\t1\n0,02\t1\n0,03\t1\n2\t1\n4\t1\n6\t1\n8\t1\n";
    writeFile(dir.path + "/b20.txt", every20ms);
    writeFile(dir.path + "/b1.txt", every1ms);
    writeFile(dir.path + "/mixed.txt", mostlyShort);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;  // on standard error ("" for a run that succeeds)
    } cases[] = {
        {"beats every 20 ms", {"-b", dir.path + "/b20.txt", song}, 2, "fewer than the analysis window of 2048"},
        {"beats every 1 ms", {"-b", dir.path + "/b1.txt", song}, 2, "fewer than the analysis window of 2048"},
        {"beats every 20 ms, 8 kHz", {"-b", dir.path + "/b20.txt", low}, 2, "fewer than the analysis window of 1024"},
        {"fixed blocks with a larger window", {"-w", "1024", low}, 2, "fewer than the analysis window of 1024"},
        {"some close beats", {"-b", dir.path + "/mixed.txt", song}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path + "/out" + std::to_string(&c - cases) + "/";
        ASSERT_EQ(runProgram({"/bin/mkdir", out}).status, 0);
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const RunResult r = corviso(args);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string base = args[args.size() - 2].substr(dir.path.size() + 1);
        const std::string label = out + base.substr(0, base.find('.')) + ".txt";
        if (c.status == 0) {
            EXPECT_TRUE(fileExists(label));
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("block size error"), std::string::npos) << r.err;
            EXPECT_FALSE(fileExists(label)) << "a refused song leaves no label file";
        }
    }
}

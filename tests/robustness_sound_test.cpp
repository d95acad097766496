// Bad and unusual sound input, end to end through the real programs: every case must end with
// the loader's message and a failure status, or with a correct result; never with a signal, a
// hang, or a result file that looks complete although the run failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const char* kProgression = "0\tCMaj\n1\tGMaj\n2\tAMin\n3\tFMaj\n4\tN\n";  // 4 s of chords

bool haveProgram(const std::string& name) { return fileExists(bin(name)); }

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// A WAV of the test progression at the given rate and channel count.
std::string renderSong(const std::string& path, int rate, int channels) {
    render::Options opt;
    opt.samplerate = rate;
    opt.channels = channels;
    std::string error;
    EXPECT_TRUE(render::renderLabelText(kProgression, path, opt, &error)) << error;
    return path;
}

// A valid WAV header and no sample data.
std::string zeroFrameWav(const std::string& path) {
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    if (f) sf_close(f);
    return path;
}

// A 32-bit float WAV of a sine with one sample replaced by `bad` (NaN or infinity).
std::string floatWavWith(const std::string& path, float bad) {
    std::vector<float> s = render::sine(440.0, 1.0, 44100, 0.3);
    s[1000] = bad;
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    if (f) {
        sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    return path;
}

// A 2-second WAV cut to a third of its bytes: the header promises more frames than it holds.
std::string truncatedWav(const std::string& path) {
    renderSong(path, 44100, 1);
    const std::string bytes = readFile(path);
    writeFile(path, bytes.substr(0, bytes.size() / 3));
    return path;
}

// Checks an analyzer label file: key line, then "seconds,millis<TAB>chord" lines with times
// in ascending order inside the song.
void expectWellFormedLabels(const std::string& text, double songSeconds) {
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("0\t", 0), 0u) << line;
    double last = -1;
    int chords = 0;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string t = line.substr(0, tab);
        for (char& c : t)
            if (c == ',') c = '.';
        const double sec = std::stod(t);
        EXPECT_GT(sec, last) << line;
        EXPECT_LE(sec, songSeconds) << line;
        EXPECT_GT(line.size(), tab + 1) << line;
        last = sec;
        ++chords;
    }
    EXPECT_GT(chords, 0) << text;
}

struct FailureCase {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // writes the input, returns its path
    const char* message;                                       // expected on the error stream
};

const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        {"empty file", [](const std::string& d) { writeFile(d + "/empty.wav", ""); return d + "/empty.wav"; },
         "import: soundfile error: "},
        {"random bytes named .wav",
         [](const std::string& d) {
             writeFile(d + "/noise.wav", randomBytes(20000, 3));
             return d + "/noise.wav";
         },
         "import: soundfile error: "},
        {"RIFF header with garbage after it",
         [](const std::string& d) {
             writeFile(d + "/riff.wav", "RIFF\x24\x08\x00\x00WAVEfmt " + randomBytes(300, 5));
             return d + "/riff.wav";
         },
         "import: soundfile error: "},
        {"mp3 that lame cannot decode",
         [](const std::string& d) {
             writeFile(d + "/bad.mp3", randomBytes(5000, 4));
             return d + "/bad.mp3";
         },
         "corviso: importMP3: lame decoding of mp3 failed"},
        {"missing file", [](const std::string& d) { return d + "/missing.wav"; }, "No such file or directory"},
        {"float WAV holding NaN", [](const std::string& d) { return floatWavWith(d + "/nan.wav", NAN); },
         "import: soundfile error: sample 1000 is not a finite number"},
        {"float WAV holding infinity", [](const std::string& d) { return floatWavWith(d + "/inf.wav", INFINITY); },
         "import: soundfile error: sample 1000 is not a finite number"},
    };
    return cases;
}

// No result file for the input's basename may exist after a failed run.
void expectNoResults(const std::string& outdir, const std::string& base) {
    for (const char* ext : {".txt", ".sco", ".pcp", ".beat.txt"})
        EXPECT_FALSE(fileExists(outdir + "/" + base + ext)) << base << ext;
}

std::string baseOf(const std::string& path) {
    std::string b = path.substr(path.rfind('/') + 1);
    return b.substr(0, b.rfind('.'));
}

}  // namespace

TEST(RobustnessSound, AnalyzerFailsCleanlyOnBadInput) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    // --accurate reads the file a chunk at a time while it analyses; the default engine loads it first.
    for (const FailureCase& c : failureCases()) {
        for (const bool accurate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (accurate ? " --accurate" : ""));
            TempDir dir;
            const std::string input = c.make(dir.path);
            mkdir((dir.path + "/out").c_str(), 0777);
            std::vector<std::string> argv = {bin("corviso"), "-v", "7", input, dir.path + "/out/"};
            if (accurate) argv.insert(argv.begin() + 1, "--accurate");
            RunResult r = runProgram(argv);
            EXPECT_FALSE(r.signaled) << r.err;
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            expectNoResults(dir.path + "/out", baseOf(input));
        }
    }
}

TEST(RobustnessSound, TrainerFailsCleanlyOnBadInput) {
    if (!haveProgram("corviso_train")) GTEST_SKIP() << "corviso_train not built";
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = c.make(dir.path);
        writeFile(dir.path + "/labels.txt", kProgression);
        RunResult r = runProgram({bin("corviso_train"), dir.path + "/labels.txt", input});
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// lame missing from PATH: an MP3 that would decode fails with the decoder message.
TEST(RobustnessSound, LameMissingFromPath) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    TempDir dir;
    const std::string mp3 = dir.path + "/song.mp3";
    RunResult enc = runProgram({"/usr/bin/lame", "--quiet", renderSong(dir.path + "/song.wav", 44100, 1), mp3});
    if (enc.status != 0 || !fileExists(mp3)) GTEST_SKIP() << "lame cannot encode here";

    std::vector<std::vector<std::string>> runs = {{bin("corviso"), mp3, dir.path + "/"}};
    if (haveProgram("corviso_train")) runs.push_back({bin("corviso_train"), dir.path + "/song.txt", mp3});
    writeFile(dir.path + "/song.txt", kProgression);
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv[0]);
        RunResult r = runProgram(argv, "", "", "PATH=/nonexistent");
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("corviso: importMP3: lame decoding of mp3 failed"), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(mp3 + ".wav"));
    }
    // With lame on the PATH the same file decodes and is analysed.
    RunResult ok = runProgram({bin("corviso"), mp3, dir.path + "/"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    expectWellFormedLabels(readFile(dir.path + "/song.txt"), 5.0);
}

// A decoder that reports success after writing half the song (a full disk under lame, a broken
// stand-in): the run fails with the cut-off named, and no partial NAME.mp3.wav stays beside the MP3.
TEST(RobustnessSound, CutOffMp3DecodeFailsTheRun) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    TempDir dir;
    const std::string mp3 = dir.path + "/song.mp3";
    RunResult enc = runProgram({"/usr/bin/lame", "--quiet", renderSong(dir.path + "/song.wav", 44100, 1), mp3});
    if (enc.status != 0 || !fileExists(mp3)) GTEST_SKIP() << "lame cannot encode here";
    unlink((dir.path + "/song.wav").c_str());
    mkdir((dir.path + "/bin").c_str(), 0777);
    writeFile(dir.path + "/bin/lame", "#!/bin/sh\n/usr/bin/lame \"$@\" || exit 1\n"
                                      "size=$(stat -c %s \"$3\")\ntruncate -s $((size / 2)) \"$3\"\n");
    chmod((dir.path + "/bin/lame").c_str(), 0755);
    mkdir((dir.path + "/out").c_str(), 0777);
    RunResult r = runProgram({bin("corviso"), mp3, dir.path + "/out/"}, "", "", "PATH=" + dir.path + "/bin:/usr/bin:/bin");
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("corviso: importMP3: lame decoding of mp3 failed: the decoder wrote "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corviso: stopped: sound-decode\n"), std::string::npos) << r.err;
    EXPECT_EQ(runProgram({"/bin/ls", "-A", dir.path}).out, "bin\nout\nsong.mp3\n");
    EXPECT_EQ(runProgram({"/bin/ls", "-A", dir.path + "/out"}).out, "");
}

// Sample rates and channel counts the renderer can write: the analysis runs and yields a
// well-formed label file; a song mixed down from six identical channels gives exactly the
// result of the mono song. At 8000 Hz a 100 ms block is shorter than the 1024-sample window, so
// no block could be analysed: refused with a message, unless the window is made smaller.
TEST(RobustnessSound, UnusualRatesAndChannels) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    struct Case {
        int rate, channels;
        std::vector<std::string> options;
    };
    const Case cases[] = {{8000, 1, {"-w", "512"}}, {96000, 1, {}}, {44100, 1, {}}, {44100, 6, {}}};
    std::vector<std::string> results;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        TempDir dir;
        const std::string wav = renderSong(dir.path + "/s.wav", c.rate, c.channels);
        std::vector<std::string> argv = {bin("corviso"), "-o"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {wav, dir.path + "/"});
        RunResult r = runProgram(argv);
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string labels = readFile(dir.path + "/s.txt");
        expectWellFormedLabels(labels, 5.0);
        results.push_back(labels);
    }
    EXPECT_EQ(results[2], results[3]) << "six identical channels must analyse like one";
}

TEST(RobustnessSound, BlocksShorterThanTheWindowAreRefused) {
    TempDir dir;
    const std::string wav = renderSong(dir.path + "/s.wav", 8000, 1);
    writeFile(dir.path + "/l.txt", kProgression);
    std::vector<std::vector<std::string>> runs;
    // The automatic window fits 100 ms blocks at 8 kHz (512 samples); a window given with -w does not.
    if (haveProgram("corviso")) runs.push_back({bin("corviso"), "-w", "1024", wav, dir.path + "/"});
    if (haveProgram("corviso_train")) runs.push_back({bin("corviso_train"), "-w", "1024", dir.path + "/l.txt", wav});
    if (runs.empty()) GTEST_SKIP() << "programs not built";
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv[0]);
        RunResult r = runProgram(argv);
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("PCPTrack: blocks of 100 ms hold 800 samples at 8000 Hz, fewer than the analysis "
                             "window of 1024 samples"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fileExists(dir.path + "/s.txt"));
    }
    // The interactive menu and the trainer take the analyzer's automatic window: the song is analysed.
    if (haveProgram("corviso")) {
        RunResult r = runProgram({bin("corviso")}, "", wav + "\nchord\n0\n1\nq\n");
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Chord[0] = "), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("no block could be analysed"), std::string::npos) << r.err;
    }
    if (haveProgram("corviso_train")) {
        RunResult r = runProgram({bin("corviso_train"), dir.path + "/l.txt", wav});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("no block could be analysed"), std::string::npos) << r.err;
    }
    // Longer blocks make the same song analysable.
    if (haveProgram("corviso")) {
        RunResult r = runProgram({bin("corviso"), "-b", "200", wav, dir.path + "/"});
        EXPECT_EQ(r.status, 0) << r.err;
        expectWellFormedLabels(readFile(dir.path + "/s.txt"), 5.0);
    }
}

// A header promising more frames than the file holds, and a WAV without frames: either the
// loader's message and a failure status, or a complete run; never a signal.
TEST(RobustnessSound, TruncatedAndEmptyWav) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    for (bool truncated : {true, false}) {
        for (bool optimize : {false, true}) {
            SCOPED_TRACE(std::string(truncated ? "truncated" : "zero frames") + (optimize ? " -o" : ""));
            TempDir dir;
            const std::string wav = truncated ? truncatedWav(dir.path + "/s.wav") : zeroFrameWav(dir.path + "/s.wav");
            std::vector<std::string> argv = {bin("corviso"), "-v", "7", wav, dir.path + "/"};
            if (optimize) argv.insert(argv.begin() + 1, "-o");
            RunResult r = runProgram(argv);
            EXPECT_FALSE(r.signaled) << r.err;
            if (r.status != 0) {
                EXPECT_NE(r.err.find("File contains "), std::string::npos) << r.err;
                expectNoResults(dir.path, "s");
            } else {
                const std::string labels = readFile(dir.path + "/s.txt");
                EXPECT_EQ(labels.rfind("0\t-1\n", 0), 0u) << labels;
                EXPECT_TRUE(fileExists(dir.path + "/s.pcp"));
            }
        }
    }
    if (haveProgram("corviso_train")) {
        TempDir dir;
        writeFile(dir.path + "/l.txt", kProgression);
        RunResult r = runProgram({bin("corviso_train"), dir.path + "/l.txt", zeroFrameWav(dir.path + "/z.wav")});
        EXPECT_FALSE(r.signaled) << r.err;
    }
}

// Directory mode stops at a file that cannot be read and writes no log that looks like a
// finished run.
TEST(RobustnessSound, DirectoryRunSkipsBadFileAndLogsIt) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    TempDir dir;
    mkdir((dir.path + "/songs").c_str(), 0777);
    mkdir((dir.path + "/out").c_str(), 0777);
    writeFile(dir.path + "/songs/bad.wav", randomBytes(3000, 9));
    RunResult r = runProgram({bin("corviso"), dir.path + "/songs", dir.path + "/out"});
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("import: soundfile error: "), std::string::npos) << r.err;
    EXPECT_NE(readFile(dir.path + "/out/log.log").find("failed\t" + dir.path + "/songs/bad.wav\tsound-format\n"),
              std::string::npos);
}

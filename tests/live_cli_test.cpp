// corviso --live as a user runs it: a rendered song streamed on standard input in real time by a small
// feeder, a sound file played through, the end of input and Ctrl-C, and what goes wrong on the way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Four chords of 1.5 s, then silence: the song the live tests hear.
const char* kSong = "0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj\n6\tN\n6,5\n";
// The same twice: long enough for a key (the engine names one after 8 s of sound).
const char* kLongSong = "0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj\n6\tCMaj\n7,5\tAMin\n9\tFMaj\n10,5\tGMaj\n12\tN\n12,5\n";

std::string renderSong(const TempDir& dir, const char* labels = kSong) {
    const std::string wav = dir.path + "/song.wav";
    std::string err;
    if (!render::renderLabelText(labels, wav, render::Options(), &err)) ADD_FAILURE() << err;
    return wav;
}

std::string s16le(const std::string& wav) {
    Sounddata sd(wav);
    std::string bytes;
    for (long i = 0; i < sd.frames(); ++i) {
        const int v = static_cast<int>(std::lround(std::max(-1.0f, std::min(1.0f, sd.srcbuffer()[i])) * 32767.0f));
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return bytes;
}

struct Line {
    double wall;  // seconds after the feeder started
    std::string text;
};

// corviso with pipes on standard input and output: the feeder writes `bytes` in 20 ms pieces at
// `bytesPerSecond` (paced on the clock), then closes standard input, or sends `signal` after `stopAfter`
// bytes and keeps the pipe open. The lines are kept with the time each arrived.
struct LiveRun {
    std::vector<Line> lines;
    int status = -1;
    bool signaled = false;
    std::string err;
};

LiveRun runLive(const std::vector<std::string>& argv, const std::string& bytes, double bytesPerSecond,
                size_t stopAfter = std::string::npos, int signal = 0) {
    LiveRun run;
    int in[2], out[2];
    char errName[] = "/tmp/corviso_err_XXXXXX";
    const int errFd = mkstemp(errName);
    if (pipe(in) != 0 || pipe(out) != 0 || errFd < 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(errFd, 2);
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        const size_t piece = std::max<size_t>(2, static_cast<size_t>(bytesPerSecond / 50) / 2 * 2);
        size_t at = 0;
        while (at < bytes.size() && at < stopAfter) {
            const size_t n = std::min({piece, bytes.size() - at, stopAfter - at});
            if (write(in[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
            if (bytesPerSecond > 0)
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<long>(1e6 * at / bytesPerSecond)));
        }
        if (signal) {
            kill(pid, signal);
            std::this_thread::sleep_for(std::chrono::seconds(3));  // the program must not wait for more input
        }
        close(in[1]);
    });
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        pending.append(buf, n);
        std::string::size_type nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            run.lines.push_back({wall, pending.substr(0, nl)});
            pending.erase(0, nl + 1);
        }
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (signal) {
        EXPECT_LT(ended, static_cast<double>(stopAfter) / bytesPerSecond + 2.5) << "did not end on the signal";
    }
    feeder.join();
    run.signaled = WIFSIGNALED(st);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    close(errFd);
    run.err = readFile(errName);
    unlink(errName);
    return run;
}

struct Chord {
    double time;
    std::string name;
};

std::vector<Chord> chordLines(const std::vector<Line>& lines) {
    std::vector<Chord> out;
    for (const Line& l : lines) {
        const std::string::size_type tab = l.text.find('\t');
        if (tab == std::string::npos) continue;
        out.push_back({std::stod(l.text.substr(0, tab)), l.text.substr(tab + 1)});
    }
    return out;
}

// The chord changes of the offline accurate engine: its Harte .lab as "time name" pairs of readable names.
std::vector<Chord> offlineChords(const TempDir& dir, const std::string& wav) {
    const RunResult r = runProgram({bin("corviso"), "--accurate", "-k", "--format", "csv", wav, dir.path + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Chord> out;
    std::istringstream csv(readFile(dir.path + "/song.csv"));
    std::string line;
    std::getline(csv, line);  // header
    while (std::getline(csv, line)) {
        std::istringstream fields(line);
        std::string start, end, label;
        std::getline(fields, start, ',');
        std::getline(fields, end, ',');
        std::getline(fields, label, ',');
        out.push_back({std::stod(start), label});
    }
    return out;
}

// Every offline chord (but N) is reported live with its name, starting within `slack` seconds of it, in
// the same order.
void expectSameChords(const std::vector<Chord>& live, const std::vector<Chord>& offline, double slack) {
    std::vector<Chord> a, b;
    for (const Chord& c : live)
        if (c.name != "N") a.push_back(c);
    for (const Chord& c : offline)
        if (c.name != "N") b.push_back(c);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name) << i;
        EXPECT_NEAR(a[i].time, b[i].time, slack) << a[i].name;
    }
}

}  // namespace

TEST(LiveCli, StandardInputFedInRealTimeGivesTheOfflineChordsAsTheySound) {
    TempDir dir;
    const std::string wav = renderSong(dir);
    const std::string bytes = s16le(wav);
    const LiveRun run = runLive({bin("corviso"), "--live", "-", dir.path + "/", "--rate", "44100"}, bytes, 88200.0);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Chord> live = chordLines(run.lines);
    expectSameChords(live, offlineChords(dir, wav), 0.25);
    // Lines come while the song plays, not at its end: every chord of the song before the last one is
    // printed before the feeder has sent the last chord's samples.
    ASSERT_GE(run.lines.size(), 4u);
    int early = 0;
    for (const Line& l : run.lines) early += l.wall < 4.5 && l.text.find("\tN") == std::string::npos;
    EXPECT_GE(early, 2);
    // The end of input writes the labels of everything heard.
    const std::string txt = readFile(dir.path + "/live.txt"), lab = readFile(dir.path + "/live.lab");
    EXPECT_EQ(txt.substr(0, 5), "0\t-1\n");  // too short for a key
    EXPECT_NE(txt.find("\tAMin\n"), std::string::npos);
    EXPECT_NE(lab.find("A:min"), std::string::npos);
    EXPECT_EQ(lab.back(), '\n');
}

TEST(LiveCli, CtrlCEndsCleanlyWithTheLabelsOfWhatWasHeard) {
    TempDir dir;
    const std::string bytes = s16le(renderSong(dir));
    // Half the song, then SIGINT while the pipe stays open.
    const LiveRun run = runLive({bin("corviso"), "--live", "-", dir.path + "/", "--format", "json"}, bytes, 88200.0,
                                bytes.size() / 2 / 2 * 2, SIGINT);
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    // Ctrl-C ends the input: what was sent and read by then (at most the 3.25 s sent) is decided.
    const std::string end = "{\"type\":\"end\",\"seconds\":";
    ASSERT_EQ(run.lines.back().text.substr(0, end.size()), end);
    const double heard = std::stod(run.lines.back().text.substr(end.size()));
    EXPECT_LE(heard, 3.25);
    EXPECT_GT(heard, 2.5);
    bool am = false;
    for (const Line& l : run.lines) am = am || l.text.find("\"chord\":\"Am\"") != std::string::npos;
    EXPECT_TRUE(am);
    const std::string lab = readFile(dir.path + "/live.lab");
    EXPECT_NE(lab.find("A:min"), std::string::npos);
    EXPECT_EQ(lab.find("G:maj"), std::string::npos);
    for (const char* name : {"live.txt", "live.lab"}) EXPECT_TRUE(fileExists(dir.path + "/" + name));
}

TEST(LiveCli, ASoundFilePlayedThroughAsFastAsItReads) {
    TempDir dir;
    const std::string wav = renderSong(dir, kLongSong);
    const RunResult r = runProgram({bin("corviso"), "--live", wav, dir.path + "/", "--pace", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Line> lines;
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) lines.push_back({0.0, line});
    expectSameChords(chordLines(lines), offlineChords(dir, wav), 0.25);
    EXPECT_NE(r.err.find("key C major"), std::string::npos);
    EXPECT_EQ(readFile(dir.path + "/song.txt").substr(0, 7), "0\tCdur\n");
    EXPECT_TRUE(fileExists(dir.path + "/song.lab"));
}

TEST(LiveCli, BadInputGetsAClearMessageAndAStatus) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;  // on standard error
    };
    std::string garbage(44100 * 4, '\0');
    std::mt19937 rng(9);
    for (char& c : garbage) c = static_cast<char>(rng());
    // This machine may or may not have a sound card: without one, the listing says so and live mode from the
    // capture device stops with status 1.
    const RunResult list = runProgram({bin("corviso"), "--list-devices"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    const bool none = list.out.find("no sound capture device") != std::string::npos;
    EXPECT_TRUE(none || list.out.find(" channels\t") != std::string::npos) << list.out;
    std::vector<Case> cases = {
        {{"--live", "-", "--rate", "100"}, "", 1, "invalid sample rate"},
        {{"--live", "-", "--channels", "0"}, "", 1, "invalid number of channels"},
        {{"--live", "-", "--sample-format", "s24"}, "", 1, "unknown sample format 's24'"},
        {{"--live", "-", "--format", "lab"}, "", 1, "live mode prints text or json"},
        {{"--live", "-", "--jobs", "2"}, "", 1, "live mode does not take --jobs"},
        {{"--live", "a", "b", "c"}, "", 1, "unexpected argument 'c'"},
        {{"--live", dir.path + "/missing.wav"}, "", 2, "cannot read the sound file"},
        {{"--live", "-", "--lag", "x"}, "", 1, "invalid lag"},
        {{"--live", "-", dir.path + "/missing-folder/"}, "", 2, "cannot write " + dir.path + "/missing-folder/live.txt"},
        // Garbage and an odd byte at the end are sound too: the run ends cleanly.
        {{"--live", "-", "--sample-format", "f32", "--channels", "2"}, garbage + "x", 0, ""},
        {{"--live", "-"}, "", 0, ""},
    };
    if (none) cases.push_back({{"--live", "mic"}, "", 1, "no sound capture device found"});
    for (const Case& c : cases) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(argv, "", c.input);
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

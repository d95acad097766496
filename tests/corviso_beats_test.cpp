// End to end: corviso with beat-synchronous blocks, from its own detectors (-b 2, -b 3), from the
// Java beat tracker (-b 1) and from a directory of beat files. Runs in the source root; the analyzer
// takes lib-src/beatroot/beatroot-0.5.3.jar when the working folder holds it, else the jar beside itself.
#include <gtest/gtest.h>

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

// Strummed chords at 120 BPM: every 0.5 s the notes start again with a short noise click and
// decay; C major for the first four seconds, A minor for the next four.
std::vector<float> strummedSong() {
    const double cmaj[] = {130.81, 261.63, 329.63, 392.00};
    const double amin[] = {110.00, 220.00, 261.63, 329.63};
    std::vector<float> s(8 * kRate, 0.0f);
    uint32_t noise = 99;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double since = std::fmod(t, 0.5);
        const double* notes = t < 4.0 ? cmaj : amin;
        double v = 0;
        for (int n = 0; n < 4; ++n) v += 0.08 * std::sin(2 * M_PI * notes[n] * t);
        v *= std::exp(-since / 0.12);
        if (since < 0.01) {
            noise = noise * 1664525u + 1013904223u;
            v += 0.5 * std::exp(-since / 0.002) * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        }
        s[i] = static_cast<float>(v);
    }
    return s;
}

// The java launcher from PATH, or "" when there is none.
std::string findJava() { return findOnPath("java"); }

#define SKIP_WITHOUT_CORVISO() \
    if (!fileExists(bin("corviso"))) GTEST_SKIP() << "corviso not built"

RunResult runCorviso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin("corviso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, source(""));
}

std::vector<double> times(const std::string& file) {
    std::vector<double> t;
    for (const auto& l : readinLabelfile(file.c_str())) t.push_back(l.sec);
    return t;
}

bool contains(const std::vector<double>& list, double t) {
    for (double x : list)
        if (std::fabs(x - t) < 0.0015) return true;
    return false;
}

// A label file of the analyzer whose blocks came from the given beat times: the line "0\t-1",
// then chord lines whose times are block starts, that is 0 or beat times.
void checkLabelFile(const std::string& labelFile, const std::vector<double>& beats) {
    const std::string text = readFile(labelFile);
    ASSERT_EQ(text.rfind("0\t-1\n", 0), 0u) << text;
    std::stringstream lines(text.substr(5));
    std::string line;
    int chords = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("([0-9]+),([0-9]{3})\t[A-G][#b]?(Maj|Min)7?"))) << line;
        const double t = std::stod(m[1].str() + "." + m[2].str());
        EXPECT_TRUE(t == 0.0 || contains(beats, t)) << "chord at " << t << " s does not start on a beat";
        ++chords;
    }
    EXPECT_GE(chords, 1);
}

// Beats of the strummed song: every beat on a strum (within one 2048-sample window before it).
void checkBeatFile(const std::string& beatFile, int minBeats) {
    const std::string text = readFile(beatFile);
    std::stringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+(,[0-9]+)?\t1"))) << line;
        ++count;
    }
    EXPECT_GE(count, minBeats) << text;
    const std::vector<double> beats = times(beatFile);
    for (double b : beats) {
        if (b == 0.0) continue;
        const double strum = std::round(b / 0.5) * 0.5;
        EXPECT_LT(std::fabs(b - strum), 0.05) << "beat at " << b << " s is not on a strum";
    }
}

}  // namespace

TEST(CorvisoBeats, OwnDetectorsWriteABeatFileAndCutTheSongAtItsBeats) {
    SKIP_WITHOUT_CORVISO();
    TempDir dir;
    ASSERT_TRUE(render::writeWav(dir.path + "/song.wav", strummedSong(), kRate, 1));
    struct Case {
        const char* mode;
        int minBeats;
    } cases[] = {{"2", 3}, {"3", 10}, {"-5", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-b ") + c.mode);
        const std::string out = dir.path + "/out" + c.mode;
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const RunResult r = runCorviso({"-b", c.mode, dir.path + "/song.wav", out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Detecting Beats...\n"), std::string::npos);
        EXPECT_EQ(r.out.find("using beatroot"), std::string::npos);
        EXPECT_EQ(r.out.find("history buffer has size: 1344.") != std::string::npos, std::string(c.mode) == "2");
        checkBeatFile(out + "/song.beat.txt", c.minBeats);
        checkLabelFile(out + "/song.txt", times(out + "/song.beat.txt"));
        EXPECT_NE(r.out.find("beat\t100\n"), std::string::npos) << "summary names the fixed block length";
    }
}

TEST(CorvisoBeats, JavaBeatTrackerFindsTheStrums) {
    SKIP_WITHOUT_CORVISO();
    if (findJava().empty()) GTEST_SKIP() << "no java runtime on PATH";
    if (!fileExists(builtJar())) GTEST_SKIP() << "beat tracker jar not built";
    TempDir dir;
    ASSERT_TRUE(render::writeWav(dir.path + "/song.wav", strummedSong(), kRate, 1));
    const RunResult r = runCorviso({"-b", "1", "-v", "7", dir.path + "/song.wav", dir.path + "/"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Detecting Beats...\n\t using beatroot\n"), std::string::npos) << r.out;
    checkBeatFile(dir.path + "/song.beat.txt", 12);
    checkLabelFile(dir.path + "/song.txt", times(dir.path + "/song.beat.txt"));
    EXPECT_TRUE(fileExists(dir.path + "/song.sco"));
    EXPECT_TRUE(fileExists(dir.path + "/song.pcp"));
}

TEST(CorvisoBeats, DirectoryRunTakesEachSongsBeatsFromTheBeatDirectory) {
    SKIP_WITHOUT_CORVISO();
    // Hand-made beats with blocks far shorter and longer than 100 ms, one shorter than the
    // analysis window (20 ms), and a first beat after 0 (the track inserts 0).
    TempDir dir;
    const std::string songs = dir.path + "/songs", beats = dir.path + "/beats", out = dir.path + "/out";
    for (const auto& d : {songs, beats, out}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(render::writeWav(songs + "/a.wav", strummedSong(), kRate, 1));
    ASSERT_TRUE(render::renderLabelText("0\tFMaj\n1,5\tGMaj\n3\tN\n", songs + "/b.wav", render::Options()));
    writeFile(beats + "/a.txt", "0,25\t1\n0,27\t1\n0,5\t1\n1,75\t1\n3,9\t1\n4,0\t1\n7,5\t1\n");
    writeFile(beats + "/b.txt", "0\tx\n0,06\tx\n1,5\tx\n1,61\tx\n2,9\tx\n");

    const RunResult r = runCorviso({"-b", beats, "-v", "7", songs, out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("first time was 250. inserted 0 at the beginning.\n"), std::string::npos) << r.out;
    for (const std::string name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const std::vector<double> beatTimes = times(beats + "/" + name + ".txt");
        checkLabelFile(out + "/" + name + ".txt", beatTimes);
        // The PCP dump has one block per beat interval, each headed by its beat time.
        const std::string pcp = readFile(out + "/" + name + ".pcp");
        std::stringstream pcpLines(pcp);
        std::string line;
        size_t blocks = 0;
        while (std::getline(pcpLines, line))
            blocks += std::regex_match(line, std::regex("-{18} [0-9.]+ sec -{18}"));
        EXPECT_EQ(blocks, beatTimes.size() - 1);
        // The score plays every block but the last, three notes each.
        const std::string sco = readFile(out + "/" + name + ".sco");
        size_t notes = 0;
        for (size_t p = sco.find("\ni1\t"); p != std::string::npos; p = sco.find("\ni1\t", p + 1)) ++notes;
        EXPECT_EQ(notes, 3 * (beatTimes.size() - 2)) << sco;
        EXPECT_EQ(sco.substr(sco.size() - 3), "\ne\n");
    }
    const std::string log = readFile(out + "/log.log");
    EXPECT_NE(log.find("beatfile\t" + beats + "/"), std::string::npos) << log;
}

TEST(CorvisoBeats, TrackerThatCannotRunEndsTheRunWithAFailure) {
    SKIP_WITHOUT_CORVISO();
    TempDir dir;
    const std::string song = dir.path + "/song.wav";
    ASSERT_TRUE(render::writeWav(song, strummedSong(), kRate, 1));

    // No java on the path: the command is reported and the program ends at once. The jar below the
    // working folder is named as it stands, relative; without one, the jar beside the program.
    const std::string project = dir.path + "/project";
    for (const std::string& d : {project, project + "/lib-src", project + "/lib-src/beatroot"})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    writeFile(project + "/lib-src/beatroot/beatroot-0.5.3.jar", "");
    char* built = realpath(builtJar().c_str(), nullptr);
    const std::string besideProgram = built ? built : "";
    free(built);
    struct Case {
        std::string cwd, jar;
    } cases[] = {{project, "lib-src/beatroot/beatroot-0.5.3.jar"}, {dir.path, besideProgram}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        if (c.jar.empty()) continue;  // no jar built
        RunResult r = runProgram({bin("corviso"), "-b", "1", song, dir.path + "/"}, c.cwd, "", "PATH=/nonexistent");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        EXPECT_NE(r.err.find("Corviso: Failed to execute beatcommand:\njava -jar " + c.jar + " -b -o " + dir.path +
                             "//song.beat.txt " + song + "\n"),
                  std::string::npos)
            << r.err;
    }

    // Java runs, but there is no jar (a copy of the program in a folder without one, run in another
    // working folder): no beat file is written, and reading it fails cleanly.
    if (findJava().empty()) return;
    const std::string lone = dir.path + "/bin/corviso";
    ASSERT_EQ(mkdir((dir.path + "/bin").c_str(), 0755), 0);
    writeFile(lone, readFile(bin("corviso")));
    ASSERT_EQ(chmod(lone.c_str(), 0755), 0);
    RunResult r = runProgram({lone, "-b", "1", song, dir.path + "/"}, dir.path);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("File not found " + dir.path + "//song.beat.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.path + "/song.txt"));

    // A beat file left by an earlier run is not taken for the tracker's result.
    writeFile(dir.path + "/song.beat.txt", "0\t1\n0,5\t1\n");
    r = runProgram({lone, "-b", "1", song, dir.path + "/"}, dir.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("File not found " + dir.path + "//song.beat.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.path + "/song.txt"));
}

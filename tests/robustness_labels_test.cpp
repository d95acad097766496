// Label and beat files with mistakes, end to end through the programs that read them: the
// analyzer's beat file (-b FILE), the evaluator and the trainer. Every case ends with a clear
// message and a failure status, or with a correct result; never with a signal or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const char* kSong = "0\tCMaj\n1\tGMaj\n2\tAMin\n3\tFMaj\n4\tN\n";  // the 4-second test song

bool haveProgram(const std::string& name) { return fileExists(bin(name)); }

std::string lines(int n, double step, const char* sep = "\t") {
    std::ostringstream s;
    const char* chords[] = {"CMaj", "GMaj", "AMin", "FMaj"};
    for (int i = 0; i < n; ++i) s << i * step << sep << chords[i % 4] << "\n";
    return s.str();
}

struct LabelCase {
    const char* name;
    std::string text;
};

// The faulty files. Each is a usable beat file and chord label file apart from its fault.
const std::vector<LabelCase>& cases() {
    static const std::vector<LabelCase> c = {
        {"decreasing times", "0\tCMaj\n2\tGMaj\n1\tAMin\n3\tFMaj\n4\tN\n"},
        {"times beyond the song", "0\tCMaj\n2\tGMaj\n30\tAMin\n600\tN\n"},
        {"only comments", "# made by hand\n#0\tCMaj\n"},
        {"CRLF line ends", "0\tCMaj\r\n1\tGMaj\r\n2\tAMin\r\n3\tFMaj\r\n4\tN\r\n"},
        {"very long line", "0\tCMaj\n1\t" + std::string(1 << 20, 'x') + "\n2\tAMin\n4\tN\n"},
        {"non-ASCII text", "0\tC\xe2\x99\xaf" "Maj\n1\t\xc3\x84Min \xf0\x9f\x8e\xb5\n2\t\xff\xfe\x80\n4\tN\n"},
        {"100000 lines", lines(100000, 0.001)},
    };
    return c;
}

struct Song {
    TempDir dir;
    std::string wav, labels;
    Song() {
        wav = dir.path + "/song.wav";
        labels = dir.path + "/song.txt";
        writeFile(labels, kSong);
        render::Options opt;
        std::string error;
        EXPECT_TRUE(render::renderLabelText(kSong, wav, opt, &error)) << error;
    }
};

Song& song() {
    static Song s;
    return s;
}

// A label file of the analyzer: key line, then chord lines with ascending times in the song.
void expectWellFormedLabels(const std::string& text, double songSeconds) {
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "empty label file";
    double last = -1;
    while (std::getline(in, line)) {
        std::string t = line.substr(0, line.find('\t'));
        for (char& ch : t)
            if (ch == ',') ch = '.';
        const double sec = std::stod(t);
        EXPECT_GT(sec, last) << line;
        EXPECT_LE(sec, songSeconds) << line;
        last = sec;
    }
}

}  // namespace

TEST(RobustnessLabels, AnalyzerBeatFile) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    for (const LabelCase& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const std::string beats = out.path + "/beats.txt";
        writeFile(beats, c.text);
        RunResult r = runProgram({bin("corviso"), "-b", beats, song().wav, out.path + "/"});
        EXPECT_FALSE(r.signaled) << r.err;
        const std::string name(c.name);
        if (name == "only comments") {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("beatfile " + beats + " contains no timelabels"), std::string::npos) << r.err;
        } else if (name == "decreasing times") {
            // Blocks cannot run backwards: refused with a message, or (if accepted) no garbage.
            if (r.status != 0) {
                EXPECT_FALSE(r.err.empty());
            } else {
                expectWellFormedLabels(readFile(out.path + "/song.txt"), 4.0);
            }
        } else if (name == "100000 lines") {
            // Beats 1 ms apart: no block holds the analysis window, refused as fixed blocks that short are.
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("block size error"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            expectWellFormedLabels(readFile(out.path + "/song.txt"), 4.0);
        }
        if (r.status != 0) {
            EXPECT_FALSE(fileExists(out.path + "/song.txt"));
        }
    }
}

// CRLF beat files give the same blocks as LF ones.
TEST(RobustnessLabels, AnalyzerBeatFileCrlfEqualsLf) {
    if (!haveProgram("corviso")) GTEST_SKIP() << "corviso not built";
    TempDir out;
    writeFile(out.path + "/lf.txt", "0,5\t1\n1,0\t1\n1,5\t1\n2,0\t1\n2,5\t1\n3,0\t1\n");
    writeFile(out.path + "/crlf.txt", "0,5\t1\r\n1,0\t1\r\n1,5\t1\r\n2,0\t1\r\n2,5\t1\r\n3,0\t1\r\n");
    // The song's base name starts with "/": the outputs go to the folders a/ and b/.
    mkdir((out.path + "/a").c_str(), 0777);
    mkdir((out.path + "/b").c_str(), 0777);
    RunResult a = runProgram({bin("corviso"), "-v", "5", "-b", out.path + "/lf.txt", song().wav, out.path + "/a"});
    RunResult b = runProgram({bin("corviso"), "-v", "5", "-b", out.path + "/crlf.txt", song().wav, out.path + "/b"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(readFile(out.path + "/a/song.txt"), "");
    EXPECT_EQ(readFile(out.path + "/a/song.txt"), readFile(out.path + "/b/song.txt"));
    EXPECT_EQ(readFile(out.path + "/a/song.pcp"), readFile(out.path + "/b/song.pcp"));
}

TEST(RobustnessLabels, Evaluator) {
    if (!haveProgram("corviso_eval")) GTEST_SKIP() << "corviso_eval not built";
    for (const LabelCase& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.path + "/x.txt";
        writeFile(file, c.text);
        const std::string name(c.name);
        for (bool asFirst : {true, false}) {
            SCOPED_TRACE(asFirst ? "as first file" : "as second file");
            RunResult r = runProgram({bin("corviso_eval"), "-m", "0", asFirst ? file : song().labels,
                                      asFirst ? song().labels : file});
            EXPECT_FALSE(r.signaled) << r.err;
            if (name == "only comments") {
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find("fewer than two labels"), std::string::npos) << r.err;
            } else if (name == "decreasing times") {
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find("out of time order"), std::string::npos) << r.err;
                EXPECT_EQ(r.out.find("hits relative"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("hits relative: "), std::string::npos) << r.out;
            }
        }
    }
}

// Windows line ends leave a chord label's comparison unchanged; a list in the wrong order is
// skipped in directory mode while the other pairs are still scored.
TEST(RobustnessLabels, EvaluatorCrlfAndDirectoryWithUnorderedFile) {
    if (!haveProgram("corviso_eval")) GTEST_SKIP() << "corviso_eval not built";
    TempDir dir;
    writeFile(dir.path + "/crlf.txt", "0\tCMaj\r\n1\tGMaj7\r\n2\tAMin\r\n3\tFMaj\r\n4\tN\r\n");
    RunResult r = runProgram({bin("corviso_eval"), "-m", "0", dir.path + "/crlf.txt", song().labels});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hits relative: 100%"), std::string::npos) << r.out;

    for (const char* d : {"/a", "/b"}) mkdir((dir.path + d).c_str(), 0777);
    for (const char* d : {"/a/good.txt", "/b/good.txt", "/b/bad.txt"}) writeFile(dir.path + d, kSong);
    writeFile(dir.path + "/a/bad.txt", "0\tCMaj\n3\tGMaj\n1\tAMin\n4\tN\n");
    r = runProgram({bin("corviso_eval"), dir.path + "/a", dir.path + "/b", dir.path + "/res"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipping file bad.txt"), std::string::npos) << r.out;
    EXPECT_NE(readFile(dir.path + "/res/gesamt.txt").find("\t100\tgood.txt"), std::string::npos);
    EXPECT_FALSE(fileExists(dir.path + "/res/ce_bad.txt"));
}

// 100,000 labels on each side: the comparison walks them once and scores identical lists.
TEST(RobustnessLabels, EvaluatorLargeFilesComplete) {
    if (!haveProgram("corviso_eval")) GTEST_SKIP() << "corviso_eval not built";
    TempDir dir;
    writeFile(dir.path + "/a.txt", lines(100000, 0.1));
    writeFile(dir.path + "/b.txt", lines(100000, 0.1, " "));
    RunResult r = runProgram({bin("corviso_eval"), "-m", "2", dir.path + "/a.txt", dir.path + "/b.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("difference absolute: 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("hits relative: 100%"), std::string::npos);
}

TEST(RobustnessLabels, Trainer) {
    if (!haveProgram("corviso_train")) GTEST_SKIP() << "corviso_train not built";
    for (const LabelCase& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path + "/labels.txt", c.text);
        RunResult r = runProgram({bin("corviso_train"), dir.path + "/labels.txt", song().wav});
        EXPECT_FALSE(r.signaled) << r.err;
        // Labels that teach nothing (no label inside the song) stop the trainer with its reason.
        if (r.status != 0) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("nothing learned"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.out.find("Learn chords... "), std::string::npos) << r.out;
        if (std::string(c.name) == "only comments") {
            EXPECT_EQ(r.out.find("Maj"), std::string::npos) << r.out;
        }
        // As a beat file the same text either builds the blocks or fails with a message.
        r = runProgram({bin("corviso_train"), "-b", dir.path + "/labels.txt", song().labels, song().wav});
        EXPECT_FALSE(r.signaled) << r.err;
        if (r.status != 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

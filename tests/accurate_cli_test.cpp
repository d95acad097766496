// corviso --accurate end to end: the label files it writes with the options it combines with.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using testsupport::bin;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Drives the corviso binary as a child process and judges it by exit status, printed output and
// the files it leaves. Before each test the fixture renders kSong to song.wav in a temporary
// directory, and corviso() runs the program there, so relative names and output prefixes resolve
// inside it. Label files are read back through chordLines, reduced to their best chords by names
// and compared with kExpected, which has an entry for each line of kSong but the last, a bare end
// time.
const char* kSong = "0\tN\n1\tCMaj\n3\tAMin7\n5\tFMaj\n7\tGMaj7\n9\tN\n10\n";

struct Line {
    double time;
    std::string text;
};

// The lines of a label file after the key line, times read with their decimal comma.
std::vector<Line> chordLines(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // key line
    while (std::getline(in, line)) {
        const std::string::size_type tab = line.find('\t');
        std::string t = line.substr(0, tab);
        // In the C locale std::stod stops at a comma, so "1,250" would read as 1 without this
        // swap.
        for (char& ch : t)
            if (ch == ',') ch = '.';
        lines.push_back({std::stod(t), line.substr(tab + 1)});
    }
    return lines;
}

// Keeps the best chord alone: "CMaj/CMaj7 %% 80,1/9,2" gives "CMaj". With neither slash nor space,
// find_first_of returns npos and the whole text stays.
std::vector<std::string> names(const std::vector<Line>& lines) {
    std::vector<std::string> n;
    for (const Line& l : lines) n.push_back(l.text.substr(0, l.text.find_first_of("/ ")));
    return n;
}

const std::vector<std::string> kExpected = {"N", "CMaj", "AMin7", "FMaj", "GMaj7", "N"};

class AccurateCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so an unbuilt program doesn't
        // count as a failure.
        if (!fileExists(bin("corviso"))) GTEST_SKIP() << "corviso not built";
        render::Options opt;
        opt.channels = 2;
        std::string err;
        ASSERT_TRUE(render::renderLabelText(kSong, dir.path + "/song.wav", opt, &err)) << err;
    }
    RunResult corviso(std::vector<std::string> args) {
        args.insert(args.begin(), bin("corviso"));
        return runProgram(args, dir.path);
    }
    TempDir dir;
};

}  // namespace

TEST_F(AccurateCli, LabelFileWithAndWithoutKey) {
    // The last argument is a prefix put before the song's base name: "plain_" and song.wav give
    // plain_song.txt.
    RunResult r = corviso({"--accurate", "song.wav", "plain_"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plain = readFile(dir.path + "/plain_song.txt");
    EXPECT_EQ(plain.substr(0, 5), "0\t-1\n");
    const std::vector<Line> lines = chordLines(plain);
    // Must be fatal: equal lengths keep the index into starts below within its six entries.
    ASSERT_EQ(names(lines), kExpected) << plain;
    const double starts[] = {0, 1, 3, 5, 7, 9};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NEAR(lines[i].time, starts[i], 0.15) << plain;
    EXPECT_NE(plain.find("\n0,000\tN\n"), std::string::npos);  // three decimals, decimal comma
    EXPECT_NE(r.out.find("Creating Audacity labelfile plain_song.txt..."), std::string::npos);
    EXPECT_NE(r.out.find("files\tsong.wav\n"), std::string::npos);  // the run summary as usual

    r = corviso({"-k", "--accurate", "song.wav", "key_"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string keyed = readFile(dir.path + "/key_song.txt");
    EXPECT_EQ(keyed.substr(0, 7), "0\tCdur\n");
    // The offsets skip the key lines, seven characters with "Cdur" and five with "-1".
    EXPECT_EQ(keyed.substr(7), plain.substr(5));  // the same chords, spelt with sharps
    EXPECT_NE(r.out.find("Computed Key: Cdur\n"), std::string::npos);
}

TEST_F(AccurateCli, AlternativesAndProbabilities) {
    RunResult r = corviso({"--accurate", "-n", "3", "-p", "song.wav", "alt_"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Line> lines = chordLines(readFile(dir.path + "/alt_song.txt"));
    ASSERT_EQ(names(lines), kExpected);
    for (const Line& l : lines) {
        // "CMaj/CMaj7/AMin %% 80,123/15,000/1,250"
        const std::string::size_type sep = l.text.find(" %% ");
        ASSERT_NE(sep, std::string::npos) << l.text;
        const std::string chords = l.text.substr(0, sep), probs = l.text.substr(sep + 4);
        EXPECT_EQ(std::count(chords.begin(), chords.end(), '/'), 2) << l.text;
        EXPECT_EQ(std::count(probs.begin(), probs.end(), '/'), 2) << l.text;
        EXPECT_EQ(probs.find('.'), std::string::npos) << l.text;
        // Only the digits before the comma are parsed, so 40,9 counts as 40 and fails; the best
        // chord needs at least 41.
        EXPECT_GT(std::stod(probs.substr(0, probs.find(','))), 40.0) << l.text;
    }
}

TEST_F(AccurateCli, BeatFileAndFixedBlocks) {
    std::string beats;
    // Forty beats from 0.15 s to 9.9 s, deliberately off the whole seconds where the chords
    // change.
    for (int i = 0; i < 40; ++i) beats += std::to_string(0.15 + 0.25 * i) + "\n";
    writeFile(dir.path + "/beats.txt", beats);
    RunResult r = corviso({"--accurate", "-b", "beats.txt", "song.wav", "beat_"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Line> lines = chordLines(readFile(dir.path + "/beat_song.txt"));
    ASSERT_EQ(names(lines), kExpected);
    // Starts at 1 because the first segment begins at 0, which is no beat: (0 - 0.15) / 0.25 =
    // -0.6.
    for (size_t i = 1; i < lines.size(); ++i) {
        const double k = (lines[i].time - 0.15) / 0.25;
        EXPECT_NEAR(k, std::round(k), 1e-3) << lines[i].time;  // on a beat
    }

    // A number in place of a file name sets a block length in milliseconds, so starts must be
    // multiples of 0.6 s.
    r = corviso({"--accurate", "-b", "600", "song.wav", "block_"});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = chordLines(readFile(dir.path + "/block_song.txt"));
    ASSERT_EQ(lines.size(), kExpected.size());
    for (const Line& l : lines) EXPECT_NEAR(l.time / 0.6, std::round(l.time / 0.6), 1e-3) << l.time;

    r = corviso({"--accurate", "-b", "missing.txt", "song.wav", "x_"});
    EXPECT_NE(r.status, 0);
    // Tells an orderly exit with an error status from a death by signal.
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("File not found missing.txt"), std::string::npos);
}

TEST_F(AccurateCli, VerbosityBitsAndDirectoryMode) {
    // 6 is 2 + 4 with bit 1 clear: no label file is expected, only a message about the score file,
    // and a chroma file.
    RunResult r = corviso({"--accurate", "-v", "6", "song.wav", "v_"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists(dir.path + "/v_song.txt"));
    EXPECT_FALSE(fileExists(dir.path + "/v_song.sco"));
    EXPECT_NE(r.out.find("No CSound scorefile with --accurate"), std::string::npos);
    const std::string chroma = readFile(dir.path + "/v_song.pcp");
    ASSERT_FALSE(chroma.empty());
    std::istringstream first(chroma.substr(0, chroma.find('\n')));
    int fields = 0;
    for (std::string f; std::getline(first, f, '\t');) ++fields;
    EXPECT_EQ(fields, 25);  // time, 12 treble and 12 bass values

    ASSERT_EQ(system(("mkdir -p " + dir.path + "/songs " + dir.path + "/out").c_str()), 0);
    std::string err;
    ASSERT_TRUE(render::renderLabelText("0\tDMin\n2\n", dir.path + "/songs/a.wav", render::Options(), &err));
    ASSERT_TRUE(render::renderLabelText("0\tEMaj\n2\n", dir.path + "/songs/b.wav", render::Options(), &err));
    // Given a directory, the program names each output after its song; the prefix ends in a slash,
    // so a.wav becomes out/a.txt.
    r = corviso({"--accurate", "songs", "out/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(chordLines(readFile(dir.path + "/out/a.txt"))), (std::vector<std::string>{"DMin"}));
    EXPECT_EQ(names(chordLines(readFile(dir.path + "/out/b.txt"))), (std::vector<std::string>{"EMaj"}));
    EXPECT_TRUE(fileExists(dir.path + "/out/log.log"));
}

TEST_F(AccurateCli, UnknownLongOptionGivesHelp) {
    RunResult r = corviso({"--precise", "song.wav"});
    EXPECT_EQ(r.status, 1);
    // The help is expected on standard output, not on the error stream.
    EXPECT_NE(r.out.find("\t--accurate:\t"), std::string::npos);
}

TEST_F(AccurateCli, SampleRateTooLowFailsCleanly) {
    render::Options opt;
    opt.samplerate = 6000;
    std::string err;
    // The render itself has to succeed at 6000 Hz, so that the failure checked below comes from
    // corviso.
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\n", dir.path + "/low.wav", opt, &err)) << err;
    RunResult r = corviso({"--accurate", "low.wav", "low_"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("the accurate mode needs a sample rate of at least 8000 Hz"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.path + "/low_low.txt"));
}

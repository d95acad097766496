// PCP track: fixed blocks, blocks from a time file, the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Error.h"
#include "PCP.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// A sound of n frames at 44100 Hz: two tones, so every block has a non-trivial profile.
std::vector<float> tones(long n) {
    std::vector<float> s(n);
    for (long i = 0; i < n; ++i)
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * i / 44100) + 0.2 * std::sin(2 * M_PI * 329.6 * i / 44100));
    return s;
}

// Members are built in declaration order, so dir exists before the constructor body uses its path,
// and it is destroyed last, after sd. A Song must outlive the calls that use its files or sd.
struct Song {
    TempDir dir;
    std::vector<float> samples;
    std::unique_ptr<Sounddata> sd;
    explicit Song(long n) : samples(tones(n)) {
        const std::string path = dir.path + "/song.wav";
        // A constructor cannot use ASSERT_TRUE, which returns from the function on failure, so a
        // failed write is recorded here and the code goes on.
        EXPECT_TRUE(render::writeWav(path, samples, 44100, 1));
        // The sound is read back from the file, so block() and the tracks work on the same loaded
        // samples, not on the float values made by tones().
        sd.reset(new Sounddata(path));
    }
    // Profile of the loaded samples from..from+len, as a block of the track is computed.
    PCP block(long from, long len) const { return PCP(sd->srcbuffer() + from, len, 2048, 44100, 3, 0); }
    // Each call writes to the same times.txt, so a path returned earlier then leads to the newer
    // text.
    std::string timefile(const std::string& text) {
        const std::string path = dir.path + "/times.txt";
        writeFile(path, text);
        return path;
    }
};

// Equality is exact because both sides run the same analysis on the same samples. The text shows
// two decimals, so the loop also catches differences too small to appear there.
void expectSame(const PCP& a, const PCP& b) {
    EXPECT_EQ(a.tostring(), b.tostring());
    for (int c = 0; c < PCPLEN; ++c) {
        EXPECT_EQ(a.pcp[c], b.pcp[c]) << c;
        EXPECT_EQ(a.pcpCountPeaks[c], b.pcpCountPeaks[c]) << c;
    }
}

// Peak counts are checked too, because a block that was not analysed must leave both arrays at
// zero.
bool allZero(const PCP& p) {
    for (int c = 0; c < PCPLEN; ++c)
        if (p.pcp[c] != 0 || p.pcpCountPeaks[c] != 0) return false;
    return true;
}

// Builds a track from a time file, expecting the reader's Error of the given kind naming the file and
// printing nothing; returns its message.
std::string failingTrack(Song& song, const std::string& file, ErrorKind kind) {
    // ADD_FAILURE does not leave the function, so the capture started here is also ended when no
    // exception comes.
    testing::internal::CaptureStderr();
    std::string what;
    try {
        PCPTrack t(*song.sd, 3, file, 2048);
        ADD_FAILURE() << "no exception for " << file;
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e.path(), file);
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return what;
}

}  // namespace

// 100 ms at 44100 Hz are 4410 samples, so 44100 samples make exactly ten blocks with no rest.
// Block 3 starts at sample 13230.
TEST(PCPTrack, FixedBlocksOfOneSecond) {
    Song song(44100);
    const PCPTrack t(*song.sd, 3, 100, true, 2048);
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t.getblockSizeMs(), 100);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(t.startTime(i), 100.0f * i);
    expectSame(t.at(3), song.block(3 * 4410, 4410));
    EXPECT_FALSE(allZero(t.at(9)));
    EXPECT_THROW(t.at(10), std::out_of_range);
    EXPECT_THROW(t.startTime(-1), std::out_of_range);
    EXPECT_EQ(t.getPCPVec().size(), 10u);
}

// 45000 samples are ten blocks of 4410 and a rest of 900. The rest still counts as block 10 and
// has a start time, although its profile stays zero.
TEST(PCPTrack, ShortLastBlock) {
    Song song(45000);
    const PCPTrack t(*song.sd, 3, 100, true, 2048);
    ASSERT_EQ(t.size(), 11u);
    EXPECT_FLOAT_EQ(t.startTime(10), 1000.0f);
    EXPECT_TRUE(allZero(t.at(10)));  // 900 samples: shorter than the window

    // The same blocks given in samples.
    const PCPTrack s(*song.sd, 3, 4410, false, 2048);
    ASSERT_EQ(s.size(), 11u);
    // The size given in samples is reported in milliseconds: 4410 / 44.1 = 100.
    EXPECT_EQ(s.getblockSizeMs(), 100);
    expectSame(s.at(4), t.at(4));
}

TEST(PCPTrack, BlockShorterThanOneSampleIsRefused) {
    Song song(4410);
    // The reason travels in the exception; the module itself prints nothing.
    testing::internal::CaptureStderr();
    for (bool ms : {true, false}) {
        try {
            PCPTrack(*song.sd, 3, 0, ms, 2048);
            ADD_FAILURE() << "a block of 0 accepted";
        } catch (const BlockSizeError& e) {
            // what() holds just the general text; the length, unit and sample rate are in
            // reason().
            EXPECT_STREQ(e.what(), "block size error");
            EXPECT_EQ(e.reason(), std::string("PCPTrack: a block of 0 ") + (ms ? "ms" : "samples") +
                                      " at 44100 Hz is not a usable block length");
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PCPTrack, Dump) {
    Song song(8820);
    const PCPTrack t(*song.sd, 3, 100, true, 2048);
    std::istringstream is(t.tostring());
    std::vector<std::string> l;
    for (std::string s; std::getline(is, s);) l.push_back(s);
    // 8820 samples give two blocks of 20 lines each: a heading, 14 lines of bar graph, a blank,
    // three lines of table and a blank. The second heading is therefore at index 20.
    ASSERT_EQ(l.size(), 40u);
    EXPECT_EQ(l[0], "------------------ 0 sec ------------------");
    // The graph's first line is compared without its line break, since getline has removed it from
    // l[1].
    EXPECT_EQ(l[1], t.at(0).bargraph().substr(0, t.at(0).bargraph().find('\n')));
    EXPECT_EQ(l[15], "");
    EXPECT_EQ(l[16], "C\tC#\tD\tD#\tE\tF\tF#\tG\tG#\tA\tBb\tB");
    EXPECT_EQ(l[19], "");
    EXPECT_EQ(l[20], "------------------ 0.1 sec ------------------");
    EXPECT_EQ(PCPTrack().tostring(), "");
}

TEST(PCPTrack, TimeFileWithDecimalCommaAndLateStart) {
    Song song(2 * 44100);
    const std::string file = song.timefile("0,5\tx\n1,0\ty\n# comment\n5\n1,5\tz\n");
    testing::internal::CaptureStdout();
    const PCPTrack t(*song.sd, 3, file, 2048);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first time was 500. inserted 0 at the beginning.\n");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_FLOAT_EQ(t.startTime(0), 0.0f);
    EXPECT_FLOAT_EQ(t.startTime(1), 500.0f);
    EXPECT_FLOAT_EQ(t.startTime(2), 1000.0f);
    // Half a second is 22050 samples, so the blocks start at 0, 22050 and 44100. The sound after
    // 1.5 s belongs to no block.
    for (int i = 0; i < 3; ++i) expectSame(t.at(i), song.block(i * 22050L, 22050));
    EXPECT_EQ(t.getblockSizeMs(), 500);  // mean block length
}

TEST(PCPTrack, TimeFileEdgeCases) {
    Song song(44100);
    // Only a start time: no block, no message.
    testing::internal::CaptureStdout();
    PCPTrack t(*song.sd, 3, song.timefile("0.0\n"), 2048);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.size(), 0u);
    // With no blocks there is no mean to take, and the size is 0.
    EXPECT_EQ(t.getblockSizeMs(), 0);

    // Times past the end: the block reaching the end is cut there, nothing follows.
    t = PCPTrack(*song.sd, 3, song.timefile("0\n0.5\n5.0\n7.0\n"), 2048);
    // The song lasts 1 s, so the block from 0.5 to 5.0 s ends at sample 44100, and the one from
    // 5.0 to 7.0 s is dropped.
    ASSERT_EQ(t.size(), 2u);
    expectSame(t.at(1), song.block(22050, 22050));

    // Equal times give an empty block.
    t = PCPTrack(*song.sd, 3, song.timefile("0\t\n0.5\ta\n0.5\tb\n1\tc\n"), 2048);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(allZero(t.at(1)));
    // The empty block moves nothing: the next one still starts at 0.5 s.
    expectSame(t.at(2), song.block(22050, 22050));
}

TEST(PCPTrack, TimeFileErrors) {
    Song song(44100);
    std::string file = song.timefile("# nothing\n#\n\n");
    // Comments, a lone # and an empty line are skipped without error, so the failure is reported
    // for the file as a whole.
    EXPECT_EQ(failingTrack(song, file, ErrorKind::LabelFormat), "beatfile " + file + " contains no timelabels");

    file = song.timefile("0\tN\nx 1,5\n");
    EXPECT_EQ(failingTrack(song, file, ErrorKind::LabelFormat), "wrong format: .x 1,5.");

    file = song.timefile("0\n0,8\n0,4\n1\n");
    // Equal times are accepted, but a step back is not. The message prints the times with a
    // decimal point even though the file has commas.
    EXPECT_EQ(failingTrack(song, file, ErrorKind::LabelFormat),
              "beatfile " + file + ": time 0.4 s comes after 0.8 s; times must not decrease");

    file = song.dir.path + "/missing.txt";
    // A file that cannot be found has the kind Input, which separates it from a file with bad
    // contents.
    EXPECT_EQ(failingTrack(song, file, ErrorKind::Input), "File not found " + file);
}

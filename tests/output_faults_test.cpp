// Output files that open but cannot be written (a full disk, shown with /dev/full) are
// reported, never left looking complete, and end the analyzer's run with a failure status
// once the other outputs are done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Chordsequence.h"
#include "render.h"
#include "test_support.h"
#include "utilities.h"

using namespace corviso;

using namespace testsupport;

// The library's writers return the failure and print nothing; the programs print saveFailureText.
TEST(OutputFaults, SavestringReturnsAFailedWrite) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestring(std::string(100000, 'x'), "/dev/full"), WRITE_FAILED);
    TempDir dir;
    EXPECT_EQ(savestring("abc", dir.path + "/ok.txt"), 0);
    EXPECT_EQ(savestring("abc", dir.path + "/missing/x.txt"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(dir.path + "/ok.txt"), "abc");
    EXPECT_FALSE(fileExists(dir.path + "/missing/x.txt"));
}

TEST(OutputFaults, ScoreWriterReturnsAFailedWrite) {
    Chordsequence cs;
    std::string full = "/dev/full";
    testing::internal::CaptureStderr();
    EXPECT_EQ(cs.csound_sco(full), WRITE_FAILED);
    EXPECT_EQ(cs.autocomp_txt(full), WRITE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OutputFaults, AnalyzerFinishesOtherOutputsThenFails) {
    TempDir dir;
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tGMaj\n2\tN\n", dir.path + "/song.wav", opt));
    mkdir((dir.path + "/out").c_str(), 0755);
    ASSERT_EQ(symlink("/dev/full", (dir.path + "/out/song.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (dir.path + "/out/song.sco").c_str()), 0);

    RunResult r = runProgram({bin("corviso"), "-v", "7", "song.wav", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("Unable to write file out/song.txt\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unable to write file out/song.sco\n"), std::string::npos) << r.err;
    // The profile dump, written first, is complete; the summary is still printed.
    std::string pcp = readFile(dir.path + "/out/song.pcp");
    EXPECT_NE(pcp.find("------------------ 1.9 sec ------------------"), std::string::npos);
    EXPECT_NE(r.out.find("windowsize\t2048\n"), std::string::npos);

    // The accurate mode writes its label file the same way.
    r = runProgram({bin("corviso"), "--accurate", "song.wav", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unable to write file out/song.txt\n"), std::string::npos) << r.err;

    // A missing output directory is refused before the analysis.
    r = runProgram({bin("corviso"), "song.wav", "nodir/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// A directory run on worker processes: an output that cannot be created (a folder stands at its name)
// and one that cannot be written (a full disk) are told apart after crossing from the worker.
TEST(OutputFaults, WorkersTellUncreatedFromUnwrittenOutputs) {
    TempDir dir;
    mkdir((dir.path + "/songs").c_str(), 0755);
    mkdir((dir.path + "/out").c_str(), 0755);
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tGMaj\n2\tN\n", dir.path + "/songs/" + name + ".wav",
                                            render::Options()));
    mkdir((dir.path + "/out/a.txt").c_str(), 0755);
    ASSERT_EQ(symlink("/dev/full", (dir.path + "/out/b.txt").c_str()), 0);
    const RunResult r = runProgram({bin("corviso"), "--jobs", "2", "songs", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unable to open file out//a.txt\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unable to write file out//b.txt\n"), std::string::npos) << r.err;
}

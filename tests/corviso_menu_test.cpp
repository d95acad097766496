// End-to-end tests of the interactive menu, driven through standard input.
#include <gtest/gtest.h>

#include <string>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

class CorvisoMenu : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the temporary folder and its song.wav are
    // not shared. A failed ASSERT here also skips the test body.
    void SetUp() override {
        render::Options opt;
        ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tGMaj\n2\tN\n", dir.path + "/song.wav", opt));
    }
    // The program gets no arguments, so its first question is the file name. It runs inside the
    // temporary folder, which is why plain names such as song.wav work.
    RunResult menu(const std::string& input) { return runProgram({bin("corviso")}, dir.path, input); }
    TempDir dir;
};

}  // namespace

TEST_F(CorvisoMenu, ObjectsAreBuiltLazilyAndOnce) {
    // The first line answers the file name prompt; the following lines are commands.
    RunResult r = menu("song.wav\npcp 0 1\nchord 0 1\nchord 1 1\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("filename: File loaded successfully\n\n************* Menu ****************\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "...init sounddata...\n"), 1u);
    EXPECT_EQ(count(r.out, "...init pcptrack...\n"), 1u);
    EXPECT_EQ(count(r.out, "...init chordsequence...\n"), 1u);
    // pcp builds sound and track; the first chord builds only the sequence.
    size_t pcpAt = r.out.find("PCP[0 = 0ms ] = \n");
    size_t seqAt = r.out.find("...init chordsequence...");
    ASSERT_NE(pcpAt, std::string::npos);
    // A missing text gives npos, the largest value, so this comparison fails by itself. The next
    // one would pass with npos, but the count of chordsequence messages above rules that out.
    EXPECT_LT(r.out.find("...init pcptrack..."), pcpAt);
    EXPECT_GT(seqAt, pcpAt);
    EXPECT_NE(r.out.find("Chord[0] = "), std::string::npos);
    EXPECT_NE(r.out.find("Chord[1] = "), std::string::npos);
    EXPECT_NE(r.out.find("good bye ....\n\n\n"), std::string::npos);
}

TEST_F(CorvisoMenu, InfoNeedsNoLoading) {
    RunResult r = menu("song.wav\ni\nquit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("song.wav\n********* File Information *************\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("samplerate: 44100\n"), std::string::npos);
    // The file facts must come without building sound data, track or sequence.
    EXPECT_EQ(r.out.find("...init"), std::string::npos);
}

TEST_F(CorvisoMenu, BlockListingCountsAndSamples) {
    // A count of 0 (or less) lists one block; a start of 5 with 100 ms blocks begins at 500 ms.
    RunResult r = menu("song.wav\npcp 5 0\ngetsample 0 -3\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Both prompts appear although the numbers were typed ahead on the command line, and nothing
    // echoes the input between them.
    EXPECT_NE(r.out.find("start block: nr of blocks: PCP[5 = 500ms ] = \n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "PCP["), 1u);
    EXPECT_EQ(count(r.out, "Sample["), 1u);
    EXPECT_NE(r.out.find("Sample[0] = "), std::string::npos) << r.out;
}

TEST_F(CorvisoMenu, UnknownWordsAndBadNumbers) {
    // The word abc is refused and reading goes on with the next word, so 0 becomes the start block
    // and 1 the count.
    RunResult r = menu("song.wav\nxyz\npcp abc 0 1\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("unknown option xyz\nPress 'm' to see the menu\n"), std::string::npos);
    EXPECT_NE(r.out.find("abc is not a number.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PCP[0 = 0ms ] = \n"), std::string::npos);
}

TEST_F(CorvisoMenu, LoadAsksAgainForMissingFiles) {
    RunResult r = menu("nothere.wav\nsong.wav\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("filename: nothere.wav does not exist.New filename: File loaded successfully\n\n"),
              std::string::npos)
        << r.out;
}

TEST_F(CorvisoMenu, WritesLabelAndScoreFilesUnderTheTypedName) {
    RunResult r = menu("song.wav\nf labels.txt\ns out.sco\nk\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("output written to file labels.txt\n\n*********************************\n\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("output written to file out.sco[.sco|.wav]\n"), std::string::npos);
    EXPECT_NE(r.out.find("********* Key of the song ************\n"), std::string::npos);
    EXPECT_TRUE(fileExists(dir.path + "/labels.txt"));
    EXPECT_TRUE(fileExists(dir.path + "/out.sco"));
    // A typed name that already ends in .sco must not get the ending a second time.
    EXPECT_FALSE(fileExists(dir.path + "/out.sco.sco"));
    // Labels, score and key are three commands working from one chord sequence.
    EXPECT_EQ(count(r.out, "...init chordsequence..."), 1u);
}

TEST_F(CorvisoMenu, EndOfInputEndsTheMenu) {
    // Input ends in four places: at the file name prompt, at the command prompt, inside a command
    // whose block count is missing, and at the repeated file name prompt.
    for (const std::string& input : {std::string(""), std::string("song.wav\n"), std::string("song.wav\npcp 0"),
                                     std::string("nothere.wav\n")}) {
        RunResult r = menu(input);
        SCOPED_TRACE(input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("good bye ....\n"), std::string::npos);
    }
}

TEST_F(CorvisoMenu, BlockOutsideTheTrackEndsWithAMessage) {
    // Two one-second chords in 100 ms blocks make about 20 blocks, so block 1000 is far outside.
    RunResult r = menu("song.wav\npcp 1000 1\nq\n");
    EXPECT_NE(r.status, 0);
    // The program has to exit with an error status of its own, not be killed by a signal.
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("block number 1000 is out of range"), std::string::npos) << r.err;
}

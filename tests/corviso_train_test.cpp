// corviso_train end to end: command line, single-song and directory runs on rendered
// songs with their label files, the printed templates and totals.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using testsupport::bin;
using testsupport::RunResult;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Compared with the whole standard output in the usage tests, so one more printed character fails
// them.
const std::string kUsage = "corviso_train -a ALGONR -b BEAT[FILE|DIR] LABEL[FILE|DIR] WAV[FILE|DIR]\n";
const std::string kHashes(72, '#');
const std::string kBanner = "##############################  TOTAL ##################################";

// Three songs over different roots, two seconds per chord.
const char* const kSongs[][2] = {
    {"a", "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tDMin\n10\tEMin\n12\tN\n"},
    {"b", "0\tDMaj\n2\tBMin\n4\tGMaj\n6\tAMaj\n8\tEMin\n10\tF#Min\n12\tN\n"},
    {"c", "0\tBbMaj\n2\tGMin\n4\tEbMaj\n6\tFMaj\n8\tCMin\n10\tAMaj\n12\tN\n"},
};

// The profile values of the template `name` printed after position `from`.
std::vector<float> printedTemplate(const std::string& out, const std::string& name,
                                   std::string::size_type from) {
    // Finds the template heading, then the row of pitch names below it, and reads the numbers on
    // the line after that. If either is missing the result is empty, so callers check for 12
    // values before indexing.
    std::vector<float> values;
    // The line breaks on both sides keep "Maj" from matching the heading "Maj7" or the count line
    // "Maj 40".
    std::string::size_type p = out.find("\n" + name + "\n", from);
    if (p == std::string::npos) return values;
    p = out.find("C\tC#\tD\tD#\tE\tF\tF#\tG\tG#\tA\tBb\tB\n", p);
    if (p == std::string::npos) return values;
    p = out.find('\n', p) + 1;
    // Only this one line goes into the stream, so numbers printed further down cannot be read as
    // part of the profile.
    std::istringstream line(out.substr(p, out.find('\n', p) - p));
    float v;
    while (line >> v) values.push_back(v);
    return values;
}

// ASSERT_EQ returns from this helper only, and needs a void function to do so. After a failure the
// calling test still runs on.
void makeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// The count comes back as text, so the tests compare it with strings such as "4".
std::string countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::string::size_type p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return std::to_string(n);
}

// One rendered song "single.wav" with its label file: 2 s CMaj, 2 s GMaj, 2 s AMin, 1 s N.
struct SingleSong {
    // dir must stay declared before wav and labels: members are initialised in declaration order,
    // and both paths are built from dir.path.
    TempDir dir;
    std::string wav = dir.path + "/single.wav";
    std::string labels = dir.path + "/single.txt";
    SingleSong() {
        const std::string text = "0\tCMaj\n2\tGMaj\n4\tAMin\n6\tN\n7\tN\n";
        writeFile(labels, text);
        std::string error;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow. A failed rendering is therefore reported, but the test goes on.
        EXPECT_TRUE(render::renderLabelText(text, wav, render::Options(), &error)) << error;
    }
};

}  // namespace

TEST(CorvisoTrainCommandLine, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        // An empty text is found in any string, so the cases with "" check no error message, just
        // status and usage text. The search is literal: the dots around a value such as .4. are
        // characters the program prints, not placeholders.
        std::string err;  // expected on the error stream (a part of it)
    } cases[] = {
        {{}, ""},
        {{"-h"}, ""},
        {{"only-one"}, ""},
        {{"l", "s", "third"}, ""},
        {{"-a", "4", "l", "s"}, "invalid algorithm.4.\n"},
        {{"-a", "0", "l", "s"}, "invalid algorithm.0.\n"},
        {{"-a", "x", "l", "s"}, "invalid algorithm.x.\n"},
        {{"-a", "3x", "l", "s"}, "invalid algorithm.3x.\n"},
        {{"-w", "abc", "l", "s"}, "invalid window size .abc.\n"},
        {{"-w", "100", "l", "s"}, "invalid window size .100.\n"},  // not a power of two
        {{"-w", "16", "l", "s"}, "invalid window size .16.\n"},    // too small for any pitch
        {{"-w", "-1024", "l", "s"}, "invalid window size .-1024.\n"},
        {{"-x", "l", "s"}, "invalid option"},
        {{"l", "s", "-a"}, "requires an argument"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{bin("corviso_train")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv);
        // The arguments are joined into one text so that a failure names its case.
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // Even -h ends with status 1 when no operands follow it; the long --help, tested at the
        // end of this file, ends with 0.
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_FALSE(r.signaled) << shown;
        EXPECT_EQ(r.out, kUsage) << shown;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << ": " << r.err;
    }
}

TEST(CorvisoTrainSingleSong, LearnsOneSongWithoutTotals) {
    SingleSong song;
    // The ignored options change nothing; -h with two operands prints no help.
    RunResult r = runProgram({bin("corviso_train"), "-d", "9", "-n", "3", "-v", "1", "-k", "-p", "-h",
                              song.labels, song.wav});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(kUsage), std::string::npos);
    // Searching backwards from position 0 can only match at the start, so the output must begin
    // with this text. CMaj and GMaj last 4 s together, which is 40 blocks of 100 ms; AMin lasts 2
    // s, which is 20.
    EXPECT_EQ(r.out.rfind("Creating Sounddata...\nCreating PCPTrack...\nLearn chords... \nMaj 40\nMin 20\nMaj\n", 0),
              0u)
        << r.out;
    // Banner and hash lines belong to directory runs and must not show up for a single song.
    EXPECT_EQ(r.out.find("TOTAL"), std::string::npos);
    EXPECT_EQ(r.out.find(kHashes), std::string::npos);
    EXPECT_NE(r.out.find("\nMin\n"), std::string::npos);
}

TEST(CorvisoTrainSingleSong, BlockSizeOption) {
    SingleSong song;
    // At 250 ms the 4 s of major chords give 16 blocks and the 2 s of minor give 8. A refused
    // size, including the empty value that is reported as 0, leaves the counts of the 100 ms
    // default.
    const struct {
        const char* value;
        const char* counts;
        const char* err;
    } cases[] = {
        {"250", "Maj 16\nMin 8\n", ""},
        {"99", "Maj 40\nMin 20\n", "blockSize 99 not supported\n"},
        {"", "Maj 40\nMin 20\n", "blockSize 0 not supported\n"},
    };
    for (const auto& c : cases) {
        RunResult r = runProgram({bin("corviso_train"), "-b", c.value, song.labels, song.wav});
        // A refused block size is reported on the error stream but does not stop the run.
        ASSERT_EQ(r.status, 0) << c.value << r.err;
        EXPECT_NE(r.out.find("Learn chords... \n" + std::string(c.counts)), std::string::npos) << c.value;
        EXPECT_EQ(r.err, c.err) << c.value;
    }
}

TEST(CorvisoTrainSingleSong, BeatFileGivesTheBlocks) {
    SingleSong song;
    // Beats every second: each two-second chord holds two whole blocks.
    writeFile(song.dir.path + "/120ms", "0\tb\n1\tb\n2\tb\n3\tb\n4\tb\n5\tb\n6\tb\n7\tb\n");
    // The file name starts with digits on purpose: "120ms" has to be taken as a beat file, not as
    // a block size of 120. The run starts in the song's folder so that the bare name is found.
    RunResult r = runProgram({bin("corviso_train"), "-b", "120ms", song.labels, song.wav}, song.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Learn chords... \nMaj 4\nMin 2\n"), std::string::npos) << r.out;
}

TEST(CorvisoTrainSingleSong, FailingInputs) {
    SingleSong song;
    // A missing label file: the song contributes nothing, and as it is the only song nothing is learned.
    RunResult r = runProgram({bin("corviso_train"), song.dir.path + "/none.txt", song.wav});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File not found " + song.dir.path + "/none.txt\ncorviso_train: stopped: nothing learned: the label file " +
                         song.dir.path + "/none.txt is missing\n");
    // Sound data and track are already built when the missing label file is noticed, so their
    // messages come first, and no counts or templates follow.
    EXPECT_EQ(r.out, "Creating Sounddata...\nCreating PCPTrack...\nLearn chords... \n");

    // An unreadable sound file, a missing beat file and a malformed label file end the run; the stop
    // line names the file.
    const std::string bad = song.dir.path + "/bad.txt", noise = song.dir.path + "/noise.wav";
    const std::string missing = song.dir.path + "/missing.wav", nobeats = song.dir.path + "/nobeats.txt";
    // The first line is valid and the second has a time that is not a number, so the expected
    // message quotes the second line.
    writeFile(bad, "0\tCMaj\nx 1,5\tGMaj\n");
    writeFile(noise, "not a sound file");
    const struct {
        std::vector<std::string> args;
        std::string err;
        std::string file;
    } failures[] = {
        {{song.labels, noise}, "import: soundfile error: ", noise},
        {{song.labels, missing}, "import: soundfile error: ", missing},
        {{"-b", nobeats, song.labels, song.wav}, "File not found ", nobeats},
        {{bad, song.wav}, "wrong format: .x 1,5\tGMaj.", bad},
    };
    for (const auto& f : failures) {
        std::vector<std::string> argv{bin("corviso_train")};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        r = runProgram(argv);
        // These cases fix no exact status; it has to be an ordinary exit with a value other than
        // 0.
        EXPECT_NE(r.status, 0) << f.err;
        EXPECT_FALSE(r.signaled) << f.err;
        EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
        const std::string::size_type stop = r.err.find("corviso_train: stopped: ");
        // Must be fatal: with npos as the start, the substr below would throw.
        ASSERT_NE(stop, std::string::npos) << r.err;
        // Cut down to the stop line alone, since an earlier message may name the file as well and
        // would hide its absence here.
        const std::string stopLine = r.err.substr(stop, r.err.find('\n', stop) - stop);
        EXPECT_NE(stopLine.find(f.file), std::string::npos) << stopLine;
    }
}

TEST(CorvisoTrainDirectory, EmptyDirectoryPrintsParametersAndBanner) {
    TempDir dir;
    const std::string sounds = dir.path + "/sounds";
    makeDir(sounds);
    // None of the three names counts as a song: the ending is in capitals, there is no name before
    // the dot, or the ending is a different one.
    writeFile(sounds + "/song.MP3", "x");
    writeFile(sounds + "/.wav", "x");
    writeFile(sounds + "/notes.txt", "x");
    RunResult r = runProgram({bin("corviso_train"), "-a", "2", "-w", "1024", dir.path + "/labels", sounds});
    // Learning nothing is a failure, after the same printed lines.
    EXPECT_EQ(r.status, 1);
    // The labels folder was never created, yet its path is printed like the other parameters. The
    // line breaks after 1024 end that line and add four empty ones before the banner.
    EXPECT_EQ(r.out, "files\t" + sounds + "\npcpalgo\t2\nbeatfile\t\nlabelfile\t" + dir.path +
                         "/labels\nwindowsize\t1024\n\n\n\n\n" + kHashes + "\n" + kBanner + "\n" + kHashes + "\n");
    EXPECT_EQ(r.err, "corviso_train: stopped: nothing learned: no songs (NAME.wav or NAME.mp3) in " + sounds + "\n");
}

TEST(CorvisoTrainDirectory, LearnsSongsAndPrintsNormalisedTotals) {
    TempDir dir;
    const std::string sounds = dir.path + "/sounds";
    const std::string labels = dir.path + "/labels";
    makeDir(sounds);
    makeDir(labels);
    for (const auto& song : kSongs) {
        std::string error;
        // Song "c" is named c.x.wav: its label file is c.x.txt.
        const std::string base = std::string(song[0]) == "c" ? "c.x" : song[0];
        // The same text drives the rendering and, below, the label file, so the labels fit the
        // sound exactly.
        ASSERT_TRUE(render::renderLabelText(song[1], sounds + "/" + base + ".wav", render::Options(), &error))
            << error;
        writeFile(labels + "/" + base + ".txt", song[1]);
    }
    // A song without a label file contributes nothing; other names are not songs.
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tN\n", sounds + "/nolabel.wav", render::Options()));
    writeFile(sounds + "/readme.txt", "not a song");

    RunResult r = runProgram({bin("corviso_train"), labels, sounds});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without options the run reports algorithm 1, an empty beat file and window size 0.
    EXPECT_EQ(r.out.rfind("files\t" + sounds + "\npcpalgo\t1\nbeatfile\t\nlabelfile\t" + labels +
                              "\nwindowsize\t0\n\n",
                          0),
              0u);
    // Four songs get a heading: a, b, c.x and nolabel. The readme gets none.
    EXPECT_EQ(countOf(r.out, "\n######################## "), "4");
    EXPECT_EQ(countOf(r.out, "Creating Sounddata...\n"), "4");
    // Song headings and the TOTAL line also contain hashes, but no unbroken run of 72 ending the
    // line, so they do not add to this count.
    EXPECT_EQ(countOf(r.out, kHashes + "\n"), "6");  // one after each song, two around the banner
    for (const char* name : {"a.wav", "b.wav", "c.x.wav", "nolabel.wav"})
        EXPECT_NE(r.out.find("######################## " + std::string(name) + "############################\n"),
                  std::string::npos)
            << name;
    // 20 blocks per two-second chord; the last chord loses the final block of the track.
    EXPECT_EQ(countOf(r.out, "\nMaj 60\nMin 59\n"), "2");  // songs a and b
    // Four major chords give 80 blocks, less the final one because AMaj ends the song; GMin and
    // CMin give 40.
    EXPECT_EQ(countOf(r.out, "\nMaj 79\nMin 40\n"), "1");  // song c: four major chords, ends on AMaj
    // In a directory run a missing label file is reported, but the status checked above is still 0
    // because other songs were learned.
    EXPECT_NE(r.err.find("File not found " + labels + "/nolabel.txt"), std::string::npos);

    // Templates are printed for the songs too, under the same headings. Searching from the banner
    // onwards makes sure the totals are read.
    const std::string::size_type banner = r.out.find("\n\n\n\n" + kHashes + "\n" + kBanner + "\n" + kHashes + "\n");
    ASSERT_NE(banner, std::string::npos);
    const std::vector<float> maj = printedTemplate(r.out, "Maj", banner);
    const std::vector<float> min = printedTemplate(r.out, "Min", banner);
    // Fatal checks, because the lines below index up to 11 and the vectors are empty when a
    // template was not found.
    ASSERT_EQ(maj.size(), 12u);
    ASSERT_EQ(min.size(), 12u);
    std::ostringstream shown;
    shown << "Maj:";
    for (float v : maj) shown << " " << v;
    shown << "\nMin:";
    for (float v : min) shown << " " << v;
    // Printed on success as well, so the learned values can be read in the test log.
    std::cout << "learned templates\n" << shown.str() << std::endl;

    // The songs use many different roots, yet the peak has to lie at index 0: the profiles are
    // counted from the root of each chord, and the totals are scaled so that the root is 1.
    EXPECT_FLOAT_EQ(maj[0], 1.0f) << shown.str();
    EXPECT_FLOAT_EQ(min[0], 1.0f) << shown.str();
    for (int k = 1; k < 12; ++k) {
        EXPECT_LE(maj[k], 1.0f);
        EXPECT_LE(min[k], 1.0f);
    }
    // Indexes are semitones above the root: 3 is the minor third, 4 the major third, 7 the fifth.
    // Major has to show its own third and the fifth clearly above the minor third, and the minor
    // template has to show the reverse for the thirds.
    EXPECT_GT(maj[4], maj[3] + 0.1f) << shown.str();
    EXPECT_GT(maj[7], maj[3] + 0.1f) << shown.str();
    EXPECT_GT(min[3], min[4] + 0.1f) << shown.str();
    // The totals hold exactly the two learned types.
    EXPECT_EQ(r.out.find("\nMaj7\n", banner), std::string::npos);
}

TEST(CorvisoTrainDirectory, BeatDirectoryHoldsOneBeatFilePerSong) {
    TempDir dir;
    const std::string sounds = dir.path + "/sounds";
    const std::string labels = dir.path + "/labels";
    const std::string beats = dir.path + "/beats";
    makeDir(sounds);
    makeDir(labels);
    makeDir(beats);
    const std::string text = "0\tCMaj\n2\tAMin\n4\tN\n5\tN\n";
    ASSERT_TRUE(render::renderLabelText(text, sounds + "/s.wav", render::Options()));
    writeFile(labels + "/s.txt", text);
    // Times here are written with a decimal comma. The beats cut CMaj into four blocks of half a
    // second and AMin into two of one second; the block from 4 to 5 lies under N and counts for
    // neither type.
    writeFile(beats + "/s.txt", "0\tb\n0,5\tb\n1\tb\n1,5\tb\n2\tb\n3\tb\n4\tb\n5\tb\n");
    RunResult r = runProgram({bin("corviso_train"), "-b", beats, labels, sounds});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nbeatfile\t" + beats + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Learn chords... \nMaj 4\nMin 2\n"), std::string::npos) << r.out;
}

TEST(CorvisoTrainDirectory, Mp3SongIsDecodedAndLearnedOnce) {
    TempDir dir;
    const std::string sounds = dir.path + "/sounds";
    const std::string labels = dir.path + "/labels";
    makeDir(sounds);
    makeDir(labels);
    const std::string text = "0\tCMaj\n2\tAMin\n4\tN\n";
    // The source WAV stays outside the sounds folder, otherwise it would be learned as a second
    // song.
    ASSERT_TRUE(render::renderLabelText(text, dir.path + "/song.wav", render::Options()));
    // A failing encoder skips the test, as that says nothing about the training program.
    if (runProgram({"/usr/bin/lame", "--quiet", dir.path + "/song.wav", sounds + "/song.mp3"}).status != 0)
        GTEST_SKIP() << "lame cannot encode here";
    writeFile(labels + "/song.txt", text);

    RunResult r = runProgram({bin("corviso_train"), labels, sounds});
    ASSERT_EQ(r.status, 0) << r.err;
    // The decoded song.mp3.wav lands in the same directory but is not taken up by this run.
    EXPECT_TRUE(testsupport::fileExists(sounds + "/song.mp3.wav"));
    // A single heading shows that the WAV written during decoding was not learned as another song.
    EXPECT_EQ(countOf(r.out, "\n######################## "), "1");
    EXPECT_NE(r.out.find("######################## song.mp3############################\n"), std::string::npos);
    // Only the leading digit of each count is checked, which leaves room for small shifts in
    // length from MP3 coding. CMaj covers about 20 blocks, and AMin, the last chord, falls just
    // short of that.
    EXPECT_NE(r.out.find("\nMaj 2"), std::string::npos) << r.out.substr(0, 600);
    EXPECT_NE(r.out.find("\nMin 1"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// Learning nothing used to end with status 0, and --save then wrote a file holding only its header.
TEST(CorvisoTrainNothingLearned, FailsAndSavesNothing) {
    SingleSong song;
    const std::string d = song.dir.path;
    // This layout has a start time, an end time and a chord with a colon on each line, unlike the
    // one time and label per line used elsewhere in these tests.
    writeFile(d + "/harte.lab", "0.0 2.0 C:maj\n2.0 4.0 G:maj\n4.0 6.0 A:min\n6.0 7.0 N\n");
    writeFile(d + "/empty.txt", "");
    // N and X cover the whole song and neither is a chord, so the file is read without error but
    // no block can be learned from it.
    writeFile(d + "/nochords.txt", "0\tN\n3\tX\n7\tN\n");
    const struct {
        std::string labels;
        std::string why;  // the reason after "nothing learned: "
    } cases[] = {
        {d + "/harte.lab", d + "/harte.lab looks like a Harte .lab file"},
        {d + "/empty.txt", d + "/empty.txt holds no labels"},
        {d + "/none.txt", "the label file " + d + "/none.txt is missing"},
        {d + "/nochords.txt", "no block of " + song.wav + " lies wholly inside a chord label of " + d + "/nochords.txt"},
    };
    for (const auto& c : cases) {
        // The same path serves each case. Since no case may create the file, one left behind by an
        // earlier case would fail the later ones too.
        const std::string saved = d + "/t.tpl";
        const RunResult r = runProgram({bin("corviso_train"), "--save", saved, c.labels, song.wav});
        EXPECT_EQ(r.status, 1) << c.labels;
        EXPECT_NE(r.err.find("corviso_train: stopped: nothing learned: " + c.why), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::fileExists(saved)) << c.labels;
    }

    // A folder of songs whose labels are .lab files: no NAME.txt is found.
    const std::string sounds = d + "/sounds", labels = d + "/labels";
    makeDir(sounds);
    makeDir(labels);
    // A hard link puts the rendered song into the folder without rendering or copying it. Both
    // names lie in the same temporary folder, as a hard link cannot cross file systems.
    ASSERT_EQ(link(song.wav.c_str(), (sounds + "/s.wav").c_str()), 0);
    writeFile(labels + "/s.lab", "0.0 2.0 C:maj\n2.0 4.0 G:maj\n");
    const RunResult r = runProgram({bin("corviso_train"), "--save", d + "/t.tpl", labels, sounds});
    EXPECT_EQ(r.status, 1);
    // A directory run prints the TOTAL banner even when nothing was learned; the failure shows in
    // the status and on the error stream.
    EXPECT_NE(r.out.find(kBanner), std::string::npos);
    // The message names the .txt file that was looked for and also points to the .lab file of the
    // same name lying next to it.
    EXPECT_NE(r.err.find("nothing learned: the label file " + labels + "/s.txt is missing (" + labels +
                         "/s.lab is a Harte .lab file"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(testsupport::fileExists(d + "/t.tpl"));
}

TEST(CorvisoTrainNothingLearned, SaveIntoAMissingFolderFailsBeforeTraining) {
    SingleSong song;
    const RunResult r = runProgram({bin("corviso_train"), "--save", song.dir.path + "/no/t.tpl", song.labels, song.wav});
    EXPECT_EQ(r.status, 1);
    // Empty output proves the order: the target folder is checked before the first "Creating
    // Sounddata..." message.
    EXPECT_EQ(r.out, "");  // no song was loaded
    EXPECT_EQ(r.err, "corviso_train: cannot save the templates to " + song.dir.path + "/no/t.tpl: folder " +
                         song.dir.path + "/no: No such file or directory; nothing learned\n");

    // The same song saves its templates when the folder is there; corviso reads them back.
    const std::string saved = song.dir.path + "/t.tpl";
    // Song and labels are unchanged from the failing run, so the missing folder is the one cause
    // of that failure.
    const RunResult ok = runProgram({bin("corviso_train"), "--save", saved, song.labels, song.wav});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("templates written to " + saved + "\n"), std::string::npos);
    // Keep this run last: corviso writes its result as NAME.txt into the given folder, which here
    // is single.txt, the label file the training has just read.
    const RunResult use = runProgram({bin("corviso"), "--templates", saved, song.wav, song.dir.path + "/"});
    EXPECT_EQ(use.status, 0) << use.err;
}

TEST(CorvisoTrainCommandLine, HelpVersionAndExtraArgument) {
    const RunResult help = runProgram({bin("corviso_train"), "--help"});
    EXPECT_EQ(help.status, 0);
    // Checks fragments of the help text, among them the default values, so a changed default has
    // to be changed here as well.
    for (const char* option : {"-a ALGONR", "(default 1)", "(default 100)", "-b BEATFILE", "-w WINDOWSIZE",
                               "2048 at 44.1 kHz", "--save FILE", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult version = runProgram({bin("corviso_train"), "--version"});
    EXPECT_EQ(version.status, 0);
    // Just the program name at the start is fixed, so the test does not depend on the version
    // number.
    EXPECT_EQ(version.out.rfind("corviso_train ", 0), 0u) << version.out;
    const RunResult extra = runProgram({bin("corviso_train"), "l", "s", "surplus"});
    EXPECT_EQ(extra.status, 1);
    // A surplus operand gives the usage text on standard output, while the error stream holds
    // exactly one line naming the argument.
    EXPECT_EQ(extra.out, kUsage);
    EXPECT_EQ(extra.err, "corviso_train: extra argument 'surplus'\n");
}

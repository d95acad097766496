// End-to-end tests of the analyzer's command line: options, messages, exit status, output
// naming, single-file and directory modes, loading failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Head of the expected help text. It ends with its own newline, so the option list that fullHelp()
// appends starts on a fresh line.
const std::string kHelpFirstLine =
    "corviso -a PCPAlgoNr -b beatfile|ms -k -n numchords -o -p -v level -w windowsize inputfile\n";

// A short mono song: two seconds of an A minor triad with bass.
std::string makeSong(const std::string& path, int samplerate = 44100, int channels = 1) {
    // The label text starts the chord at 0 s and ends the sound with N at 2 s. With the default
    // blocks of 100 ms that makes the 20 blocks several tests look for, so a change of length here
    // changes their expected numbers.
    render::Options opt;
    opt.samplerate = samplerate;
    opt.channels = channels;
    // A failed render is recorded as a test failure together with the renderer's message, but
    // EXPECT does not stop the test, so the caller still goes on to run the program on that path.
    std::string err;
    EXPECT_TRUE(render::renderLabelText("0\tAMin\n2\tN\n", path, opt, &err)) << err;
    return path;
}

// The expected help, compared byte for byte wherever the program prints it: after -h and --help,
// and after rejected options or operands. A new or reworded option in the program needs the same
// edit here, tabs and the space before each line end included.
std::string fullHelp() {
    // The compiler joins the adjacent literals into one before the + is applied, so a source line
    // break adds nothing to the text. Only the \n and \t escapes and the spaces inside the quotes
    // count.
    return kHelpFirstLine +
           "\t-a PCPAlgoNr:\tchose the algorithm that is used to convert the spectrum to a PCP. 1: one peak per "
           "mountain; 2: all peaks; 3: integrate\n"
           "\t-b Beatfile|MillisecondsPerBeat:\t if the argument is an integer it is used as the span between two "
           "chords. \telse take the timespan of the chords from the specified beatfile. Beatfile must have the time "
           "in seconds on each line. Defaults to 100\n"
           "\t-o:\t optimize chord sequence to have less changes \n"
           "\t-p:\t print the Probability of each chord\n"
           "\t-n Numchords:\t the x best chords will be printed for each time period to the labelfile. default=1 "
           "(only the best)\n"
           "\t-w Windowsize:\t Windowsize of the autocorrelation. Must be a power of 2. The smaller the window "
           "size, the less low frequencies will be detected. Defaults to 0: chosen from the sample rate (2048 at "
           "44100 Hz, else 1024)\n"
           "\t-k:\tcompute the key of the song, and only use chords that corrspond to this key.\n"
           "\t-h:\tprint this help\n"
           "\t-v level:\tverbosity level. 1=labelfile, 2=scorefile, 4=pcpfile. default=1\n"
           "\t-b 1|2|3..99:\tdetect the beats (1 external beat tracker, 2 band energy, other numbers up to 99 sound "
           "energy) and write them to OUTPREFIX NAME.beat.txt\n"
           "\t-d level:\tdebug messages up to this level. default=6\n"
           "\tOUTPREFIX:\tsecond operand, put before each output's base name as it stands (out/ writes "
           "out/NAME.txt). default=tmp/\n"
           "\t--accurate:\tmore accurate chords (note transcription, chord HMM, N for no chord); with -k -b -n -p "
           "-v\n"
           "\t--templates FILE:\tchord templates written by corviso_train --save instead of the built-in ones\n"
           "\t--jobs N (-j N), --recursive, --skip-existing:\tdirectory runs: N songs at once, sub-folders too "
           "(mirrored in the output folder), songs whose outputs are all complete left alone\n"
           "\t--format LIST, --beats-per-bar N:\toutput formats, comma-separated: txt (default), lab, json, "
           "audacity, csv, svg, sheet, chordpro, musicxml, html; beats per bar of the sheets (default: the bars found, else 4)\n"
           "\t--transpose N, --simplify majmin|sevenths:\tthe chord files (not the label file .txt) N semitones up "
           "(-12 to 12), their chords reduced to that vocabulary\n"
           "\t--stdout:\tone sound file's one output (e.g. --format lab) on standard output instead of a file; every "
           "other line on standard error\n"
           "\t--quiet:\tno progress lines, banners or summary on standard output (messages and failures still on "
           "standard error)\n"
           "\t--help, --version:\tprint this help, or the version, and end with status 0\n";
}

}  // namespace

// Asking for help is a success: status 0 and the text on standard output.
TEST(CorvisoCli, HelpTextIsExact) {
    RunResult r = runProgram({bin("corviso"), "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fullHelp());
}

// --help must give the same text as -h. The search for single options afterwards adds a readable
// failure, because it names the option that is absent instead of showing two long texts that
// differ.
TEST(CorvisoCli, HelpAndVersionLongOptionsEndWithSuccess) {
    RunResult r = runProgram({bin("corviso"), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fullHelp());
    // Every option the program takes is in the help, with the defaults in force.
    for (const char* option : {"-a ", "-b ", "-d ", "-k", "-n ", "-o", "-p", "-v ", "-w ", "-h", "-j N", "--accurate",
                               "--templates", "--jobs", "--recursive", "--skip-existing", "--format", "--beats-per-bar",
                               "--transpose", "--simplify", "--stdout", "--quiet", "--help", "--version", "OUTPREFIX", "default=tmp/"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The defaults in force are 100 for -b and 0 for -w. The search includes the words "Defaults
    // to" because 2048 itself does stand in the help, as the size chosen at 44100 Hz.
    EXPECT_EQ(r.out.find("Defaults to 500"), std::string::npos);
    EXPECT_EQ(r.out.find("Defaults to 2048"), std::string::npos);

    r = runProgram({bin("corviso"), "--version"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test. Together with
    // the search for a digit below it leaves the version number open, and a new version does not
    // break the test.
    EXPECT_EQ(r.out.rfind("corviso ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// Each bad value must end the run with status 1, exactly one message on the error stream and the
// full help on standard output. As nothing else may appear on the error stream, the value has to
// be refused before song.wav is opened.
TEST(CorvisoCli, RejectedOptionValuesPrintMessageAndHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // exact error-stream line
    };
    // 0 and 4 lie just outside the algorithms 1 to 3, and 3x shows that a valid number at the
    // start is not enough: the whole argument must parse. 1000 is no power of 2, while 16 and
    // 131072 are powers of 2 and are refused for their size. -2048 looks like an option but is
    // still taken as the argument of -w.
    const std::vector<Case> cases = {
        {{"-a", "0"}, "invalid algorithm.0.\n"},
        {{"-a", "4"}, "invalid algorithm.4.\n"},
        {{"-a", "x"}, "invalid algorithm.x.\n"},
        {{"-a", "3x"}, "invalid algorithm.3x.\n"},
        {{"-d", "x"}, "invalid debuglevel.x.\n"},
        {{"-w", "abc"}, "invalid window size .abc.\n"},
        // Window sizes the analysis cannot use are rejected too.
        {{"-w", "1000"}, "invalid window size .1000.\n"},
        {{"-w", "16"}, "invalid window size .16.\n"},
        {{"-w", "131072"}, "invalid window size .131072.\n"},
        {{"-w", "-2048"}, "invalid window size .-2048.\n"},
        {{"-n", "two"}, "invalid number of chords to output .two.\n"},
        {{"-v", "1.5"}, "invalid verbosity level .1.5.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The operand makes the command line complete, so that the option value is the one thing
        // wrong with it.
        argv.push_back("song.wav");
        RunResult r = runProgram(argv);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, fullHelp());
    }
}

// Wrong operands or options print the full help on standard output. Whether a message comes with
// it, and the exit status, depend on the case.
TEST(CorvisoCli, OperandAndOptionErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // Says whether the error stream must hold anything. The wording is not compared in the
        // loop, since messages of getopt come from the C library and can differ between systems.
        bool getoptMessage;
    };
    const std::vector<Case> cases = {
        {{"-k"}, 1, false},                      // no operand
        {{"a.wav", "out/", "extra"}, 1, true},   // three operands: the extra one is named
        {{"-x", "a.wav"}, 1, true},              // unknown option
        {{"a.wav", "-v"}, 1, true},              // missing argument
        {{"-x", "-h"}, 0, true},                 // -h acts before the error flag is looked at
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, fullHelp());
        // Checks both directions: a case with false fails when anything is printed on the error
        // stream, and a case with true fails when it stays empty.
        EXPECT_EQ(!r.err.empty(), c.getoptMessage) << r.err;
    }
    // With two operands too many, the message names the first one only, 'extra' and not 'more'.
    RunResult r = runProgram({bin("corviso"), "a.wav", "out/", "extra", "more"});
    EXPECT_EQ(r.err, "corviso: unexpected argument 'extra': give INPUT and at most OUTPREFIX\n");
}

// Pins the whole standard output of a single-file run. Level 0 asks for no output file, which is
// why the run succeeds although out/ is not created here; compare
// MissingOutputDirectoryIsRefusedBeforeAnalysis, where the default level writes a label file.
TEST(CorvisoCli, SingleFileProgressLinesAndSummary) {
    TempDir dir;
    makeSong(dir.path + "/song.wav");
    RunResult r = runProgram({bin("corviso"), "-v", "0", "song.wav", "out/"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // 20 is the number of blocks, 2 s cut into 100 ms. The window size is reported as the 2048
    // actually used at 44100 Hz, not as the option's default 0. There is no chord sequence line,
    // because at level 0 nothing needs the chords, and the summary closes with an empty line.
    EXPECT_EQ(r.out,
              "basename: song\n"
              "Creating Sounddata...\n"
              "Creating PCPTrack...\n"
              "20\n"
              "files\tsong.wav\n"
              "key\t0\n"
              "optimize\t0\n"
              "pcpalgo\t3\n"
              "beat\t100\n"
              "numchords\t1\n"
              "outdir\tout/\n"
              "windowsize\t2048\n"
              "\n");
    EXPECT_EQ(r.err, "");
}

// An output name is prefix, base name and extension joined without a separator. The base name
// begins with the last "/" of the input when there is one and ends before the "." that follows it.
// Hence songs/a.wav gives "/a", while x.wav gives "x" and needs a prefix that brings its own
// slash.
TEST(CorvisoCli, OutputNames) {
    TempDir dir;
    mkdir((dir.path + "/songs").c_str(), 0755);
    // The default prefix is tmp/, and a run that writes files does not create a missing output
    // folder, so it has to exist first.
    mkdir((dir.path + "/tmp").c_str(), 0755);
    mkdir((dir.path + "/dir.d").c_str(), 0755);
    mkdir((dir.path + "/out").c_str(), 0755);
    makeSong(dir.path + "/songs/a.wav");
    makeSong(dir.path + "/x.wav");
    makeSong(dir.path + "/dir.d/song");

    // Default prefix "tmp/" plus "/a": tmp//a.txt
    RunResult r = runProgram({bin("corviso"), "-v", "5", "songs/a.wav"}, dir.path);
    // Level 5 is 1 + 4, label file and PCP file. The score file has the value 2, so a.sco must be
    // absent below.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("basename: /a\n"), std::string::npos);
    EXPECT_NE(r.out.find("Creating Audacity labelfile tmp//a.txt...\n"), std::string::npos);
    EXPECT_NE(r.out.find("Creating PCP-File tmp//a.pcp...\n"), std::string::npos);
    EXPECT_TRUE(fileExists(dir.path + "/tmp/a.txt"));
    EXPECT_TRUE(fileExists(dir.path + "/tmp/a.pcp"));
    EXPECT_FALSE(fileExists(dir.path + "/tmp/a.sco"));

    // Plain concatenation: x.wav with prefix "out" gives outx.txt.
    r = runProgram({bin("corviso"), "x.wav", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir.path + "/outx.txt"));
    r = runProgram({bin("corviso"), "x.wav", "out/"}, dir.path);
    EXPECT_TRUE(fileExists(dir.path + "/out/x.txt"));

    // No "." after the last "/": the base name runs to the end.
    r = runProgram({bin("corviso"), "-v", "1", "dir.d/song", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The "." of dir.d comes before the last "/", so it must not be taken for the start of an
    // extension. The base name "/song" carries the slash, which is why the prefix "out" leads into
    // the folder here but gave outx.txt above.
    EXPECT_NE(r.out.find("basename: /song\n"), std::string::npos);
    EXPECT_TRUE(fileExists(dir.path + "/out/song.txt"));
}

// The chord change at 1.5 s lies off the whole second, so the label file has reason to hold a time
// with decimals.
TEST(CorvisoCli, LabelFileStartsWithKeyLineAndUsesDecimalComma) {
    TempDir dir;
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1.5\tGMaj\n3\tN\n", dir.path + "/s.wav", opt));
    RunResult r = runProgram({bin("corviso"), "s.wav", "./"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string label = readFile(dir.path + "/s.txt");
    // This has to be an ASSERT: an empty label file contains no "." either and would pass the
    // check that follows.
    ASSERT_EQ(label.rfind("0\t-1\n", 0), 0u) << label;
    EXPECT_EQ(label.find('.'), std::string::npos) << label;
}

// The refusal has its own status, 2, where bad options give 1. Empty standard output shows that it
// comes even before the basename line.
TEST(CorvisoCli, MissingOutputDirectoryIsRefusedBeforeAnalysis) {
    TempDir dir;
    makeSong(dir.path + "/song.wav");
    RunResult r = runProgram({bin("corviso"), "song.wav", "nodir/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "corviso: output folder nodir/ does not exist; nothing analysed\n");
    EXPECT_EQ(r.out, "");
}

// Covers two points of failure: a path that does not exist, and a file that exists but holds no
// sound. Both must end in an ordinary exit with a nonzero status, not in a signal.
TEST(CorvisoCli, UnreadableInputEndsWithFailureNotCrash) {
    TempDir dir;
    writeFile(dir.path + "/junk.wav", "this is not a sound file at all");
    mkdir((dir.path + "/out").c_str(), 0755);
    for (const std::string& input : {std::string("missing.wav"), std::string("junk.wav")}) {
        RunResult r = runProgram({bin("corviso"), input, "out/"}, dir.path);
        SCOPED_TRACE(input);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.signaled);
        // A missing file is named with the reason; a file that is there reaches the sound loader.
        if (input == "missing.wav")
            EXPECT_EQ(r.err, "corviso: missing.wav: No such file or directory\n");
        else
            EXPECT_NE(r.err.find("import: soundfile error: "), std::string::npos) << r.err;
        // This is how the C++ runtime's report of an uncaught exception begins, so its absence
        // shows that the error was handled by the program.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos);
        // No summary after a failed stage.
        EXPECT_EQ(r.out.find("files\t"), std::string::npos);
    }
}

// 120ms begins with digits but is not an integer as a whole, so it is taken as the name of a beat
// file and not as a block length of 120. No such file exists in the folder.
TEST(CorvisoCli, MissingBeatFileEndsTheRun) {
    TempDir dir;
    makeSong(dir.path + "/song.wav");
    RunResult r = runProgram({bin("corviso"), "-b", "120ms", "song.wav", "./"}, dir.path);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.signaled);
    EXPECT_NE(r.err.find("File not found 120ms"), std::string::npos) << r.err;
}

// The line after "Creating PCPTrack..." is the number of blocks, and the test reads from it which
// meaning of -b was chosen. The song lasts 2 s, so blocks of 200 ms give 10 and blocks of 100 ms
// give 20.
TEST(CorvisoCli, BlockOptionChoosesBlockLengthOrBeatFile) {
    TempDir dir;
    makeSong(dir.path + "/song.wav");
    // -b above 99 is a block length.
    RunResult r = runProgram({bin("corviso"), "-v", "0", "-b", "200", "song.wav", "./"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Creating PCPTrack...\n10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("beat\t200\n"), std::string::npos);
    // -b 0 switches detection off: fixed 100 ms blocks.
    r = runProgram({bin("corviso"), "-v", "0", "-b", "0", "song.wav", "./"}, dir.path);
    EXPECT_NE(r.out.find("Creating PCPTrack...\n20\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Detecting Beats..."), std::string::npos);
    // A non-numeric argument names a beat file.
    writeFile(dir.path + "/beats.txt", "0\t1\n0,5\t1\n1,25\t1\n");
    r = runProgram({bin("corviso"), "-v", "0", "-b", "beats.txt", "song.wav", "./"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // Three beat times, 0, 0.5 and 1.25 s, bound two blocks. The sound after the last beat does
    // not add a third.
    EXPECT_NE(r.out.find("Creating PCPTrack...\n2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("beatfile\tbeats.txt\n"), std::string::npos);
}

// All four entries hold the same valid sound, so only the name decides. b.MP3 is passed over for
// its upper-case extension, .mp3 because nothing stands before the extension, and c because it has
// none.
TEST(CorvisoCli, DirectoryModeTakesOnlyWavAndMp3Entries) {
    TempDir dir;
    mkdir((dir.path + "/songs").c_str(), 0755);
    mkdir((dir.path + "/out").c_str(), 0755);
    makeSong(dir.path + "/songs/a.wav");
    makeSong(dir.path + "/songs/b.MP3");
    makeSong(dir.path + "/songs/.mp3");
    makeSong(dir.path + "/songs/c");
    // The prefix has no trailing slash: base names in a directory run start with "/", so "out" and
    // "/a" make out/a.txt.
    RunResult r = runProgram({bin("corviso"), "-v", "1", "songs", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "######################## a.wav############################\n"
              "basename: /a\n"
              "Creating Sounddata...\n"
              "Creating PCPTrack...\n"
              "20\n"
              "Creating Chordsequence...\n"
              "Creating Audacity labelfile out/a.txt...\n"
              "########################################################################\n");
    EXPECT_TRUE(fileExists(dir.path + "/out/a.txt"));
    // A directory run writes its summary to log.log in the output folder instead of standard
    // output, and without the empty line that closes it in a single-file run.
    EXPECT_EQ(readFile(dir.path + "/out/log.log"),
              "files\tsongs\nkey\t0\noptimize\t0\npcpalgo\t3\nbeat\t100\nnumchords\t1\noutdir\tout\nwindowsize\t2048\n");
}

TEST(CorvisoCli, StereoAndMp3InputsAreAnalysed) {
    TempDir dir;
    makeSong(dir.path + "/stereo.wav", 44100, 2);
    RunResult r = runProgram({bin("corviso"), "-v", "0", "stereo.wav", "./"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The same 20 blocks as for mono: the second channel must not be counted as extra playing
    // time.
    EXPECT_NE(r.out.find("Creating PCPTrack...\n20\n"), std::string::npos);

    makeSong(dir.path + "/m.wav");
    RunResult enc = runProgram({"/usr/bin/lame", "--quiet", "m.wav", "m.mp3"}, dir.path);
    // Without a working encoder only the MP3 half is left out, as the stereo checks above have
    // already run.
    if (enc.status != 0) GTEST_SKIP() << "lame cannot encode here";
    r = runProgram({bin("corviso"), "-v", "0", "m.mp3", "./"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-------Decoding MP3 file using L.A.M.E.-----------\n"), std::string::npos);
    // The decoded sound stays in the folder after the run, under the full input name with .wav
    // added.
    EXPECT_TRUE(fileExists(dir.path + "/m.mp3.wav"));
}

// A run that writes files comes first and provides the reference: --stdout must deliver the same
// bytes as the matching file, and --quiet must leave the written file unchanged.
TEST(CorvisoCli, StdoutCarriesTheOneResultAndQuietNothing) {
    TempDir dir;
    mkdir((dir.path + "/out").c_str(), 0755);
    mkdir((dir.path + "/songs").c_str(), 0755);
    makeSong(dir.path + "/song.wav");
    RunResult files = runProgram({bin("corviso"), "--format", "txt,lab", "song.wav", "out/"}, dir.path);
    ASSERT_EQ(files.status, 0) << files.err;

    struct Case {
        std::vector<std::string> options;
        std::string file;  // the file of a plain run that standard output must equal
    };
    // Without options the one output is the label file, level 1 being the default. With --format
    // lab it is the .lab file.
    for (const Case& c : {Case{{}, "out/song.txt"}, Case{{"--format", "lab"}, "out/song.lab"}}) {
        std::vector<std::string> argv = {bin("corviso"), "--stdout"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("song.wav");
        RunResult r = runProgram(argv, dir.path);  // the default prefix tmp/ does not exist: no file is needed
        SCOPED_TRACE(c.file);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, readFile(dir.path + "/" + c.file));
        // The progress lines and the summary go to the error stream.
        EXPECT_EQ(r.err.rfind("basename: song\nCreating Sounddata...\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("windowsize\t2048\n"), std::string::npos) << r.err;
    }

    // More than one output, or a folder, cannot go to one stream.
    RunResult r = runProgram({bin("corviso"), "--stdout", "-v", "3", "song.wav"}, dir.path);
    // Level 3 is 1 + 2, label and score, hence the count of 2 in the message. Nothing may reach
    // standard output before the refusal, or a reader of the stream would get part of a result.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "corviso: --stdout writes one output, these options ask for 2 (label, score); choose one with -v and "
                     "--format\n");
    r = runProgram({bin("corviso"), "--stdout", "songs"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corviso: --stdout takes one sound file, songs is a folder\n");

    // --quiet: the files as before, nothing on standard output.
    r = runProgram({bin("corviso"), "--quiet", "--format", "txt,lab", "song.wav", "songs/"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.path + "/songs/song.lab"), readFile(dir.path + "/out/song.lab"));
}

TEST(CorvisoCli, EmptyOutputPrefixNeverWritesAtTheRoot) {
    // The base name of songs/NAME.wav starts with "/": with an empty prefix the outputs would land in /.
    TempDir dir;
    // The process number makes the name unlikely to belong to any other file, which matters
    // because the test looks for it in / and deletes it there.
    const std::string name = "corviso_prefix_probe_" + std::to_string(getpid());
    mkdir((dir.path + "/songs").c_str(), 0755);
    makeSong(dir.path + "/songs/" + name + ".wav");
    // One single file and one folder, since they would write different names at the root:
    // /NAME.txt and, for the folder, also /log.log. The explicit std::string gives both list
    // elements the same type, which the loop over a braced list requires.
    for (const std::string& input : {"songs/" + name + ".wav", std::string("songs")}) {
        SCOPED_TRACE(input);
        // A /log.log that was there before the run proves nothing and is not the test's to remove,
        // so it is neither counted nor deleted.
        const bool logThere = fileExists("/log.log");
        RunResult r = runProgram({bin("corviso"), input, ""}, dir.path);
        // The result is stored before the files are unlinked and checked afterwards, so that a
        // failing run leaves nothing behind in /.
        const bool atRoot = fileExists("/" + name + ".txt") || (!logThere && fileExists("/log.log"));
        unlink(("/" + name + ".txt").c_str());
        if (!logThere) unlink("/log.log");
        EXPECT_FALSE(atRoot);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "corviso: the output prefix is empty: the outputs would go to the file-system root; give a "
                         "folder such as ./\n");
    }
    // Without a folder in the input the empty prefix names files in the working folder, as always.
    makeSong(dir.path + "/here.wav");
    // The base name is "here", without a slash, so an empty prefix gives here.txt relative to the
    // working folder and must stay allowed.
    RunResult r = runProgram({bin("corviso"), "here.wav", ""}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir.path + "/here.txt"));
}

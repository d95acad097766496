// End-to-end tests of directory runs over whole collections: a bad song does not stop the run, an
// unusable output folder is refused before any analysis, decoded MP3s and outputs never appear
// half-written, --jobs gives the serial run's files and text, --recursive mirrors sub-folders, and
// --skip-existing resumes an interrupted run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "utilities.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Chord progressions for the rendered songs; song i gets kProgressions[i % 4].
const char* const kProgressions[] = {
    "0\tCMaj\n1\tAMin\n2\tFMaj\n3\tGMaj\n4\tN\n",
    "0\tDMin\n1\tBbMaj\n2\tEMin\n3,5\tAMaj7\n4\tN\n",
    "0\tEbMaj\n1,5\tCMin7\n2,5\tAbMaj\n4\tN\n",
    "0\tF#Min\n2\tDMaj\n3\tC#Maj7\n4\tN\n",
};

// A rendered song of `seconds` (a multiple of 4): the variant's progression over and over.
void makeSong(const std::string& path, int variant = 0, int seconds = 4) {
    std::vector<std::pair<double, std::string>> chords;
    std::istringstream in(kProgressions[variant % 4]);
    std::string time, label;
    while (std::getline(in, time, '\t') && std::getline(in, label)) {
        for (char& ch : time)
            if (ch == ',') ch = '.';
        if (label != "N") chords.emplace_back(std::stod(time), label);
    }
    std::ostringstream labels;
    for (int start = 0; start < seconds; start += 4)
        for (const auto& c : chords) labels << start + c.first << "\t" << c.second << "\n";
    labels << seconds << "\tN\n";
    render::Options opt;
    std::string err;
    ASSERT_TRUE(render::renderLabelText(labels.str(), path, opt, &err)) << err;
}

// The same sound in another container (".aiff", ".flac"), written with libsndfile.
void convert(const std::string& wav, const std::string& out, int format) {
    SF_INFO in{};
    SNDFILE* src = sf_open(wav.c_str(), SFM_READ, &in);
    ASSERT_NE(src, nullptr);
    std::vector<float> frames(static_cast<size_t>(in.frames * in.channels));
    sf_readf_float(src, frames.data(), in.frames);
    sf_close(src);
    SF_INFO info = in;
    info.format = format;
    SNDFILE* dst = sf_open(out.c_str(), SFM_WRITE, &info);
    ASSERT_NE(dst, nullptr) << sf_strerror(nullptr);
    sf_writef_float(dst, frames.data(), in.frames);
    sf_close(dst);
}

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path; }

// Every file below folder: relative path -> content.
void readTree(const std::string& folder, const std::string& relative, std::map<std::string, std::string>& files) {
    DIR* dir = opendir((folder + "/" + relative).c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((folder + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            readTree(folder, rel, files);
        else
            files[rel] = readFile(folder + "/" + rel);
    }
    closedir(dir);
}

std::map<std::string, std::string> readTree(const std::string& folder) {
    std::map<std::string, std::string> files;
    readTree(folder, "", files);
    return files;
}

std::vector<std::string> namesOf(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
}

// Starts a program without waiting (output to /dev/null), e.g. to interrupt it.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

const std::string kSummary =
    "files\tsongs\nkey\t0\noptimize\t0\npcpalgo\t3\nbeat\t100\nnumchords\t1\noutdir\tout/\nwindowsize\t2048\n";

}  // namespace

TEST(Collection, UnreadableSongIsReportedSkippedAndListed) {
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/out");
    makeSong(dir.path + "/songs/a.wav", 0);
    writeFile(dir.path + "/songs/b.wav", "this is not a sound file at all");
    makeSong(dir.path + "/songs/c.wav", 1);
    // A song the runs before could not see: directory order is by name now.
    makeSong(dir.path + "/songs/B2.wav", 2);

    RunResult r = runProgram({bin("corviso"), "songs", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.err, "import: soundfile error: Format not recognised.\ncorviso: skipped songs/b.wav: sound-format\n");
    // Banners in name order; the bad song's block is closed like the others.
    const size_t b2 = r.out.find("# B2.wav#"), a = r.out.find("# a.wav#"), b = r.out.find("# b.wav#"),
                 c = r.out.find("# c.wav#");
    ASSERT_NE(c, std::string::npos) << r.out;
    EXPECT_TRUE(b2 < a && a < b && b < c) << r.out;
    EXPECT_NE(r.out.find("basename: /b\nCreating Sounddata...\n####"), std::string::npos) << r.out;
    EXPECT_EQ(namesOf(readTree(dir.path + "/out")),
              (std::vector<std::string>{"B2.txt", "a.txt", "c.txt", "log.log"}));
    EXPECT_EQ(readFile(dir.path + "/out/log.log"), kSummary + "failed\tsongs/b.wav\tsound-format\n");
}

TEST(Collection, UnusableOutputFolderIsRefusedBeforeAnalysis) {
    // Folders that cannot take files even for root: missing, or a path below a regular file.
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeSong(dir.path + "/songs/a.wav");
    writeFile(dir.path + "/file", "x");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"songs", "nodir/"}, "corviso: output folder nodir/ does not exist; nothing analysed\n"},
        {{"songs", "file/"}, "corviso: cannot use output folder file/: Not a directory; nothing analysed\n"},
        // The base name "/a" of songs/a.wav brings its own "/": the outputs would go to nodir/x/a.txt.
        {{"songs/a.wav", "nodir/"}, "corviso: output folder nodir// does not exist; nothing analysed\n"},
        {{"songs/a.wav", "nodir/x"}, "corviso: output folder nodir/x/ does not exist; nothing analysed\n"},
        {{"-j", "2", "--recursive", "songs", "nodir"}, "corviso: output folder nodir/ does not exist; nothing analysed\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv, dir.path);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // Nothing to write (-v 0, no beats): a single song needs no folder.
    RunResult r = runProgram({bin("corviso"), "-v", "0", "songs/a.wav", "nodir/"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;

    // A file that cannot be created later (a folder in its place): reported on a line of its own,
    // the other outputs are written, the run fails.
    makeFolder(dir.path + "/out");
    makeFolder(dir.path + "/out/a.txt");
    r = runProgram({bin("corviso"), "-v", "5", "songs/a.wav", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unable to open file out//a.txt\n");
    EXPECT_TRUE(fileExists(dir.path + "/out/a.pcp"));
    EXPECT_NE(r.out.find("windowsize\t2048\n"), std::string::npos);
}

TEST(Collection, ParallelRunEqualsSerialRunByteForByte) {
    TempDir dir;
    makeFolder(dir.path + "/songs");
    for (int i = 0; i < 6; ++i) makeSong(dir.path + "/songs/s" + std::to_string(i) + ".wav", i);
    writeFile(dir.path + "/songs/s3x.wav", "broken");
    const std::vector<std::vector<std::string>> optionSets = {
        {"-k", "-o", "-v", "7"},
        {"--accurate", "-k", "-v", "5"},
        {"-b", "2", "-n", "3", "-p"},
    };
    for (const auto& options : optionSets) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        std::vector<std::map<std::string, std::string>> trees;
        std::vector<RunResult> runs;
        for (const char* jobs : {"1", "2", "3"}) {
            TempDir outDir;  // the same printed names in every run: the output prefix is "out/"
            makeFolder(outDir.path + "/out");
            ASSERT_EQ(symlink((dir.path + "/songs").c_str(), (outDir.path + "/songs").c_str()), 0);
            std::vector<std::string> argv = {bin("corviso"), "--jobs", jobs};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), {"songs", "out/"});
            runs.push_back(runProgram(argv, outDir.path));
            trees.push_back(readTree(outDir.path + "/out"));
        }
        EXPECT_EQ(runs[0].status, 2);
        EXPECT_GE(trees[0].size(), 7u);
        for (size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].status, runs[0].status);
            EXPECT_EQ(runs[i].out, runs[0].out);
            EXPECT_EQ(runs[i].err, runs[0].err);
            EXPECT_TRUE(trees[i] == trees[0]);
        }
    }
}

TEST(Collection, RecursiveRunMirrorsFoldersAndSeparatesCollisions) {
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/songs/live");
    makeFolder(dir.path + "/songs/live/deep");
    makeFolder(dir.path + "/out");
    makeSong(dir.path + "/songs/top.wav", 0);
    makeSong(dir.path + "/songs/UPPER.WAV", 1);
    makeSong(dir.path + "/songs/live/b.Wav", 2);
    convert(dir.path + "/songs/top.wav", dir.path + "/songs/live/deep/c.AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    makeSong(dir.path + "/songs/live/song.wav", 3);
    convert(dir.path + "/songs/live/b.Wav", dir.path + "/songs/live/song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeFile(dir.path + "/songs/notes.txt", "not a song");
    writeFile(dir.path + "/songs/live/cover.jpg", "not a song");

    RunResult r = runProgram({bin("corviso"), "--recursive", "-j", "2", "songs", "out/"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "corviso: warning: live/song.flac live/song.wav would write the same outputs (out/live/song.*); each "
              "keeps its whole name instead\n");
    const auto out = readTree(dir.path + "/out");
    EXPECT_EQ(namesOf(out), (std::vector<std::string>{"UPPER.txt", "live/b.txt", "live/deep/c.txt",
                                                      "live/song.flac.txt", "live/song.wav.txt", "log.log", "top.txt"}));
    // The same sound gives the same labels wherever it lies and whatever its container.
    EXPECT_EQ(out.at("live/deep/c.txt"), out.at("top.txt"));
    EXPECT_EQ(out.at("live/song.flac.txt"), out.at("live/b.txt"));
    EXPECT_NE(out.at("live/song.wav.txt"), out.at("live/b.txt"));
    EXPECT_NE(r.out.find("######################## live/deep/c.AIFF####"), std::string::npos) << r.out;
    // The top folder's songs are named as in a plain directory run.
    EXPECT_NE(r.out.find("Creating Audacity labelfile out//top.txt..."), std::string::npos) << r.out;
}

TEST(Collection, DecodedMp3AppearsOnlyWhenComplete) {
    // Stand-ins for lame: one dies halfway through writing, one copies its input (the "MP3"s here are
    // WAV files, which is all the loader needs of the decoded file).
    TempDir dir;
    makeFolder(dir.path + "/bin");
    makeFolder(dir.path + "/dying");
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/out");
    writeFile(dir.path + "/dying/lame", "#!/bin/sh\nhead -c 30000 \"$2\" > \"$3\"\nkill -9 $$\n");
    writeFile(dir.path + "/bin/lame", "#!/bin/sh\ncat \"$2\" > \"$3\"\n");
    chmod((dir.path + "/dying/lame").c_str(), 0755);
    chmod((dir.path + "/bin/lame").c_str(), 0755);
    makeSong(dir.path + "/songs/x.mp3", 0);
    makeSong(dir.path + "/songs/y.wav", 1);

    RunResult r = runProgram({bin("corviso"), "songs", "out/"}, dir.path, "", "PATH=" + dir.path + "/dying:/usr/bin:/bin");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("corviso: importMP3: lame decoding of mp3 failed\ncorviso: skipped songs/x.mp3: sound-decode\n"),
              std::string::npos)
        << r.err;
    // Nothing beside the MP3 that a later run could take for a song.
    EXPECT_EQ(namesOf(readTree(dir.path + "/songs")), (std::vector<std::string>{"x.mp3", "y.wav"}));

    // A decoded copy beside its MP3 is not a song of its own.
    r = runProgram({bin("corviso"), "songs", "out/"}, dir.path, "", "PATH=" + dir.path + "/bin:/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(namesOf(readTree(dir.path + "/songs")), (std::vector<std::string>{"x.mp3", "x.mp3.wav", "y.wav"}));
    r = runProgram({bin("corviso"), "songs", "out/"}, dir.path, "", "PATH=" + dir.path + "/bin:/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("x.mp3.wav#"), std::string::npos) << r.out;
    EXPECT_EQ(namesOf(readTree(dir.path + "/out")), (std::vector<std::string>{"log.log", "x.txt", "y.txt"}));
}

TEST(Collection, Mp3InReadOnlyFolderIsDecodedElsewhere) {
    // Permission bits do not stop root: the program then runs as "nobody".
    TempDir dir;
    makeFolder(dir.path + "/bin");
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/out");
    writeFile(dir.path + "/bin/lame", "#!/bin/sh\ncat \"$2\" > \"$3\"\n");
    makeSong(dir.path + "/songs/x.mp3", 0);
    chmod(dir.path.c_str(), 0755);
    chmod((dir.path + "/bin/lame").c_str(), 0755);
    chmod((dir.path + "/songs/x.mp3").c_str(), 0644);
    chmod((dir.path + "/songs").c_str(), 0555);
    chmod((dir.path + "/out").c_str(), 0777);
    const bool root = geteuid() == 0;
    if (root && chown(dir.path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot hand the folder to nobody";
    if (root) chown((dir.path + "/songs").c_str(), 65534, 65534);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        dup2(open("/dev/null", O_WRONLY), 1);
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        setenv("PATH", (dir.path + "/bin:/usr/bin:/bin").c_str(), 1);
        setenv("TMPDIR", (dir.path + "/out").c_str(), 1);
        execl(bin("corviso").c_str(), "corviso", "songs/x.mp3", "out/", (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string err;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126) GTEST_SKIP() << "nobody cannot enter the test folder";
    // The build may lie below a private folder (mktemp -d makes 0700 ones) that nobody cannot reach.
    if (root && WEXITSTATUS(status) == 127) GTEST_SKIP() << "nobody cannot run the program in this build folder";
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err.rfind("corviso: importMP3: the folder of songs/x.mp3 is not writable; decoding into " + dir.path +
                            "/out/corviso-mp3-",
                        0),
              0u)
        << err;
    // The private copy is gone; the labels are written.
    EXPECT_EQ(namesOf(readTree(dir.path + "/out")), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(namesOf(readTree(dir.path + "/songs")), (std::vector<std::string>{"x.mp3"}));
    chmod((dir.path + "/songs").c_str(), 0755);
}

TEST(Collection, InterruptedRunLeavesCompleteFilesAndResumes) {
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeSong(dir.path + "/songs/s0.wav", 0, 24);
    makeSong(dir.path + "/songs/s1.wav", 1, 24);
    for (int i = 2; i < 6; ++i) writeFile(dir.path + "/songs/s" + std::to_string(i) + ".wav", readFile(dir.path + "/songs/s" + std::to_string(i % 2) + ".wav"));
    const std::vector<std::string> options = {"-k", "-v", "7"};
    auto argv = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> a = {bin("corviso")};
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"songs", "out/"});
        return a;
    };
    makeFolder(dir.path + "/out");
    RunResult full = runProgram(argv({}), dir.path);
    ASSERT_EQ(full.status, 0) << full.err;
    const auto reference = readTree(dir.path + "/out");
    ASSERT_EQ(reference.size(), 19u);

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", dir.path + "/out"}).status, 0);
        makeFolder(dir.path + "/out");
        // Interrupted as soon as the first song's files are there: on a loaded machine a fixed share of
        // the whole run's time may fall before the first song or after the last.
        pid_t pid = startProgram(argv({"-j", jobs}), dir.path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            bool any = false;
            for (int i = 0; i < 6 && !any; ++i) any = fileExists(dir.path + "/out/s" + std::to_string(i) + ".sco");
            if (any) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // workers end on the forwarded signal

        // Whatever is there is complete; no half-written or temporary file is left; the log says the
        // run did not end.
        auto partial = readTree(dir.path + "/out");
        ASSERT_TRUE(partial.count("log.log"));
        EXPECT_NE(partial["log.log"].find("\nunfinished\t"), std::string::npos) << partial["log.log"];
        partial.erase("log.log");
        for (const auto& f : partial) {
            ASSERT_TRUE(reference.count(f.first)) << f.first;
            EXPECT_TRUE(f.second == reference.at(f.first)) << f.first;
        }
        EXPECT_LT(partial.size(), reference.size() - 1) << "the run ended before the signal";
        // A song counts as done when all its files are there; one cut between its files is analysed again.
        size_t done = 0;
        for (int i = 0; i < 6; ++i) {
            const std::string prefix = "s" + std::to_string(i) + ".";
            bool all = true;
            for (const auto& f : reference)
                if (f.first.compare(0, prefix.size(), prefix) == 0 && !partial.count(f.first)) all = false;
            done += all;
        }

        // Resumed: the finished songs are left alone, the rest analysed.
        RunResult resumed = runProgram(argv({"--skip-existing", "-j", jobs}), dir.path);
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        size_t skipped = 0;
        for (size_t pos = 0; (pos = resumed.out.find("skipping s", pos)) != std::string::npos; ++pos) ++skipped;
        EXPECT_EQ(skipped, done);
        EXPECT_TRUE(readTree(dir.path + "/out") == reference);
    }
}

TEST(Collection, ParallelRecipeEqualsDirectoryRun) {
    // The recipe of the README run on this machine alone (-S :) writes what a directory run writes.
    if (findOnPath("parallel").empty()) GTEST_SKIP() << "GNU parallel is not installed (bash build.sh installs it)";
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/ref");
    makeFolder(dir.path + "/out");
    for (int i = 0; i < 4; ++i) makeSong(dir.path + "/songs/s" + std::to_string(i) + ".wav", i);
    RunResult plain = runProgram({bin("corviso"), "-k", "-v", "7", "songs", "ref/"}, dir.path);
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult recipe = runProgram({"/bin/bash", source("scripts/parallel_collection.sh"), "songs", "out", ":", "-k", "-v", "7"},
                                  dir.path, "", "CORVISO=" + bin("corviso"));
    ASSERT_EQ(recipe.status, 0) << recipe.err;
    auto expected = readTree(dir.path + "/ref");
    expected.erase("log.log");
    EXPECT_EQ(expected.size(), 12u);
    EXPECT_TRUE(readTree(dir.path + "/out") == expected);
}

TEST(Collection, NameClashesKeepBothResultsInEveryMode) {
    // song.wav and song.mp3 are two different songs; the stand-in lame copies its input.
    TempDir dir;
    makeFolder(dir.path + "/bin");
    makeFolder(dir.path + "/songs");
    writeFile(dir.path + "/bin/lame", "#!/bin/sh\ncat \"$2\" > \"$3\"\n");
    chmod((dir.path + "/bin/lame").c_str(), 0755);
    makeSong(dir.path + "/songs/song.wav", 0);
    makeSong(dir.path + "/songs/song.mp3", 1);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-j", "2"}, {"--recursive"}}) {
        SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", dir.path + "/out", dir.path + "/songs/song.mp3.wav"}).status, 0);
        makeFolder(dir.path + "/out");
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), mode.begin(), mode.end());
        argv.insert(argv.end(), {"songs", "out/"});
        RunResult r = runProgram(argv, dir.path, "", "PATH=" + dir.path + "/bin:/usr/bin:/bin");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("corviso: warning: song.mp3 song.wav would write the same outputs (out//song.*)"),
                  std::string::npos)
            << r.err;
        const auto out = readTree(dir.path + "/out");
        EXPECT_EQ(namesOf(out), (std::vector<std::string>{"log.log", "song.mp3.txt", "song.wav.txt"}));
        if (out.size() == 3) {
            EXPECT_NE(out.at("song.mp3.txt"), out.at("song.wav.txt"));
        }
    }
}

TEST(Collection, OnlyRegularFilesAreSongs) {
    // A FIFO named like a song would block the loader for ever; a folder named like one is no song either.
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/songs/folder.wav");
    makeFolder(dir.path + "/out");
    makeSong(dir.path + "/songs/a.wav", 0);
    ASSERT_EQ(mkfifo((dir.path + "/songs/pipe.wav").c_str(), 0644), 0);
    ASSERT_EQ(symlink("a.wav", (dir.path + "/songs/link.wav").c_str()), 0);
    for (const char* recursive : {"-k", "--recursive"}) {
        SCOPED_TRACE(recursive);
        RunResult r = runProgram({"/usr/bin/timeout", "60", bin("corviso"), recursive, "songs", "out/"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("pipe.wav"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("folder.wav"), std::string::npos) << r.out;
        EXPECT_EQ(namesOf(readTree(dir.path + "/out")), (std::vector<std::string>{"a.txt", "link.txt", "log.log"}));
    }
}

TEST(Collection, UnreadableSubFolderIsALoggedFailure) {
    // Permission bits do not stop root: the program then runs as "nobody".
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/songs/locked");
    makeFolder(dir.path + "/out");
    makeSong(dir.path + "/songs/a.wav", 0);
    makeSong(dir.path + "/songs/locked/b.wav", 1);
    chmod(dir.path.c_str(), 0755);
    chmod((dir.path + "/songs").c_str(), 0755);
    chmod((dir.path + "/songs/a.wav").c_str(), 0644);
    chmod((dir.path + "/songs/locked").c_str(), 0);
    chmod((dir.path + "/out").c_str(), 0777);
    const bool root = geteuid() == 0;
    pid_t pid = fork();
    if (pid == 0) {
        const int err = open((dir.path + "/out/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(err, 2);
        dup2(open("/dev/null", O_WRONLY), 1);
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        execl(bin("corviso").c_str(), "corviso", "--recursive", "songs", "out/", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod((dir.path + "/songs/locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126) GTEST_SKIP() << "nobody cannot enter the test folder";
    if (root && WEXITSTATUS(status) == 127) GTEST_SKIP() << "nobody cannot run the program in this build folder";
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string reason = "cannot read folder songs/locked: Permission denied";
    EXPECT_EQ(readFile(dir.path + "/out/stderr"), "corviso: skipped songs/locked: " + reason + "\n");
    EXPECT_TRUE(fileExists(dir.path + "/out/a.txt"));
    EXPECT_EQ(readFile(dir.path + "/out/log.log"),
              "files\tsongs\nkey\t0\noptimize\t0\npcpalgo\t3\nbeat\t100\nnumchords\t1\noutdir\tout/\nwindowsize\t2048\n"
              "failed\tsongs/locked\t" + reason + "\n");
}

TEST(Collection, LogNamesEveryFailureAndKeepsOtherRunsLines) {
    TempDir dir;
    makeFolder(dir.path + "/one");
    makeFolder(dir.path + "/two");
    makeFolder(dir.path + "/out");
    makeSong(dir.path + "/one/a.wav", 0);
    writeFile(dir.path + "/one/tab\there.wav", "not a sound");
    writeFile(dir.path + "/one/new\nline.wav", "not a sound");
    writeFile(dir.path + "/two/c.wav", "not a sound");
    makeFolder(dir.path + "/out/a.txt");  // the label file of a.wav cannot be created

    RunResult r = runProgram({bin("corviso"), "one", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    const std::string header1 = "files\tone\nkey\t0\noptimize\t0\npcpalgo\t3\nbeat\t100\nnumchords\t1\noutdir\tout/\n";
    std::string log = readFile(dir.path + "/out/log.log");
    EXPECT_EQ(log.rfind(header1 + "windowsize\t2048\n", 0), 0u) << log;
    const std::string failA = "failed\tone/a.wav\tcannot create out//a.txt: Is a directory\n";
    EXPECT_NE(log.find(failA), std::string::npos) << log;
    EXPECT_NE(log.find("\nfailed\tone/new\\nline.wav\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\nfailed\tone/tab\\there.wav\t"), std::string::npos) << log;
    // Every line keeps its form: a key and a value, or "failed", the song and the reason.
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
        EXPECT_EQ(tabs, line.rfind("failed\t", 0) == 0 ? 2u : 1u) << line;
    }

    // A second run into the same folder keeps the first run's failure lines.
    r = runProgram({bin("corviso"), "two", "out/"}, dir.path);
    EXPECT_EQ(r.status, 2);
    log = readFile(dir.path + "/out/log.log");
    EXPECT_EQ(log.rfind("files\ttwo\n", 0), 0u) << log;
    EXPECT_NE(log.find("\nfailed\ttwo/c.wav\t"), std::string::npos) << log;
    EXPECT_NE(log.find(failA), std::string::npos) << log;
    EXPECT_NE(log.find("\nfailed\tone/new\\nline.wav\t"), std::string::npos) << log;

    // The first folder again, its output mended: its own lines are decided anew, the other run's stay.
    ASSERT_EQ(rmdir((dir.path + "/out/a.txt").c_str()), 0);
    r = runProgram({bin("corviso"), "one", "out/"}, dir.path);
    log = readFile(dir.path + "/out/log.log");
    EXPECT_EQ(log.find("one/a.wav"), std::string::npos) << log;
    EXPECT_NE(log.find("\nfailed\ttwo/c.wav\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("unfinished"), std::string::npos) << log;
}

TEST(Collection, StaleTemporariesGoAndIncompleteOutputsAreRedone) {
    TempDir dir;
    makeFolder(dir.path + "/songs");
    makeFolder(dir.path + "/out");
    for (int i = 0; i < 3; ++i) makeSong(dir.path + "/songs/s" + std::to_string(i) + ".wav", i);
    // A process that has ended, and this one, which still runs.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // Temporaries carry the owner (this machine and PID namespace) before the process id.
    const std::string owner = corviso::temporaryOwner() + "-";
    const std::string gone = owner + std::to_string(dead), alive = owner + std::to_string(getpid());
    writeFile(dir.path + "/out/s0.json.part-" + gone + "-3", "{\"cut");
    writeFile(dir.path + "/songs/x.mp3.wav.part-" + gone + "-0", "RIFF");
    writeFile(dir.path + "/out/s1.txt.part-" + alive + "-1", "0\t");

    const std::vector<std::string> argv = {bin("corviso"), "--format", "txt,json", "songs", "out/"};
    RunResult r = runProgram(argv, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto reference = readTree(dir.path + "/out");
    EXPECT_FALSE(reference.count("s0.json.part-" + gone + "-3"));
    EXPECT_FALSE(fileExists(dir.path + "/songs/x.mp3.wav.part-" + gone + "-0"));
    EXPECT_TRUE(reference.count("s1.txt.part-" + alive + "-1"));

    // An empty label file and a cut JSON file are not done; the intact song is skipped.
    writeFile(dir.path + "/out/s0.txt", "");
    writeFile(dir.path + "/out/s1.json", reference.at("s1.json").substr(0, 40));
    std::vector<std::string> resume = argv;
    resume.insert(resume.begin() + 1, "--skip-existing");
    r = runProgram(resume, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipping s2.wav: its outputs exist\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipping s0.wav"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipping s1.wav"), std::string::npos) << r.out;
    EXPECT_TRUE(readTree(dir.path + "/out") == reference);
}

// The batch runner: the folder scan takes only regular files, in name order; every way of running
// (one by one, threads, worker processes) reports every song once, in order, with its failure as a value;
// the done callback can stop a run; a complete output is told from a cut or empty one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Batch.h"
#include "core/Outputs.h"
#include "utilities.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

std::vector<std::string> names(const corviso::FolderScan& scan) {
    std::vector<std::string> n;
    for (const corviso::ScanEntry& e : scan.entries) n.push_back(e.name);
    return n;
}

std::vector<corviso::BatchSong> songs(size_t n) {
    std::vector<corviso::BatchSong> list;
    for (size_t i = 0; i < n; ++i) {
        corviso::BatchSong s;
        s.index = i;
        s.name = "s" + std::to_string(i) + ".wav";
        s.path = "songs/" + s.name;
        s.skipped = i == 2;
        list.push_back(s);
    }
    return list;
}

// Song 4 throws, song 5 fails with an Error value, the others hand back their name.
corviso::SongOutcome work(const corviso::BatchSong& s) {
    std::cout << "analysing " << s.name << std::endl;
    if (s.index == 4) throw std::runtime_error("broken song");
    corviso::SongOutcome o;
    if (s.index == 5) o.error.emplace(corviso::ErrorKind::Sound, "soundfileerror", s.path);
    o.outputErrors.emplace_back(corviso::ErrorKind::Output, "cannot write x", "out/x");
    o.report = s.name;
    o.windowSize = 2048;
    o.seconds = 1.5 * static_cast<double>(s.index);
    return o;
}

}  // namespace

TEST(Batch, ScanTakesRegularFilesInNameOrder) {
    TempDir dir;
    const std::string d = dir.path;
    for (const char* f : {"b.wav", "a.mp3", "c.WAV", "d.flac", "x.mp3", "x.mp3.wav", "notes.txt", "e.wav.part-1-2"})
        writeFile(d + "/" + f, "x");
    ASSERT_EQ(mkfifo((d + "/pipe.wav").c_str(), 0644), 0);
    ASSERT_EQ(symlink((d + "/b.wav").c_str(), (d + "/link.wav").c_str()), 0);
    ASSERT_EQ(symlink((d + "/gone.wav").c_str(), (d + "/dangling.wav").c_str()), 0);
    ASSERT_EQ(mkdir((d + "/folder.wav").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    writeFile(d + "/sub/z.Wav", "x");
    writeFile(d + "/sub/y.lab", "x");

    corviso::FolderScan plain = corviso::scanFolder(d, corviso::ScanOptions());
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a.mp3", "b.wav", "link.wav", "x.mp3"}));
    EXPECT_TRUE(plain.failures.empty());
    EXPECT_EQ(plain.entries[0].path, d + "/a.mp3");

    corviso::FolderScan deep = corviso::scanFolder(d, corviso::ScanOptions(true, true));
    EXPECT_EQ(names(deep), (std::vector<std::string>{"a.mp3", "b.wav", "c.WAV", "d.flac", "link.wav", "sub/z.Wav",
                                                     "x.mp3"}));
    corviso::ScanOptions labels(true);
    labels.extensions = {".lab", ".txt"};
    EXPECT_EQ(names(corviso::scanFolder(d, labels)), (std::vector<std::string>{"notes.txt", "sub/y.lab"}));
    corviso::ScanOptions folders;
    folders.folders = true;
    EXPECT_EQ(names(corviso::scanFolder(d, folders)), (std::vector<std::string>{"folder.wav", "sub"}));

    corviso::FolderScan missing = corviso::scanFolder(d + "/nothing", corviso::ScanOptions());
    ASSERT_EQ(missing.failures.size(), 1u);
    EXPECT_EQ(missing.failures[0].path(), d + "/nothing");
    EXPECT_EQ(std::string(missing.failures[0].what()), "cannot read folder " + d + "/nothing: No such file or directory");
}

TEST(Batch, EveryWayOfRunningReportsEverySongOnceInOrder) {
    struct Way {
        unsigned jobs;
        corviso::Workers workers;
    };
    for (const Way& way : {Way{1, corviso::Workers::Processes}, Way{3, corviso::Workers::Threads},
                           Way{3, corviso::Workers::Processes}}) {
        SCOPED_TRACE(std::to_string(way.jobs) + (way.workers == corviso::Workers::Threads ? " threads" : " processes"));
        corviso::BatchOptions options;
        options.jobs = way.jobs;
        options.workers = way.workers;
        std::vector<size_t> order;
        testing::internal::CaptureStdout();
        const bool completed = corviso::runBatch(songs(9), options, work,
                                                 [&](const corviso::BatchSong& s, const corviso::SongOutcome& o) -> bool {
                                                     order.push_back(s.index);
                                                     EXPECT_EQ(o.skipped, s.index == 2);
                                                     if (s.index == 2) return true;
                                                     if (s.index == 4) {
                                                         EXPECT_TRUE(o.error && std::string(o.error->what()) == "broken song");
                                                         // Not the sound's fault: a kind of its own.
                                                         EXPECT_TRUE(o.error && o.error->kind() == corviso::ErrorKind::Internal &&
                                                                     std::string(corviso::kindName(o.error->kind())) == "internal");
                                                         return true;
                                                     }
                                                     EXPECT_EQ(o.report, s.name);
                                                     EXPECT_EQ(o.seconds, 1.5 * static_cast<double>(s.index));
                                                     EXPECT_EQ(o.error.has_value(), s.index == 5);
                                                     EXPECT_TRUE(o.failed());
                                                     EXPECT_TRUE(o.outputErrors.size() == 1 && o.outputErrors[0].path() == "out/x");
                                                     // A worker process's text comes back with its song.
                                                     if (way.workers == corviso::Workers::Processes && way.jobs > 1)
                                                         EXPECT_EQ(o.out, "analysing " + s.name + "\n");
                                                     else
                                                         EXPECT_FALSE(o.result);
                                                     return true;
                                                 });
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(completed);
        EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST(Batch, DoneCallbackStopsTheRun) {
    for (corviso::Workers workers : {corviso::Workers::Threads, corviso::Workers::Processes}) {
        corviso::BatchOptions options;
        options.jobs = 2;
        options.workers = workers;
        std::vector<size_t> order;
        testing::internal::CaptureStdout();
        const bool completed = corviso::runBatch(songs(20), options, work, [&](const corviso::BatchSong& s, const corviso::SongOutcome&) {
            order.push_back(s.index);
            return s.index < 3;
        });
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(completed);
        EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
    }
}

TEST(Batch, CompleteOutputsAreToldFromCutOrEmptyOnes) {
    TempDir dir;
    struct Case {
        std::string kind, text;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"label", "0\t-1\n0\tAMin\n2,1\tFMaj\n", true},
        {"label", "", false},
        {"label", "0\t-1\n0\tAMin\n2,1\tFM", false},        // cut short
        {"label", "garbage\n", false},                       // no key line
        {"label", std::string("0\t-1\n\0\0\0\n", 9), false}, // a block never written
        {"json", "{\"song\": {\"seconds\": 2.0}}\n", true},
        {"json", "{\"song\": {\"seconds\": 2.0}\n", false},
        {"svg", "<svg>\n</svg>\n", true},
        {"svg", "<svg>\n<rect/>\n", false},
        {"score", "f1 0 8192 10 1\ne\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + ": " + c.text);
        const std::string path = dir.path + "/out." + c.kind;
        writeFile(path, c.text);
        EXPECT_EQ(corviso::outputComplete({c.kind, path}), c.complete);
    }
    EXPECT_FALSE(corviso::outputComplete({"label", dir.path + "/missing.txt"}));
}

TEST(Batch, LogFieldsCannotBreakTheLineFormat) {
    EXPECT_EQ(corviso::logField("songs/a.wav"), "songs/a.wav");
    EXPECT_EQ(corviso::logField("a\tb\nc\\d\r"), "a\\tb\\nc\\\\d\\r");
}

// Songs named one by one: stems from the base names, the whole file name where two would share a stem,
// and a song that would overwrite another's files left out with the reason.
TEST(Batch, SongsGivenOneByOneNeverShareOutputs) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> stems;     // of the songs run, in the given order
        std::vector<std::string> refused;   // paths left out
        size_t warnings;
    };
    const std::vector<Case> cases{
        {{"a.wav", "songs/b.mp3"}, {"out/a", "out/b"}, {}, 0},
        {{"a.wav", "a.mp3"}, {"out/a.wav", "out/a.mp3"}, {}, 1},
        {{"x/a.wav", "y/a.wav"}, {"out/a"}, {"y/a.wav"}, 0},
        {{"a.wav", "a.wav", "b.wav"}, {"out/a", "out/b"}, {"a.wav"}, 0},
        {{"x/a.wav", "a.mp3", "y/a.wav"}, {"out/a.wav", "out/a.mp3"}, {"y/a.wav"}, 1},
        {{"noext", "x/noext"}, {"out/noext"}, {"x/noext"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths[0] + " " + c.paths[1]);
        const corviso::BatchPlan plan = corviso::planSongs(c.paths, "out/");
        std::vector<std::string> stems, refused;
        for (const corviso::BatchSong& s : plan.songs) {
            stems.push_back(s.stem);
            EXPECT_EQ(s.path, c.paths[s.index]);
        }
        for (const corviso::Error& e : plan.failures) {
            refused.push_back(e.path());
            EXPECT_EQ(e.kind(), corviso::ErrorKind::Input);
            EXPECT_NE(std::string(e.what()).find("would write the same files as"), std::string::npos) << e.what();
        }
        EXPECT_EQ(stems, c.stems);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(plan.warnings.size(), c.warnings);
    }
}

// Stale temporaries: only those of this machine and PID namespace whose process is gone are removed at
// once; another owner's (another container sharing the folder) and the older unowned names only when
// unchanged for more than a day, since their process ids cannot be asked about here.
TEST(Batch, StaleTemporariesOfOtherOwnersStayUntilOld) {
    TempDir dir;
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string me = temporaryOwner(), other = me == "00000000" ? "11111111" : "00000000";
    const std::string gone = std::to_string(dead), alive = std::to_string(getpid());
    const long day = kForeignTemporaryAge;
    const struct {
        std::string name;
        long ageSeconds;
        bool removed;
    } cases[] = {
        {"a.txt.part-" + me + "-" + gone + "-1", 0, true},            // ours, process gone
        {"b.txt.part-" + me + "-" + alive + "-1", 2 * day, false},    // ours, still running (old or not)
        {"c.txt.part-" + other + "-" + gone + "-1", 0, false},        // another container's, recent
        {"d.txt.part-" + other + "-" + gone + "-1", day + 600, true},  // another container's, over a day old
        {"e.txt.part-" + gone + "-1", 3600, false},                   // an older version's name, recent
        {"f.txt.part-" + gone + "-1", day + 600, true},                // an older version's name, old
        {"g.txt", 2 * day, false},                                     // not a temporary
        {"h.txt.part-" + me + "-x-1", 2 * day, false},                // not a temporary's name
    };
    for (const auto& c : cases) {
        const std::string path = dir.path + "/" + c.name;
        writeFile(path, "x");
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - c.ageSeconds;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    int expected = 0;
    for (const auto& c : cases) expected += c.removed ? 1 : 0;
    EXPECT_EQ(removeStaleTemporaries(dir.path), expected);
    for (const auto& c : cases) EXPECT_EQ(fileExists(dir.path + "/" + c.name), !c.removed) << c.name;
    // A name made here carries this owner.
    EXPECT_EQ(temporarySibling("out/a.txt").rfind("out/a.txt.part-" + me + "-" + alive + "-", 0), 0u);
    EXPECT_EQ(me.size(), 8u);
    EXPECT_EQ(me, temporaryOwner());
}

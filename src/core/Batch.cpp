/*
 * Builds a batch of songs from a folder or a list of paths, runs an analysis callback over them,
 * and writes each song's output files and the batch log. A plan from planBatch or planSongs fixes
 * each song's output stem first; runBatch then works through the list serially, in worker
 * processes or in threads. Whichever way it runs, outcomes reach the done callback in list order,
 * and a false from it ends the run. Exceptions of one song become an error in its outcome, so the
 * other songs still run. BatchLog writes its file twice, at construction marked as unfinished and
 * again in finish, with the failures collected in between.
 */
#include "Batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Formats.h"
#include "Outputs.h"
#include "Recognition.h"
#include "Sounddata.h"
#include "WorkerPool.h"
#include "Writers.h"
#include "utilities.h"

namespace corviso {

namespace {

// The name must be longer than the suffix: a file called just ".wav" has no stem and does not
// match.
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A given list of extensions decides alone. Without one the name needs a dot after its first
// character, and the comparison is case-sensitive for the two default extensions.
bool wantedFile(const std::string& name, const ScanOptions& o) {
    if (!o.extensions.empty()) {
        for (const std::string& e : o.extensions)
            if (endsWith(name, e)) return true;
        return false;
    }
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    if (o.anySoundFile) return isSoundFileName(name);
    const std::string extension = name.substr(dot);
    return extension == ".wav" || extension == ".mp3";
}

// The decoded copy NAME.mp3.wav of an MP3 NAME.mp3 in the same folder.
bool isDecodedCopy(const std::string& name, const std::set<std::string>& siblings) {
    // For "a.mp3.wav" the name less its last four characters is "a.mp3", which must be a sibling;
    // "b.wav" gives "b" and normally stays a song.
    return endsWith(name, ".wav") && siblings.count(name.substr(0, name.size() - 4)) > 0;
}

// Walks depth first, appending to out: relative is the path below top, empty for top itself. A
// folder that cannot be read adds a failure and no entries, and the walk goes on with its
// neighbours.
void scanInto(const std::string& top, const std::string& relative, const ScanOptions& o, FolderScan& out) {
    const std::string folder = relative.empty() ? top : top + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        out.failures.emplace_back(ErrorKind::Input, "cannot read folder " + folder + ": " + std::strerror(errno),
                                  folder);
        return;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before the
        // call tells them apart.
        errno = 0;
        const struct dirent* e = readdir(dir);
        if (!e) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Kept before closedir, which may set errno itself.
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        out.failures.emplace_back(ErrorKind::Input,
                                  "cannot read folder " + folder + ": " + std::strerror(readError), folder);
        return;
    }
    // readdir gives names in no defined order; sorting makes the songs' order, and so the
    // reports', repeatable.
    std::sort(names.begin(), names.end());
    const std::set<std::string> siblings(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat link;
        // lstat does not follow links, so a link to a folder is never descended into and a cycle
        // of links cannot make the recursion endless. A name that vanished since the listing is
        // passed over.
        if (lstat(path.c_str(), &link) != 0) continue;
        if (S_ISDIR(link.st_mode) && o.recursive) {
            scanInto(top, rel, o, out);
            continue;
        }
        // Only regular files are songs: a FIFO, a device or a socket would block or fail the read.
        struct stat st;
        // Here links are followed, so that a link to a sound file counts as a song.
        if (stat(path.c_str(), &st) != 0) continue;
        if (o.folders) {
            if (S_ISDIR(st.st_mode) && name[0] != '.') out.entries.push_back({rel, path});
            continue;
        }
        if (!S_ISREG(st.st_mode) || !wantedFile(name, o)) continue;
        // Only for the default choice of files: a caller that lists its extensions gets the
        // decoded copies too.
        if (o.extensions.empty() && isDecodedCopy(name, siblings)) continue;
        out.entries.push_back({rel, path});
    }
}

// One song's outcome across a process boundary: numbers, then length-prefixed texts.
void putText(std::string& to, const std::string& text) {
    // "ab" becomes "2:ab". The length in front lets the text hold colons, line breaks or any other
    // byte without escaping.
    to += std::to_string(text.size());
    to += ':';
    to += text;
}

// Reads one text at pos and moves pos behind it: from "2:ab1:c" at 0 it gives "ab" and leaves pos
// at 4. On a missing colon or an unreadable length, pos and text stay as they were.
bool getText(const std::string& from, size_t& pos, std::string& text) {
    const size_t colon = from.find(':', pos);
    if (colon == std::string::npos) return false;
    size_t n = 0;
    try {
        n = std::stoul(from.substr(pos, colon - pos));
    } catch (...) {
        return false;
    }
    if (colon + 1 + n > from.size()) return false;
    text = from.substr(colon + 1, n);
    pos = colon + 1 + n;
    return true;
}

// Four texts, in the order in which getError reads them; a change to one needs the same change to
// the other.
void putError(std::string& to, const Error& e) {
    putText(to, std::to_string(static_cast<int>(e.kind())));
    putText(to, e.what());
    putText(to, e.path());
    putText(to, e.notCreated() ? "1" : "0");
}

// e is set only once all four texts have been read, so a truncated report leaves no half-filled
// error.
bool getError(const std::string& from, size_t& pos, std::optional<Error>& e) {
    std::string kind, message, path, notCreated;
    if (!getText(from, pos, kind) || !getText(from, pos, message) || !getText(from, pos, path) ||
        !getText(from, pos, notCreated))
        return false;
    e.emplace(static_cast<ErrorKind>(std::atoi(kind.c_str())), message, path, notCreated == "1");
    return true;
}

// Must stay in step with deserialize. The result itself is not sent, so an outcome from a worker
// process carries only the numbers, errors and report; runProcesses adds out and err from the
// pool.
std::string serialize(const SongOutcome& o) {
    char numbers[64];
    // Seventeen significant digits bring a double back exactly.
    std::snprintf(numbers, sizeof numbers, "%d %.17g", o.windowSize, o.seconds);
    std::string s;
    putText(s, numbers);
    putText(s, o.error ? "1" : "0");
    if (o.error) putError(s, *o.error);
    putText(s, std::to_string(o.outputErrors.size()));
    for (const Error& e : o.outputErrors) putError(s, e);
    putText(s, o.report);
    return s;
}

// On false, o may be partly filled; the caller has to discard it.
bool deserialize(const std::string& s, SongOutcome& o) {
    size_t pos = 0;
    std::string numbers, flag, count;
    if (!getText(s, pos, numbers) || std::sscanf(numbers.c_str(), "%d %lg", &o.windowSize, &o.seconds) != 2)
        return false;
    if (!getText(s, pos, flag)) return false;
    if (flag == "1" && !getError(s, pos, o.error)) return false;
    if (!getText(s, pos, count)) return false;
    for (long k = std::atol(count.c_str()); k > 0; --k) {
        std::optional<Error> e;
        if (!getError(s, pos, e)) return false;
        o.outputErrors.push_back(*e);
    }
    return getText(s, pos, o.report);
}

// Error is caught first so that its kind and path survive; other standard exceptions become
// internal errors with the song's path.
SongOutcome safeWork(const SongWork& work, const BatchSong& song) {
    try {
        return work(song);
    } catch (const Error& e) {
        SongOutcome o;
        o.error = e;
        return o;
    } catch (const std::exception& e) {
        SongOutcome o;
        o.error.emplace(ErrorKind::Internal, e.what(), song.path);
        return o;
    }
}

// Nothing is started ahead here: a false from done stops the batch before the next song begins.
bool runSerial(const std::vector<BatchSong>& songs, const SongWork& work, const SongDone& done) {
    for (const BatchSong& song : songs) {
        SongOutcome o;
        if (song.skipped)
            o.skipped = true;
        else
            o = safeWork(work, song);
        if (!done(song, o)) return false;
    }
    return true;
}

// Worker processes, at most a window of songs ahead of the one reported next; a song no worker could
// take is run here.
bool runProcesses(const std::vector<BatchSong>& songs, unsigned jobs, size_t toRun, const SongWork& work,
                  const SongDone& done) {
    // The pool deals in indices into songs. The work runs in the worker, and only its serialized
    // outcome comes back as text.
    WorkerPool pool(static_cast<unsigned>(std::min<size_t>(jobs, toRun)),
                    [&](size_t k) { return serialize(safeWork(work, songs[k])); });
    // Outcomes that arrived before their turn, by song index, until the loop below reports them.
    std::map<size_t, WorkerPool::Finished> finished;
    // With 4 jobs the window is 16: while song 0 is still running, songs up to 15 may be handed
    // out, but song 16 waits until song 0 is reported. This bounds the outcomes held in finished.
    const size_t window = 4 * static_cast<size_t>(jobs);
    size_t next = 0;  // next song to hand to a worker
    for (size_t i = 0; i < songs.size(); ++i) {
        const BatchSong& song = songs[i];
        SongOutcome o;
        if (song.skipped) {
            o.skipped = true;
            if (!done(song, o)) return false;
            continue;
        }
        // Each turn hands out songs until the pool takes no more or the window is full, stepping
        // over skipped ones, then waits for one to finish. That may be a later song than i, hence
        // the loop.
        while (finished.find(i) == finished.end()) {
            while (next < songs.size() && next < i + window && (songs[next].skipped || pool.submit(next))) ++next;
            // Nothing is running and song i has no outcome, so there is nothing to wait for; the
            // song is run below in this process.
            if (pool.busy() == 0) break;
            WorkerPool::Finished f = pool.wait();
            finished[f.index] = std::move(f);
        }
        const auto it = finished.find(i);
        if (it == finished.end()) {
            // The song is about to run here, so next must move past it, or a later turn would
            // submit it again.
            if (next == i) ++next;
            o = safeWork(work, song);
        } else {
            const WorkerPool::Finished& f = it->second;
            // Either the worker ended early or its report does not parse; both become an internal
            // error for this song alone.
            if (!f.completed || !deserialize(f.report, o)) {
                // Starts afresh because deserialize may have filled some fields before it failed.
                o = SongOutcome();
                const std::string why = f.signal ? "analysis ended by signal " + std::to_string(f.signal)
                                                 : "analysis ended without a result";
                o.error.emplace(ErrorKind::Internal, why, song.path);
            }
            // Set after a failure as well, so that what the pool holds in out and err for a
            // crashed song still reaches done.
            o.out = f.out;
            o.err = f.err;
            finished.erase(it);
        }
        if (!done(song, o)) {
            pool.terminate();
            return false;
        }
    }
    return true;
}

// The calling thread reports while the workers analyse. The mutex guards next, reported, stop and
// the result slots; done is called on the calling thread without the lock, so a slow report does
// not hold up the workers.
bool runThreads(const std::vector<BatchSong>& songs, unsigned jobs, size_t toRun, const SongWork& work,
                const SongDone& done) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::optional<SongOutcome>> results(songs.size());
    // next is the first song not yet taken by a worker, reported the number of songs from the
    // front that done has dealt with.
    size_t next = 0, reported = 0;
    bool stop = false;
    const size_t window = 4 * static_cast<size_t>(jobs);
    auto worker = [&]() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            while (next < songs.size() && songs[next].skipped) ++next;
            if (stop || next >= songs.size()) return;
            // With 2 jobs the window is 8: song 8 may start once reported reaches 1. The song
            // reported next is always inside the window, so the caller never waits for one that no
            // worker may take. After a wake-up every condition is tested again, since stop or next
            // may have changed.
            if (next >= reported + window) {
                changed.wait(lock);
                continue;
            }
            const size_t i = next++;
            // Released for the analysis, without which only one song would run at a time.
            lock.unlock();
            SongOutcome o = safeWork(work, songs[i]);
            lock.lock();
            results[i] = std::move(o);
            // Wakes all, because workers and the reporting thread wait on the same variable:
            // waking just one could pick a worker and leave the reporter asleep.
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 0; k < std::min<size_t>(jobs, toRun); ++k) threads.emplace_back(worker);
    bool completed = true;
    for (size_t i = 0; i < songs.size() && completed; ++i) {
        SongOutcome o;
        if (songs[i].skipped) {
            o.skipped = true;
        } else {
            std::unique_lock<std::mutex> lock(m);
            // The predicate is tested before sleeping, so a result stored earlier is not missed.
            changed.wait(lock, [&] { return results[i].has_value(); });
            o = std::move(*results[i]);
            // Empties the slot at once; otherwise the outcomes would pile up until the end of the
            // batch.
            results[i].reset();
        }
        completed = done(songs[i], o);
        std::lock_guard<std::mutex> lock(m);
        reported = i + 1;
        // Workers take no further song after this, but an analysis already running goes on to its
        // end, and the join below waits for it.
        if (!completed) stop = true;
        changed.notify_all();
    }
    // The threads use this function's locals by reference, so they must have ended before it
    // returns.
    for (std::thread& t : threads) t.join();
    return completed;
}

// Forwards the progress lines and writes the profile dump as soon as the profiles exist, before the
// chords are matched.
class OutputReporter : public Reporter {
public:
    // Keeps references to the inner reporter, the settings and the error list, which must outlive
    // this object; the file name is copied.
    OutputReporter(Reporter& inner, const Settings& settings, const std::string& profileFile,
                   std::vector<Error>& errors)
        : mInner(inner), mSettings(settings), mProfileFile(profileFile), mErrors(errors) {}
    void line(const std::string& text) override { mInner.line(text); }
    void write(const std::string& text) override { mInner.write(text); }
    void error(const std::string& text) override { mInner.error(text); }
    void profilesReady(const Result& r) override {
        mInner.profilesReady(r);
        // The profile file is written here and nowhere else, which is why recogniseSong leaves
        // that kind out of its own loop.
        if (!(mSettings.outputs & kProfileOutput)) return;
        line("Creating PCP-File " + mProfileFile + "...");
        save(profileText(r), mProfileFile);
    }
    // A failed save is recorded rather than thrown, so the remaining outputs are still attempted.
    // Status 1 marks the file as not created, any other non-zero status as not fully written.
    void save(const std::string& text, const std::string& file) {
        std::string reason;
        const int status = saveFile(text, file, &reason);
        if (status == 1)
            mErrors.emplace_back(ErrorKind::Output, "cannot create " + file + ": " + reason, file, true);
        else if (status != 0)
            mErrors.emplace_back(ErrorKind::Output, "cannot write " + file + ": " + reason, file);
    }

private:
    Reporter& mInner;
    const Settings& mSettings;
    std::string mProfileFile;
    std::vector<Error>& mErrors;
};

// A temporary's name "NAME.part-OWNER-PID-N" (OWNER eight hex digits) or, from older versions,
// "NAME.part-PID-N": true with its owner ("" for the older form) and process id.
bool isPartName(const std::string& name, std::string* owner, long* pid) {
    // The last ".part-" counts, as the output's own name may contain one; with nothing before it
    // there is no output name.
    const std::string::size_type at = name.rfind(".part-");
    if (at == std::string::npos || at == 0) return false;
    std::string rest = name.substr(at + 6);
    owner->clear();
    // "a.lab.part-00ab12cd-4242-1" leaves "00ab12cd-4242-1" here: the owner is "00ab12cd" and
    // "4242-1" remains.
    if (rest.size() > 9 && rest[8] == '-' && rest.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string::npos) {
        *owner = rest.substr(0, 8);
        rest = rest.substr(9);
    }
    const std::string::size_type dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
    // Apart from the first dash only digits may follow, so a second dash or a letter makes it an
    // ordinary file.
    for (size_t k = 0; k < rest.size(); ++k)
        if (k != dash && (rest[k] < '0' || rest[k] > '9')) return false;
    // The lower limit of 1 matters to removeStaleTemporaries: kill takes 0 and negative numbers as
    // process groups, not as one process.
    return parseInteger(rest.substr(0, dash), 1, 1L << 30, pid);
}

// The slash is kept, so that "/log.log" gives "/" and not an empty name; a path without a slash
// lies in the current folder.
std::string folderOfPath(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The failure lines of a log text: the lines that start with "failed\t", with their song field.
std::vector<std::pair<std::string, std::string>> failureLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "failed\t") != 0) continue;
        const std::string::size_type tab = line.find('\t', 7);
        // Without a second tab the whole rest is the song field. The line break that getline
        // removed is put back, so the line compares equal to one made by BatchLog::fail.
        lines.emplace_back(line.substr(7, tab == std::string::npos ? std::string::npos : tab - 7), line + "\n");
    }
    return lines;
}

// An exclusive lock on a folder while this object lives (none when the folder cannot be opened).
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : mFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // A signal may interrupt the wait for the lock, which is then tried again. The lock is
        // advisory: it holds back only those who also ask for it.
        if (mFd >= 0)
            while (flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        // Closing the descriptor gives up the lock.
        if (mFd >= 0) close(mFd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int mFd;
};

}  // namespace

namespace {

// Songs that would write the same outputs (song.wav and song.mp3) keep their whole names instead:
// wholeStem gives a song's stem with its whole file name.
void keepWholeNames(BatchPlan& plan, const std::function<std::string(const BatchSong&, const std::string&)>& wholeStem) {
    // Grouped over the whole plan before any stem changes, so the groups do not depend on the
    // renaming.
    std::map<std::string, std::vector<size_t>> byStem;
    for (size_t i = 0; i < plan.songs.size(); ++i) byStem[plan.songs[i].stem].push_back(i);
    for (const auto& group : byStem) {
        if (group.second.size() < 2) continue;
        std::string warning;
        for (size_t i : group.second) {
            BatchSong& song = plan.songs[i];
            const std::string::size_type slash = song.name.rfind('/');
            const std::string file = slash == std::string::npos ? song.name : song.name.substr(slash + 1);
            // song.wav and song.mp3 with the stem "out/song" become "out/song.wav" and
            // "out/song.mp3".
            song.stem = wholeStem(song, file);
            warning += (warning.empty() ? "" : " ") + song.name;
        }
        plan.warnings.push_back(warning + " would write the same outputs (" + group.first +
                                ".*); each keeps its whole name instead");
    }
}

}  // namespace

FolderScan scanFolder(const std::string& folder, const ScanOptions& options) {
    FolderScan scan;
    scanInto(folder, "", options, scan);
    return scan;
}

BatchPlan planBatch(const Settings& settings, const BatchOptions& options) {
    BatchPlan plan;
    const FolderScan scan = scanFolder(settings.input, ScanOptions(options.recursive, options.recursive));
    plan.failures = scan.failures;
    for (const ScanEntry& entry : scan.entries) {
        BatchSong song;
        song.index = plan.songs.size();
        song.name = entry.name;
        song.path = entry.path;
        const std::string::size_type dot = entry.name.rfind('.');
        // The beat files mirror the song folders: "sub/a.wav" is looked up as "sub/a.txt" under
        // the beat folder.
        if (settings.useBeatFile) song.beatFile = settings.beatFile + "/" + entry.name.substr(0, dot) + ".txt";
        // Songs of the top folder keep the names of a plain directory run; deeper ones go to the
        // mirrored sub-folder.
        if (entry.name.find('/') == std::string::npos)
            song.stem = outputStem(settings, song.path);
        else
            song.stem = settings.outPrefix + (settings.outPrefix.empty() || settings.outPrefix.back() == '/' ? "" : "/") +
                        entry.name.substr(0, dot);
        plan.songs.push_back(song);
    }
    // A directory run's stems hold a "/".
    keepWholeNames(plan, [](const BatchSong& song, const std::string& file) {
        // Replaces what follows the last slash: "out/sub/a" with the file "a.mp3" gives
        // "out/sub/a.mp3".
        return song.stem.substr(0, song.stem.rfind('/') + 1) + file;
    });
    // Comes last because outputsComplete is asked by stem, and keepWholeNames may just have
    // changed it.
    for (BatchSong& song : plan.songs) song.skipped = options.skipExisting && outputsComplete(settings, song.stem);
    return plan;
}

// The outputs are named by the file name alone, without its folder, and outPrefix goes directly in
// front with no slash added.
BatchPlan planSongs(const std::vector<std::string>& paths, const std::string& outPrefix) {
    BatchPlan plan;
    // A file name taken twice (x/a.wav and y/a.wav, or one path given twice): the later song would
    // overwrite the earlier one's files whatever the stems, so it is not run.
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string::size_type slash = paths[i].rfind('/');
        const std::string file = slash == std::string::npos ? paths[i] : paths[i].substr(slash + 1);
        // emplace leaves an existing entry alone, so the first path keeps the name and the warning
        // can point to it.
        const auto taken = owner.emplace(file, i);
        if (!taken.second) {
            plan.failures.emplace_back(
                ErrorKind::Input, paths[i] + ": would write the same files as " + paths[taken.first->second] + "; not analysed",
                paths[i]);
            continue;
        }
        BatchSong song;
        // The position in paths, not in the plan: after a path that was turned away the two
        // differ.
        song.index = i;
        song.name = paths[i];
        song.path = paths[i];
        const std::string::size_type dot = file.rfind('.');
        // A name without a dot, or with only a leading one such as ".take", is kept whole.
        song.stem = outPrefix + (dot == std::string::npos || dot == 0 ? file : file.substr(0, dot));
        plan.songs.push_back(song);
    }
    keepWholeNames(plan, [&outPrefix](const BatchSong&, const std::string& file) { return outPrefix + file; });
    return plan;
}

// Returns false only when done does. Skipped songs are not analysed but are still passed to done,
// and they do not count towards toRun, so a batch with one song left to analyse needs no workers.
bool runBatch(const std::vector<BatchSong>& songs, const BatchOptions& options, const SongWork& work,
              const SongDone& done) {
    const size_t toRun = static_cast<size_t>(
        std::count_if(songs.begin(), songs.end(), [](const BatchSong& s) { return !s.skipped; }));
    if (options.jobs <= 1 || toRun <= 1) return runSerial(songs, work, done);
    if (options.workers == Workers::Threads) return runThreads(songs, options.jobs, toRun, work, done);
    return runProcesses(songs, options.jobs, toRun, work, done);
}

// Failures come back in two places: error when the analysis itself stopped, outputErrors for files
// that could not be saved. Standard exceptions do not leave this function.
SongOutcome recogniseSong(const Settings& o, const BatchSong& batchSong, Reporter& reporter) {
    SongOutcome outcome;
    const std::string& stem = batchSong.stem;
    reporter.line("basename: " + outputBasename(batchSong.path));
    const std::string ofscore = stem + ".sco", ofpcp = stem + ".pcp",
                      ofbeat = stem + ".beat.txt";
    // Wraps the caller's reporter before the analysis starts, since profilesReady is called on it
    // during recognise.
    OutputReporter out(reporter, o, ofpcp, outcome.outputErrors);
    try {
        const Song song{batchSong.path, batchSong.beatFile, ofbeat};
        Result r = recognise(song, o, out);
        for (const OutputFile& file : plannedOutputs(o, stem)) {
            // These kinds are handled elsewhere: the beat path is passed to recognise with the
            // song, the profile is saved in profilesReady and the score follows below.
            if (file.kind == "beats" || file.kind == "profile" || file.kind == "score") continue;
            if (file.kind == "label")
                out.line("Creating Audacity labelfile " + file.path + "...");
            else
                out.line("Creating " + file.kind + " file " + file.path + "...");
            out.save(outputText(file, o, r), file.path);
        }
        if (o.outputs & kScoreOutput) {
            if (o.engine == Engine::Accurate) {
                // The score plays the default engine's blocks.
                out.line("No CSound scorefile with --accurate");
            } else {
                out.line("Creating CSound scorefile " + ofscore + "...");
                out.save(scoreText(r), ofscore);
                out.line("");
                out.line("To create a wav file of the chords issue the following command: ");
                out.line("src/scripts/chordmix.sh \"" + ofscore + "\" \"" + batchSong.path + "\" .");
            }
        }
        // Copied before r is moved away below. They are also what serialize sends, as the full
        // result does not cross a process boundary.
        outcome.windowSize = r.windowSize;
        outcome.seconds = r.seconds;
        outcome.result = std::make_shared<const Result>(std::move(r));
    } catch (const Error& e) {
        outcome.error = e;
    } catch (const std::exception& e) {
        outcome.error.emplace(ErrorKind::Internal, e.what(), batchSong.path);
    }
    return outcome;
}

// Log lines are split at tabs and line breaks, so these are written as a backslash and a letter. A
// backslash is doubled, which keeps a real tab distinct from a backslash followed by "t" in a
// name.
std::string logField(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\\')
            s += "\\\\";
        else if (c == '\t')
            s += "\\t";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else
            s += c;
    }
    return s;
}

BatchLog::BatchLog(const std::string& outPrefix, const std::string& header, const std::vector<std::string>& songPaths)
    : mPath(outPrefix + "/log.log") {
    // Escaped like the song fields in the file, so both sides compare equal in write; sorted for
    // the binary searches there.
    for (const std::string& p : songPaths) mSongs.push_back(logField(p));
    std::sort(mSongs.begin(), mSongs.end());
    // Written before any song runs, so a run that is cut short leaves a log that says so.
    write(header, false);
}

// Only collects the line; it reaches the file in finish.
void BatchLog::fail(const std::string& song, const std::string& reason) {
    mLines.push_back("failed\t" + logField(song) + "\t" + logField(reason) + "\n");
}

int BatchLog::finish(const std::string& header) { return write(header, true); }

// Reads the old log, merges and saves the new one. Returns saveFile's status, 0 for success.
int BatchLog::write(const std::string& header, bool finished) {
    // Taken before the old log is read and held until the new one is saved; otherwise two runs
    // sharing the folder could each drop the other's lines.
    FolderLock lock(folderOfPath(mPath));
    std::ifstream in(mPath, std::ios::binary);
    // A log that does not exist yet reads as empty text.
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Failure lines of other runs stay, unless this run decided about their song (or a folder of it).
    auto touched = [&](const std::string& song) {
        if (std::binary_search(mSongs.begin(), mSongs.end(), song)) return true;
        // Paths that start with "in/sub/" sort together, so the first one not less than that
        // prefix settles it: an old failure of the folder "in/sub" is dropped once this run has
        // "in/sub/a.wav".
        const auto below = std::lower_bound(mSongs.begin(), mSongs.end(), song + "/");
        return below != mSongs.end() && below->compare(0, song.size() + 1, song + "/") == 0;
    };
    std::string text = header;
    if (!finished) text += "unfinished\tthis run stopped before its end, or is still running\n";
    // Starts with this run's own lines, so an old line that is identical, or stands twice in the
    // old log, is written once.
    std::set<std::string> seen(mLines.begin(), mLines.end());
    if (finished)
        for (const std::string& line : mLines) text += line;
    for (const auto& line : failureLines(old))
        if (!touched(line.first) && seen.insert(line.second).second) text += line.second;
    return saveFile(text, mPath, nullptr);
}

// Collects the names first and deletes after the folder is closed, so the listing is not changed
// while it is read. Returns the number of files removed, 0 when the folder cannot be opened.
int removeStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::pair<std::string, bool>> candidates;  // name, whether its process is known to be gone
    const std::string self = temporaryOwner();
    while (const struct dirent* e = readdir(dir)) {
        std::string owner;
        long pid = 0;
        if (!isPartName(e->d_name, &owner, &pid)) continue;
        if (owner != self) {
            // Another machine or container (or an older version's name): its process ids are not ours to ask.
            candidates.emplace_back(e->d_name, false);
            continue;
        }
        // This process may still be writing its own temporaries.
        if (pid == static_cast<long>(getpid())) continue;
        // Signal 0 is not delivered, it only asks whether the process exists. Only ESRCH proves
        // that it is gone; a refusal for lack of permission means that it lives.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask)
        candidates.emplace_back(e->d_name, true);
    }
    closedir(dir);
    const time_t now = time(nullptr);
    int removed = 0;
    for (const auto& c : candidates) {
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + c.first;
        struct stat st;
        // lstat looks at the entry itself, so a link or folder with such a name is left alone.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Where the process could not be asked, age decides: the file goes only when its last
        // change is more than kForeignTemporaryAge ago.
        if (!c.second && now - st.st_mtime <= kForeignTemporaryAge) continue;  // may still be written
        // A file that another run removed first, or that may not be deleted, is not counted.
        if (unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace corviso

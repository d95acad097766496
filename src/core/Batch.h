// The one batch runner: the songs of a folder found once, planned once (outputs, name clashes, outputs
// already complete) and run one by one, in worker processes or on threads, each finished song handed to a
// callback in the songs' order. corviso's directory mode, the trainer, the evaluator, eval/realdev_eval and
// the Python module drive it with their own work and their own way of reporting (the player's server has
// its own analysis queue on threads: serve/Analyses.h says why).
//
// Use:
//  1. corviso::FolderScan scan = corviso::scanFolder("songs", corviso::ScanOptions{});
//        scan.entries {{"a.wav", "songs/a.wav"}, {"b.mp3", "songs/b.mp3"}}   // name order
//        scan.failures {}   // with recursive: a sub-folder that cannot be read, as an Error (kind Input, its path)
//     ScanOptions{true, true}: sub-folders too and every sound file name ("live/c.FLAC");
//     ScanOptions o; o.extensions = {".lab", ".txt"}: other files (label files) by their exact endings
//  2. corviso::Settings s; s.input = "songs"; s.outPrefix = "out/";
//     corviso::BatchPlan plan = corviso::planBatch(s, corviso::BatchOptions{});
//        plan.songs[0] {index 0, name "a.wav", path "songs/a.wav", beatFile "", stem "out//a", skipped false}
//        songs/x.wav and songs/x.mp3: stems "out//x.wav" and "out//x.mp3", and a line in plan.warnings
//     corviso::planSongs({"a.wav", "x/a.mp3", "y/a.mp3"}, "out/"): songs with stems "out/a.wav" and
//        "out/a.mp3", a line in warnings, and y/a.mp3 in failures (it would overwrite x/a.mp3's files)
//  3. corviso::runBatch(plan.songs, options,
//          [&](const corviso::BatchSong& song) { corviso::SilentReporter q; return corviso::recogniseSong(s, song, q); },
//          [&](const corviso::BatchSong& song, const corviso::SongOutcome& o) {   // in the songs' order
//              if (o.error) std::cerr << song.path << ": " << o.error->what() << "\n";
//              else if (o.result) use(*o.result);          // in-process and threads: the whole Result
//              return true; });                            // false ends the run (the rest is not started)
//  4. corviso::BatchLog log("out/", summaryText, {"songs/a.wav", "songs/b.wav"});   // the songs this run
//                                                   // touches; log.log marked unfinished at once (older failures kept)
//     log.fail("songs/b.wav", "soundfileerror");    log.finish(summaryText);   // 0; 1 or 2 as saveFile (utilities.h)
//  5. corviso::removeStaleTemporaries("out/");      // "a.json.part-3fa2c81d-4711-3" of a process of this
//                                                   // machine and container that is gone: removed
//
// Contract: a song's failure is a value in its SongOutcome (error, outputErrors), never an exception
// out of runBatch, and never stops the other songs; only the done callback stops a run. With process
// workers (BatchOptions::workers, the default for jobs > 1) a worker that dies costs its song only
// (error "analysis ended by signal 9"); the Result stays in the worker, so SongOutcome::result is empty
// there, and what the song printed comes back in SongOutcome::out and err for the caller to pass on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Error.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"

namespace corviso {

// ---- The folder scan

struct ScanOptions {
    ScanOptions(bool recursive = false, bool anySoundFile = false)
        : recursive(recursive), anySoundFile(anySoundFile) {}
    bool recursive = false;      // sub-folders too (symbolic links to folders are not followed)
    bool anySoundFile = false;   // every name libsndfile reads or ".mp3", any letter case; else ".wav" and
                                 // ".mp3" exactly
    std::vector<std::string> extensions;  // when not empty: names with one of these exact endings instead
    bool folders = false;        // the entries are the folders themselves (songs stored as folders), not files
};

struct ScanEntry {
    std::string name;  // below the scanned folder: "a.wav", "live/a.wav"
    std::string path;  // the scanned folder + "/" + name: "songs/live/a.wav"
};

struct FolderScan {
    std::vector<ScanEntry> entries;  // regular files (or symbolic links to them) in name order, a folder's
                                     // entries where its name sorts; a decoded NAME.mp3.wav beside its
                                     // NAME.mp3 is left out
    std::vector<Error> failures;     // folders that could not be read (the top one too)
};

FolderScan scanFolder(const std::string& folder, const ScanOptions& options);

// ---- The plan of a directory run

enum class Workers { Processes, Threads };

struct BatchOptions {
    unsigned jobs = 1;            // songs at once (--jobs N)
    bool recursive = false;       // --recursive: sub-folders too, mirrored below the output prefix
    bool skipExisting = false;    // --skip-existing: songs whose outputs are all complete are not run
    Workers workers = Workers::Processes;  // how jobs > 1 run: worker processes (their printed text
                                           // captured) or threads of this process (results kept)
};

struct BatchSong {
    size_t index = 0;      // place in the plan
    std::string name;      // as corviso's banner shows it: "a.wav", with --recursive "live/a.wav"
    std::string path;      // the sound file: "songs/a.wav"
    std::string beatFile;  // with settings.useBeatFile: the song's beat file in the beat folder
    std::string stem;      // output prefix and base name: "out//a"
    bool skipped = false;  // skipExisting found all its outputs complete
};

struct BatchPlan {
    std::vector<BatchSong> songs;
    std::vector<Error> failures;        // folders that could not be read: the run fails, the rest goes on
    std::vector<std::string> warnings;  // name clashes resolved, one line each (no line end)
};

// The songs of the folder settings.input. Two songs that would write the same outputs (song.wav and
// song.mp3) keep their whole names in their outputs instead ("out//song.wav.txt", "out//song.mp3.txt"),
// in every mode. Touches the disk only to look.
BatchPlan planBatch(const Settings& settings, const BatchOptions& options);

// Songs named one by one (sound files given on a command line, not a folder), planned by the same rules:
// each song's stem is outPrefix + its base name ("out/" + "x/a.wav" -> "out/a"); songs that would share
// one keep their whole file names ("out/a.wav", "out/a.mp3", with a line in warnings). A song whose whole
// name is taken too (x/a.wav after y/a.wav, or a path given twice) would overwrite the other's files: it is
// left out of songs and named in failures (kind Input, its path). songs[i].index is the song's place in
// paths. Never touches the disk.
BatchPlan planSongs(const std::vector<std::string>& paths, const std::string& outPrefix);

// ---- Running it

struct SongOutcome {
    bool skipped = false;              // not run: its outputs were complete
    std::optional<Error> error;        // why the song could not be analysed
    std::vector<Error> outputErrors;   // outputs that could not be written (kind Output, the file as path)
    int windowSize = 0;                // analysis window used (0 when not analysed)
    double seconds = 0.0;              // the song's duration
    std::shared_ptr<const Result> result;  // in-process and threads; empty from process workers
    std::string report;                // anything else the work wants to hand back (crosses processes)
    std::string out, err;              // what the song printed, from a process worker; "" otherwise

    bool failed() const { return error.has_value() || !outputErrors.empty(); }
};

using SongWork = std::function<SongOutcome(const BatchSong& song)>;
using SongDone = std::function<bool(const BatchSong& song, const SongOutcome& outcome)>;

// Runs work for every song that is not skipped and calls done for every song (skipped ones with
// outcome.skipped), in the songs' order, on the calling thread. With options.jobs > 1 up to jobs songs
// run at once (work must then be safe to run on several threads, or depend only on what was there
// before the first song with processes); a work that throws is a failed song (the exception's text).
// Returns false when done stopped the run.
bool runBatch(const std::vector<BatchSong>& songs, const BatchOptions& options, const SongWork& work,
              const SongDone& done);

// The usual work: recognise the song and write its planned outputs (Outputs.h), progress lines to
// reporter ("basename: /a", "Creating Sounddata...", "Creating Audacity labelfile out//a.txt...", ...).
// Never throws: a stage's Error becomes outcome.error, an output that cannot be written an entry of
// outcome.outputErrors (the other outputs are still written); outcome.result holds the Result.
SongOutcome recogniseSong(const Settings& settings, const BatchSong& song, Reporter& reporter);

// ---- The log of a directory run: PREFIX/log.log

// The constructor writes the header at once with a line "unfinished<TAB>INPUT", so that an interrupted
// run never leaves an older log looking current; finish() writes the header, this run's failure lines
// ("failed<TAB>SONG<TAB>REASON", a tab, line end or backslash in a name or reason written as \t, \n, \\)
// and the failure lines of earlier runs into the same folder about songs this run did not touch. The
// read and write of the log hold a lock on the folder, so runs side by side keep each other's lines.
class BatchLog {
public:
    BatchLog(const std::string& outPrefix, const std::string& header, const std::vector<std::string>& songPaths);
    void fail(const std::string& song, const std::string& reason);
    // 0 when log.log is written; 1 when it cannot be created, 2 when it cannot be written (saveFile).
    int finish(const std::string& header);
    const std::string& path() const { return mPath; }

private:
    int write(const std::string& header, bool finished);
    std::string mPath;
    std::string mInput;
    std::vector<std::string> mSongs;
    std::vector<std::string> mLines;  // this run's failure lines
};

// A text made safe for one tab-separated log field: "a\tb" -> "a\\tb", "x\ny" -> "x\\ny", "\\" -> "\\\\".
std::string logField(const std::string& text);

// Removes the temporary files of processes that no longer run from folder: "NAME.part-OWNER-PID-N"
// (outputs, decoded MP3s) of this machine and PID namespace (OWNER == temporaryOwner()) whose PID is not
// alive. Temporaries of another owner (another container or machine sharing the folder) or in the older
// "NAME.part-PID-N" form cannot be asked about: they are removed only when unchanged for more than
// kForeignTemporaryAge seconds (24 h). Returns how many were removed; a folder that cannot be read: 0.
const long kForeignTemporaryAge = 24L * 3600;
int removeStaleTemporaries(const std::string& folder);

}  // namespace corviso

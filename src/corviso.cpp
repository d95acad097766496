// corviso: the chord analyzer.
//
// Use:
//  1. corviso [options] INPUT [OUTPREFIX]   INPUT is a sound file or a directory of sound files
//                                           (e.g. corviso -k -o songs/a.wav out/ writes out/a.txt)
//  2. corviso --stdout --format lab a.wav   the one output on standard output, every other line on standard error
//  3. corviso                               without arguments: the interactive menu for one song
//
// This program only parses and loops: the command line becomes one corviso::Settings value; a sound
// file goes through corviso::recogniseSong, a folder through the batch runner (src/core/Batch.h), the
// menu through the core's staged entry (corviso::SongStages); this program prints the banners, the
// summary, the menu and the failures, and returns the exit status.

#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "live/LiveCommand.h"
#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "core/Batch.h"
#include "core/Error.h"
#include "core/Formats.h"
#include "core/Outputs.h"
#include "core/Recognition.h"
#include "core/Templates.h"
#include "core/WorkerPool.h"
#include "utilities.h"

#ifndef CORVISO_VERSION
#define CORVISO_VERSION "unknown"
#endif

using namespace corviso;


// Exit status when a stage's error ends the program (bad sound, label or beat file), or when
// an output file could not be written completely (the run goes on with the other outputs).
const int STAGE_FAILURE = 2;

void printhelp() {
    std::cout << "corviso -a PCPAlgoNr -b beatfile|ms -k -n numchords -o -p -v level -w windowsize inputfile\n";
    std::cout << "\t-a PCPAlgoNr:\tchose the algorithm that is used to convert the spectrum to a PCP. 1: one peak per mountain; 2: all peaks; 3: integrate" << std::endl;
    std::cout << "\t-b Beatfile|MillisecondsPerBeat:\t if the argument is an integer it is used as the span between two chords. \telse take the timespan of the chords from the specified beatfile. Beatfile must have the time in seconds on each line. Defaults to 100" << std::endl;
    std::cout << "\t-o:\t optimize chord sequence to have less changes " << std::endl;
    std::cout << "\t-p:\t print the Probability of each chord" << std::endl;
    std::cout << "\t-n Numchords:\t the x best chords will be printed for each time period to the labelfile. default=1 (only the best)" << std::endl;
    std::cout << "\t-w Windowsize:\t Windowsize of the autocorrelation. Must be a power of 2. The smaller the window size, the less low frequencies will be detected. Defaults to 0: chosen from the sample rate (2048 at 44100 Hz, else 1024)" << std::endl;
    std::cout << "\t-k:\tcompute the key of the song, and only use chords that corrspond to this key." << std::endl;
    std::cout << "\t-h:\tprint this help" << std::endl;
    std::cout << "\t-v level:\tverbosity level. 1=labelfile, 2=scorefile, 4=pcpfile. default=1" << std::endl;
    std::cout << "\t-b 1|2|3..99:\tdetect the beats (1 external beat tracker, 2 band energy, other numbers up to 99 sound energy) and write them to OUTPREFIX NAME.beat.txt" << std::endl;
    std::cout << "\t-d level:\tdebug messages up to this level. default=6" << std::endl;
    std::cout << "\tOUTPREFIX:\tsecond operand, put before each output's base name as it stands (out/ writes out/NAME.txt). default=tmp/" << std::endl;
    std::cout << "\t--accurate:\tmore accurate chords (note transcription, chord HMM, N for no chord); with -k -b -n -p -v" << std::endl;
    std::cout << "\t--templates FILE:\tchord templates written by corviso_train --save instead of the built-in ones" << std::endl;
    std::cout << "\t--jobs N (-j N), --recursive, --skip-existing:\tdirectory runs: N songs at once, sub-folders too (mirrored in the output folder), songs whose outputs are all complete left alone" << std::endl;
    std::cout << "\t--format LIST, --beats-per-bar N:\toutput formats, comma-separated: txt (default), lab, json, audacity, csv, svg, sheet, chordpro, musicxml, html; beats per bar of the sheets (default: the bars found, else 4)" << std::endl;
    std::cout << "\t--transpose N, --simplify majmin|sevenths:\tthe chord files (not the label file .txt) N semitones up (-12 to 12), their chords reduced to that vocabulary" << std::endl;
    std::cout << "\t--stdout:\tone sound file's one output (e.g. --format lab) on standard output instead of a file; every other line on standard error" << std::endl;
    std::cout << "\t--quiet:\tno progress lines, banners or summary on standard output (messages and failures still on standard error)" << std::endl;
    std::cout << "\t--help, --version:\tprint this help, or the version, and end with status 0" << std::endl;
}

[[noreturn]] void usage() {
    printhelp();
    std::cout.flush();
    exit(1);
}

// A window size the analysis can use: 0 (chosen from the sample rate) or a power of two
// from 32 to 65536.
static bool usableWindowSize(long w) {
    if (w == 0) return true;
    return w >= 32 && w <= 65536 && (w & (w - 1)) == 0;
}

[[noreturn]] static void rejectOption(const std::string& message, const char* arg) {
    std::cerr << message << arg << "." << std::endl;
    usage();
}

// The run summary; windowSize is the window of the first song analysed (0 before any), beatFile the
// beat file of the last song (in directory mode the folder's file of that song).
std::string summary(const Settings& o, int windowSize, const std::string& beatFile) {
    std::stringstream s;
    s << "files\t" << o.input << "\n";
    s << "key\t" << o.detectKey << "\n";
    s << "optimize\t" << o.smooth << "\n";
    s << "pcpalgo\t" << o.pcpAlgorithm << "\n";
    if (o.useBeatFile)
        s << "beatfile\t" << beatFile << "\n";
    else
        s << "beat\t" << o.blockMs << "\n";
    s << "numchords\t" << o.chordsPerBlock << "\n";
    s << "outdir\t" << o.outPrefix << "\n";
    s << "windowsize\t" << windowSize << "\n";
    return s.str();
}

// What a failure is called after its message: a sound that could not be read by its kind
// ("sound-format", "sound-truncated", ...), since its whole message is on the error stream already; the
// other failures by their message.
static std::string failureText(const corviso::Error& e) {
    // The named causes of an unreadable sound file by name; a plain sound failure keeps its reason.
    const bool named = corviso::isSoundError(e.kind()) && e.kind() != corviso::ErrorKind::Sound;
    // Blocks too short for the window: their reason is printed already, the run names the short text.
    if (e.kind() == corviso::ErrorKind::BlockSize) return "block size error";
    return named ? corviso::kindName(e.kind()) : e.what();
}

// The error stream's lines for outputs that could not be written: "Unable to open file out//a.txt" for
// one that could not be created, "Unable to write file out//a.txt" for one cut short.
static void printOutputErrors(const corviso::SongOutcome& o) {
    for (const corviso::Error& e : o.outputErrors) {
        std::cerr << (e.notCreated() ? "Unable to open file " : "Unable to write file ") << e.path() << std::endl;
    }
}

// ---------------------------------------------------------------------------------------
// Interactive menu

void printmenu() {
    std::cout << "************* Menu ****************" << std::endl;
    std::cout << "(l)oad\tload a new song." << std::endl;
    std::cout << "(i)nfo\tprint song information (length, channels, ...)" << std::endl;
    std::cout << "(k)ey\tprint key of the song" << std::endl;
    std::cout << "getsample\tprint a sample value from the audio data" << std::endl;
    std::cout << "pcp\tprint the Pitch Class Profile of a sequence of blocks" << std::endl;
    std::cout << "chord\tprint the Chord of a sequence of blocks" << std::endl;
    std::cout << "p&c\tprint PCP and Chord of a sequence of blocks" << std::endl;
    std::cout << "label(f)ile\twrite chords in a label file that can be imported to audacity" << std::endl;
    std::cout << "(s)corefile\twrite chords to a scorefile that can be processed by csound" << std::endl;
    std::cout << "(m)enu\tprint the menu" << std::endl;
    std::cout << "(q)uit\tquit the program" << std::endl;
    std::cout << std::endl;
    std::cout << "*********************************" << std::endl;
    std::cout << std::endl;
}

// Standard input ended: the menu ends as "q" does.
struct EndOfInput {};

static std::string readWord() {
    std::string word;
    if (!(std::cin >> word)) throw EndOfInput();
    return word;
}

// Reads an integer answer; a word that is not a whole number is consumed and asked again.
static long readNumber(const std::string& prompt) {
    for (;;) {
        std::cout << prompt << std::flush;
        std::string word = readWord();
        long value;
        if (parseInteger(word, INT_MIN, INT_MAX, &value)) return value;
        std::cout << word << " is not a number." << std::endl;
    }
}

std::string loadfile() {
    std::cout << "filename: " << std::flush;
    std::string name = readWord();
    for (;;) {
        std::ifstream test(name.c_str());
        if (test.good()) break;
        std::cout << name << " does not exist." << "New filename: " << std::flush;
        name = readWord();
    }
    std::cout << "File loaded successfully" << std::endl << std::endl;
    return name;
}

void outdated(std::map<std::string, bool>& uptodate) {
    uptodate["PCPTrack"] = false;
    uptodate["Sounddata"] = false;
    uptodate["Chordsequence"] = false;
}

// A block number outside the track ends the program with a clear message.
static void checkBlock(long b, unsigned int size, const char* what) {
    if (b < 0 || b >= (long)size) {
        std::ostringstream msg;
        msg << what << " number " << b << " is out of range: the song has " << size << " " << what << "s";
        throw std::out_of_range(msg.str());
    }
}

// The analysis goes through the core's stages (corviso::SongStages), each run when an option first needs it.
void dispatch() {
    const Settings defaults;  // the menu analyses with the default settings
    corviso::Reporter reporter;
    std::string soundfilename;
    std::unique_ptr<corviso::SongStages> song;
    std::map<std::string, bool> uptodate;
    outdated(uptodate);
    const std::set<std::string> chordOptions = {"chord", "p&c", "labelfile", "f", "s", "scorefile", "key", "k"};
    std::set<std::string> pcptrackOptions = chordOptions;
    pcptrackOptions.insert("pcp");
    std::set<std::string> sounddataOptions = pcptrackOptions;
    sounddataOptions.insert("getsample");

    try {
        soundfilename = loadfile();
        song.reset(new corviso::SongStages(soundfilename, defaults, reporter));
        printmenu();
        for (;;) {
            std::string option = readWord();

            if (!uptodate["Sounddata"] && sounddataOptions.count(option)) {
                std::cout << "...init sounddata..." << std::endl;
                song->sound();
                uptodate["Sounddata"] = true;
            }
            if (!uptodate["PCPTrack"] && pcptrackOptions.count(option)) {
                std::cout << "...init pcptrack..." << std::endl;
                song->track();
                uptodate["PCPTrack"] = true;
            }
            if (!uptodate["Chordsequence"] && chordOptions.count(option)) {
                std::cout << "...init chordsequence..." << std::endl;
                song->chords();
                uptodate["Chordsequence"] = true;
            }

            if (option == "m" || option == "menu") {
                printmenu();
            } else if (option == "l" || option == "load") {
                soundfilename = loadfile();
                song.reset(new corviso::SongStages(soundfilename, defaults, reporter));
                outdated(uptodate);
            } else if (option == "i" || option == "info") {
                std::cout << soundfilename << std::endl;
                try {
                    printSfInfo(soundfilename);
                } catch (const SoundfileError& e) {
                    std::cerr << e.message() << std::endl;
                    throw;
                }
            } else if (option == "k" || option == "key") {
                std::cout << "********* Key of the song ************" << std::endl;
                std::cout << song->key() << std::endl;
                std::cout << "*********************************" << std::endl;
                std::cout << std::endl;
            } else if (option == "f" || option == "labelfile") {
                std::cout << "outputfilename: " << std::flush;
                std::string name = readWord();
                std::cerr << saveFailureText(savestring(song->chords().audacity_textspur(1, false), name), name);
                std::cout << "output written to file " << name << std::endl;
                std::cout << std::endl << "*********************************" << std::endl << std::endl;
            } else if (option == "s" || option == "scorefile") {
                std::cout << "outputfilename: " << std::flush;
                std::string name = readWord();
                // The score is optional output: a file that cannot be made is skipped without a message.
                const int status = song->chords().csound_sco(name);
                if (status == WRITE_FAILED) std::cerr << saveFailureText(status, name);
                std::cout << "output written to file " << name << "[.sco|.wav]" << std::endl;
                std::cout << std::endl << "*********************************" << std::endl << std::endl;
            } else if (option == "pcp" || option == "chord" || option == "p&c" || option == "getsample") {
                long nr = readNumber("start block: ");
                long sum = readNumber("nr of blocks: ");
                if (sum < 1) sum = 1;
                for (long i = 0; i < sum; ++i) {
                    long b = nr + i;
                    if (option == "pcp" || option == "p&c") {
                        const PCPTrack& pcptrack = song->track();
                        checkBlock(b, pcptrack.size(), "block");
                        std::cout << "PCP[" << b << " = " << pcptrack.startTime((int)b) << "ms ] = " << std::endl;
                        std::cout << pcptrack.at((int)b).bargraph();
                        std::cout << pcptrack.at((int)b).tostring();
                    }
                    if (option == "chord" || option == "p&c") {
                        const Chordsequence& cs = song->chords();
                        checkBlock(b, cs.nofelements(), "block");
                        ChordItem item = cs.at((int)b);
                        if (!item.mCps.empty())
                            std::cout << "Chord[" << b << "] = " << item.mCps[0].mChord << std::endl;
                        else
                            std::cout << "no chord recognized" << std::endl;
                    }
                    if (option == "getsample") {
                        const Sounddata& sd = song->sound();
                        std::cout << "Sample[" << b << "] = ";
                        if (!sd.hasSample(b)) std::cerr << "getsample - nr out of range";
                        std::cout << sd.getsample(b) << std::endl;
                    }
                }
                std::cout << std::endl;
            } else if (option == "q" || option == "quit") {
                break;
            } else {
                std::cout << "unknown option " << option << std::endl;
                std::cout << "Press 'm' to see the menu" << std::endl;
            }
        }
    } catch (const EndOfInput&) {
        std::cout << std::endl;
    } catch (const corviso::Error& e) {
        // A song that cannot be read ends the menu as its loader always has: "corviso: stopped: soundfileerror"
        // (the reason is on the error stream already).
        if (corviso::isSoundError(e.kind()))
            throw std::runtime_error(e.kind() == corviso::ErrorKind::SoundDecode ? "Lame decoding error" : "soundfileerror");
        throw;
    }
    std::cout << "good bye ...." << std::endl << std::endl << std::endl;
}

// ---------------------------------------------------------------------------------------
// Directory runs: the batch runner plans the songs of a folder (with --recursive of its sub-folders
// too) and runs them one after another or, with --jobs N, N at a time in worker processes whose printed
// lines are passed on in the songs' order, so files and printed text equal a serial run.

static bool dirExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder the outputs of a prefix land in: "out/" and "out/x" -> "out/", "x" -> ".".
static std::string folderOf(const std::string& prefix) {
    const std::string::size_type slash = prefix.rfind('/');
    return slash == std::string::npos ? std::string(".") : prefix.substr(0, slash + 1);
}

// "" when a new file can be made in folder, else what is wrong. Tried with a real file, so that the
// answer holds for the user running the program (also root, and read-only file systems).
static std::string outputFolderProblem(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? "output folder " + folder + " does not exist"
                               : "cannot use output folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "output folder " + folder + " is not a folder";
    const std::string probe = temporarySibling(folder + (folder.back() == '/' ? "" : "/") + ".corviso-probe");
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write to output folder " + folder + ": " + std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return "";
}

static int refuseOutputFolder(const std::string& problem) {
    std::cout.flush();
    std::cerr << "corviso: " << problem << "; nothing analysed" << std::endl;
    return STAGE_FAILURE;
}

// Creates folder and the folders above it; false (errno set) when one cannot be made.
static bool makeFolders(const std::string& folder) {
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        const std::string part = folder.substr(0, pos);
        if (part.empty() || part == ".") continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return dirExists(folder);
}

// The progress line on standard error, only when it is a terminal: songs done of all, hours of audio,
// speed as a multiple of real time and the time left.
class Progress {
public:
    explicit Progress(size_t total) : mTotal(total), mShown(isatty(2) == 1), mStart(std::chrono::steady_clock::now()) {
        draw();
    }
    ~Progress() { clear(); }
    void songDone(double seconds) {
        ++mDone;
        mAudio += seconds;
        draw();
    }
    // Before printing to a standard output that shares the terminal.
    void clear() {
        if (mShown && mDrawn) std::fputs("\r\033[K", stderr);
        mDrawn = false;
    }

private:
    void draw() {
        if (!mShown) return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        char line[200];
        int n = std::snprintf(line, sizeof line, "\r\033[K%zu/%zu songs, %.2f h audio", mDone, mTotal, mAudio / 3600);
        if (mDone > 0 && elapsed > 0) {
            const double left = elapsed / mDone * (mTotal - mDone);
            std::snprintf(line + n, sizeof line - n, ", %.0fx real time, %d:%02d left", mAudio / elapsed,
                          (int)(left / 60), (int)left % 60);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        mDrawn = true;
    }
    size_t mTotal, mDone = 0;
    double mAudio = 0.0;
    bool mShown, mDrawn = false;
    std::chrono::steady_clock::time_point mStart;
};

const char* const kClosingBanner = "########################################################################";

static int runCollection(const Settings& settings, const corviso::BatchOptions& options) {
    // The outputs' folder must take files before an hour of analysis is spent.
    const std::string logFolder =
        settings.outPrefix + (!settings.outPrefix.empty() && settings.outPrefix.back() == '/' ? "" : "/");
    std::string problem = outputFolderProblem(logFolder);
    const std::string songFolder = folderOf(settings.outPrefix);
    if (problem.empty()) problem = outputFolderProblem(songFolder);
    if (!problem.empty()) return refuseOutputFolder(problem);

    const corviso::BatchPlan plan = corviso::planBatch(settings, options);
    for (const std::string& w : plan.warnings) std::cerr << "corviso: warning: " << w << std::endl;
    std::set<std::string> folders;  // where outputs and decoded MP3s go: stale temporaries are removed there
    std::vector<std::string> touched;
    for (const corviso::BatchSong& e : plan.songs) {
        const std::string folder = folderOf(e.stem);
        if (options.recursive && !makeFolders(folder))
            return refuseOutputFolder("cannot create output folder " + folder + ": " + std::strerror(errno));
        folders.insert(folder);
        folders.insert(folderOf(e.path));
        touched.push_back(e.path);
    }
    for (const corviso::Error& f : plan.failures) touched.push_back(f.path());
    for (const std::string& folder : folders) corviso::removeStaleTemporaries(folder);

    corviso::BatchLog log(settings.outPrefix, summary(settings, 0, settings.beatFile), touched);
    for (const corviso::Error& f : plan.failures) {
        std::cerr << "corviso: skipped " << f.path() << ": " << f.what() << std::endl;
        log.fail(f.path(), f.what());
    }
    size_t toAnalyse = 0;
    for (const corviso::BatchSong& e : plan.songs) toAnalyse += e.skipped ? 0 : 1;

    // Without -w every song gets the window of its own sample rate; the summary names the first one.
    int firstWindowSize = 0;
    std::string lastBeatFile = settings.beatFile;
    bool failed = !plan.failures.empty(), beatTracker = false;
    Progress progress(toAnalyse);
    const bool sharedTerminal = isatty(1) == 1;
    const pid_t parent = getpid();
    corviso::Reporter reporter;  // progress lines on standard output (a worker's go to its song's text)

    auto work = [&](const corviso::BatchSong& e) {
        if (sharedTerminal && getpid() == parent) progress.clear();
        std::cout << "######################## " << e.name << "############################" << std::endl;
        corviso::SongOutcome o = corviso::recogniseSong(settings, e, reporter);
        printOutputErrors(o);
        std::cout.flush();
        o.result.reset();  // the files are written; nothing keeps a song's result in memory
        return o;
    };
    auto done = [&](const corviso::BatchSong& e, const corviso::SongOutcome& o) {
        if (sharedTerminal) progress.clear();
        if (settings.useBeatFile) lastBeatFile = e.beatFile;
        if (o.skipped) {
            std::cout << "skipping " << e.name << ": its outputs exist" << std::endl;
            return true;
        }
        // What a worker printed, passed on in the songs' order.
        std::fwrite(o.out.data(), 1, o.out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(o.err.data(), 1, o.err.size(), stderr);
        std::fflush(stderr);
        if (o.error && o.error->kind() == corviso::ErrorKind::BeatTracker) {
            // Nothing can be analysed: the run ends as a command-line problem does.
            std::cerr << o.error->what() << std::endl;
            beatTracker = true;
            return false;
        }
        if (o.error) {
            std::cerr << "corviso: skipped " << e.path << ": " << failureText(*o.error) << std::endl;
            log.fail(e.path, failureText(*o.error));
        } else if (firstWindowSize == 0) {
            firstWindowSize = o.windowSize;
        }
        for (const corviso::Error& f : o.outputErrors) log.fail(e.path, f.what());
        failed = failed || o.failed();
        std::cout << kClosingBanner << std::endl;
        progress.songDone(o.seconds);
        return true;
    };
    corviso::runBatch(plan.songs, options, work, done);
    if (beatTracker) return 1;
    progress.clear();
    const int status = log.finish(summary(settings, firstWindowSize, lastBeatFile));
    if (status != 0) {
        std::cerr << (status == 1 ? "Unable to open file " : "Unable to write file ") << log.path() << std::endl;
        failed = true;
    }
    return failed ? STAGE_FAILURE : 0;
}

// --templates FILE: the learned templates replace the built-in ones of the same names. A bad file
// ends the run before any song is analysed (TemplateError, status 2 like a bad beat file).
static void loadTemplates(const std::string& file, Settings& o) {
    for (const std::string& name : applyTemplates(readTemplates(file), o))
        std::cerr << "templates: " << file << ": chord type " << name << " is not in the vocabulary; ignored"
                  << std::endl;
    if (o.engine == corviso::Engine::Accurate)
        std::cerr << "templates: --accurate uses its own chord models; --templates is ignored" << std::endl;
}

// One sound file: the outputs written, the summary printed. With toStdout the one planned output goes
// to the descriptor resultFd instead of a file.
static int runSong(const Settings& settings, bool toStdout, int resultFd) {
    const std::string stem = corviso::outputStem(settings, settings.input);
    std::vector<corviso::OutputFile> planned = corviso::plannedOutputs(settings, stem);
    if (toStdout) {
        std::vector<corviso::OutputFile> results;
        for (const corviso::OutputFile& f : planned)
            if (f.kind != "beats") results.push_back(f);
        if (results.size() != 1) {
            std::string kinds;
            for (const corviso::OutputFile& f : results) kinds += (kinds.empty() ? "" : ", ") + f.kind;
            std::cerr << "corviso: --stdout writes one output, these options ask for " << results.size()
                      << (kinds.empty() ? "" : " (" + kinds + ")") << "; choose one with -v and --format" << std::endl;
            return 1;
        }
        if (settings.beatDetector == 0) planned.clear();  // nothing but the result: no folder needed
        else planned = {corviso::OutputFile{"beats", stem + ".beat.txt"}};
    }
    if (!planned.empty()) {
        // The base name may bring a "/" of its own: "out" + "/song" lands in out/.
        const std::string problem = outputFolderProblem(folderOf(stem));
        if (!problem.empty()) return refuseOutputFolder(problem);
        corviso::removeStaleTemporaries(folderOf(stem));
    }
    corviso::removeStaleTemporaries(folderOf(settings.input));

    corviso::Reporter reporter;
    corviso::BatchSong song;
    song.name = song.path = settings.input;
    song.stem = stem;
    corviso::SongOutcome o;
    std::string text;
    if (toStdout) {
        // The one result is made from the Result; the beats, when detected, still go to their file.
        const corviso::OutputFile result = [&] {
            for (const corviso::OutputFile& f : corviso::plannedOutputs(settings, stem))
                if (f.kind != "beats") return f;
            return corviso::OutputFile();
        }();
        try {
            reporter.line("basename: " + corviso::outputBasename(song.path));
            const corviso::Song s{song.path, "", settings.beatDetector != 0 ? stem + ".beat.txt" : ""};
            const corviso::Result r = corviso::recognise(s, settings, reporter);
            text = corviso::outputText(result, settings, r);
            o.windowSize = r.windowSize;
        } catch (const corviso::Error& e) {
            o.error = e;
        }
    } else {
        o = corviso::recogniseSong(settings, song, reporter);
        printOutputErrors(o);
    }
    if (o.error) {
        std::cout.flush();
        if (o.error->kind() == corviso::ErrorKind::BeatTracker) {
            // Nothing could be analysed: reported like a command-line problem.
            std::cerr << o.error->what() << std::endl;
            return 1;
        }
        std::cerr << "corviso: stopped: " << failureText(*o.error) << std::endl;
        return STAGE_FAILURE;
    }
    std::cout << summary(settings, o.windowSize, settings.beatFile) << std::endl;
    if (toStdout) {
        std::cout.flush();
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            const ssize_t n = write(resultFd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::cerr << "corviso: cannot write the result to standard output: " << std::strerror(errno) << std::endl;
                return STAGE_FAILURE;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    return o.failed() ? STAGE_FAILURE : 0;
}

// The long options, one line each: name, argument, and the code the switch in run() handles.
enum LongOptionCode {
    ACCURATE = 1000,
    TEMPLATES,
    RECURSIVE,
    SKIP_EXISTING,
    FORMAT,
    BEATS_PER_BAR,
    TRANSPOSE,
    SIMPLIFY,
    HELP,
    VERSION,
    QUIET,
    TO_STDOUT,
};
static const struct option kLongOptions[] = {
    {"accurate", no_argument, nullptr, ACCURATE},
    {"format", required_argument, nullptr, FORMAT},
    {"beats-per-bar", required_argument, nullptr, BEATS_PER_BAR},
    {"transpose", required_argument, nullptr, TRANSPOSE},
    {"simplify", required_argument, nullptr, SIMPLIFY},
    {"templates", required_argument, nullptr, TEMPLATES},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, RECURSIVE},
    {"skip-existing", no_argument, nullptr, SKIP_EXISTING},
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {"quiet", no_argument, nullptr, QUIET},
    {"stdout", no_argument, nullptr, TO_STDOUT},
    {nullptr, 0, nullptr, 0},
};

static int run(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    if (argc < 2) {
        dispatch();
        return 0;
    }

    Settings o;
    bool optionError = false, quiet = false, toStdout = false;
    int c;
    long value;
    corviso::BatchOptions collection;
    std::string templatesFile;
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:ophv:j:", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case ACCURATE:
                o.engine = corviso::Engine::Accurate;
                break;
            case FORMAT:
                try {
                    o.formats = corviso::parseFormats(optarg);
                } catch (const corviso::Error& e) {
                    std::cerr << "corviso: " << e.what() << std::endl;
                    usage();
                }
                break;
            case BEATS_PER_BAR:
                if (!parseInteger(optarg, 1, 64, &value))
                    rejectOption("invalid number of beats per bar (1 to 64) .", optarg);
                o.beatsPerBar = (int)value;
                o.beatsPerBarGiven = true;
                break;
            case TRANSPOSE:
                if (!parseInteger(optarg, -12, 12, &value))
                    rejectOption("invalid transposition (semitones, -12 to 12) .", optarg);
                o.transpose = (int)value;
                break;
            case SIMPLIFY:
                if (std::string(optarg) == "majmin")
                    o.simplify = corviso::Simplify::MajMin;
                else if (std::string(optarg) == "sevenths")
                    o.simplify = corviso::Simplify::Sevenths;
                else
                    rejectOption("invalid chord vocabulary to simplify to (majmin or sevenths) .", optarg);
                break;
            case TEMPLATES:
                templatesFile = optarg;
                break;
            case RECURSIVE:
                collection.recursive = true;
                break;
            case SKIP_EXISTING:
                collection.skipExisting = true;
                break;
            case HELP:
                printhelp();
                return 0;
            case VERSION:
                std::cout << "corviso " << CORVISO_VERSION << std::endl;
                return 0;
            case QUIET:
                quiet = true;
                break;
            case TO_STDOUT:
                toStdout = true;
                break;
            case 'j':
                if (!parseInteger(optarg, 1, 256, &value))
                    rejectOption("invalid number of jobs (1 to 256) .", optarg);
                collection.jobs = (unsigned)value;
                break;
            case 'a':
                if (!parseInteger(optarg, 1, 3, &value)) rejectOption("invalid algorithm.", optarg);
                o.pcpAlgorithm = (int)value;
                break;
            case 'b':
                // A number is a block length or a detector (an empty value has always meant 0);
                // anything else names a beat file.
                value = 0;
                if (*optarg != '\0' && !parseInteger(optarg, INT_MIN, INT_MAX, &value)) {
                    o.useBeatFile = true;
                    o.beatFile = optarg;
                } else if (value > 99) {
                    o.blockMs = (int)value;
                    o.blockMsGiven = true;
                } else {
                    o.beatDetector = (int)value;
                }
                break;
            case 'd':
                if (!parseInteger(optarg, INT_MIN, INT_MAX, &value)) rejectOption("invalid debuglevel.", optarg);
                UTILITIES_DEBUGLEVEL = (int)value;
                break;
            case 'k':
                o.detectKey = true;
                break;
            case 'w':
                // Any other size would make every profile silently zero or fail in the FFT.
                if (!parseInteger(optarg, 0, 65536, &value) || !usableWindowSize(value))
                    rejectOption("invalid window size .", optarg);
                o.windowSize = (int)value;
                break;
            case 'n':
                if (!parseInteger(optarg, 0, INT_MAX, &value)) rejectOption("invalid number of chords to output .", optarg);
                o.chordsPerBlock = (unsigned int)value;
                break;
            case 'o':
                o.smooth = true;
                break;
            case 'p':
                o.showProbability = true;
                break;
            case 'h':
                printhelp();
                return 0;
            case 'v':
                if (!parseInteger(optarg, INT_MIN, INT_MAX, &value)) rejectOption("invalid verbosity level .", optarg);
                o.outputs = (int)value;
                break;
            default:
                optionError = true;
                break;
        }
    }
    const int operands = argc - optind;
    if (operands > 2 && !optionError)
        std::cerr << "corviso: unexpected argument '" << argv[optind + 2] << "': give INPUT and at most OUTPREFIX"
                  << std::endl;
    if (optionError || operands < 1 || operands > 2) usage();
    o.input = argv[optind];
    if (operands == 2) o.outPrefix = argv[optind + 1];
    // The accurate engine's chroma is drawn under the SVG timeline.
    if (o.engine == corviso::Engine::Accurate &&
        std::find(o.formats.begin(), o.formats.end(), "svg") != o.formats.end())
        o.keepProfiles = true;

    struct stat st;
    if (stat(o.input.c_str(), &st) != 0) {
        std::cerr << "corviso: " << o.input << ": " << std::strerror(errno) << std::endl;
        return STAGE_FAILURE;
    }
    const bool folder = S_ISDIR(st.st_mode);
    // "" + "/a" would put the outputs at the file-system root.
    if (o.outPrefix.empty() && (folder || o.input.find('/') != std::string::npos)) {
        std::cerr << "corviso: the output prefix is empty: the outputs would go to the file-system root; give a "
                     "folder such as ./"
                  << std::endl;
        return 1;
    }
    if (toStdout && folder) {
        std::cerr << "corviso: --stdout takes one sound file, " << o.input << " is a folder" << std::endl;
        return 1;
    }
    if (!templatesFile.empty()) loadTemplates(templatesFile, o);
    const Settings settings = o;

    // Standard output keeps only the result (--stdout) or nothing (--quiet); the rest goes to the error
    // stream or nowhere.
    std::cout.flush();
    const int resultFd = toStdout ? fcntl(1, F_DUPFD_CLOEXEC, 3) : -1;
    if (toStdout || quiet) {
        const int sink = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : 2;
        if (sink < 0 || dup2(sink, 1) < 0 || (toStdout && resultFd < 0)) {
            std::cerr << "corviso: cannot redirect standard output: " << std::strerror(errno) << std::endl;
            return STAGE_FAILURE;
        }
    }
    if (!folder) return runSong(settings, toStdout, resultFd);
    return runCollection(settings, collection);
}

// SIGINT, SIGTERM, SIGHUP: half-written outputs are removed, then the signal ends the program as usual.
static void removeHalfWrittenFiles(int sig) {
    corviso::WorkerPool::signalAll(sig);
    removeTemporaryFiles();
    signal(sig, SIG_DFL);
    raise(sig);
}

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Arrays of a few megabytes (a song's spectrogram, note saliences, chord scores) taken from the heap and
    // reused there once freed, instead of a fresh mapping each time, whose every 4 KB page costs a fault when
    // first written (a tenth of a short song's analysis on a virtual machine). Larger ones are mapped as before.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeHalfWrittenFiles);
    if (isLiveCommand(argc, argv)) return runLiveCommand(argc, argv);  // --live, --list-devices
    try {
        return run(argc, argv);
    } catch (const corviso::Error& e) {
        std::cout.flush();
        if (e.kind() == corviso::ErrorKind::BeatTracker) {
            // Nothing could be analysed: reported like a command-line problem.
            std::cerr << e.what() << std::endl;
            return 1;
        }
        std::cerr << "corviso: stopped: " << failureText(e) << std::endl;
    } catch (const std::exception& e) {
        // The stage has printed its own message already; name the error that stopped the run.
        std::cout.flush();
        std::cerr << "corviso: stopped: " << e.what() << std::endl;
    } catch (const char* e) {
        std::cout.flush();
        std::cerr << "corviso: stopped: " << e << std::endl;
    }
    return STAGE_FAILURE;
}

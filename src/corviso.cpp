// corviso: the chord analyzer.
//
// Use:
//  1. corviso [options] INPUT [OUTPREFIX]   INPUT is a sound file or a directory of sound files
//                                           (e.g. corviso -k -o songs/a.wav out/ writes out/a.txt)
//  2. corviso                               without arguments: the interactive menu for one song
//
// The command line is parsed once into a corviso::Settings value; every song then goes through
// corviso::recognise (src/core) and the writers, and this program prints the progress lines and
// writes the files: label file, score, profile dump, and the run summary.

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "core/Error.h"
#include "core/Formats.h"
#include "core/Outputs.h"
#include "core/Recognition.h"
#include "core/Templates.h"
#include "core/WorkerPool.h"
#include "core/Writers.h"
#include "utilities.h"

using corviso::Settings;

// Exit status when a stage's error ends the program (bad sound, label or beat file), or when
// an output file could not be written completely (the run goes on with the other outputs).
const int STAGE_FAILURE = 2;

// Saves an output text; a file that cannot be created or written is remembered in failed so that
// the run ends with a failure status once the other outputs are done.
static void saveOutput(const std::string& text, const std::string& filename, bool& failed) {
    const int status = savestring(text, filename);
    if (status == 1) std::cerr << std::endl;  // the message of savestring has no line end of its own
    if (status != 0) failed = true;
}

void printhelp() {
    std::cout << "corviso -a PCPAlgoNr -b beatfile|ms -k -n numchords -o -p -v level -w windowsize inputfile\n";
    std::cout << "\t-a PCPAlgoNr:\tchose the algorithm that is used to convert the spectrum to a PCP. 1: one peak per mountain; 2: all peaks; 3: integrate" << std::endl;
    std::cout << "\t-b Beatfile|MillisecondsPerBeat:\t if the argument is an integer it is used as the span between two chords. \telse take the timespan of the chords from the specified beatfile. Beatfile must have the time in seconds on each line. Defaults to 500" << std::endl;
    std::cout << "\t-o:\t optimize chord sequence to have less changes " << std::endl;
    std::cout << "\t-p:\t print the Probability of each chord" << std::endl;
    std::cout << "\t-n Numchords:\t the x best chords will be printed for each time period to the labelfile. default=1 (only the best)" << std::endl;
    std::cout << "\t-w Windowsize:\t Windowsize of the autocorrelation. Must be a power of 2. The smaller the window size, the less low frequencies will be detected. Defaults to 2048" << std::endl;
    std::cout << "\t-k:\tcompute the key of the song, and only use chords that corrspond to this key." << std::endl;
    std::cout << "\t-h:\tprint this help" << std::endl;
    std::cout << "\t-v level:\tverbosity level. 1=labelfile, 2=scorefile, 4=pcpfile. default=1" << std::endl;
    std::cout << "\t--accurate:\tmore accurate chords (note transcription, chord HMM, N for no chord); with -k -b -n -p -v" << std::endl;
    std::cout << "\t--templates FILE:\tchord templates written by corviso_train --save instead of the built-in ones" << std::endl;
    std::cout << "\t--jobs N (-j N), --recursive, --skip-existing:\tdirectory runs: N songs at once, sub-folders too (mirrored in the output folder), songs whose outputs all exist left alone" << std::endl;
    std::cout << "\t--format LIST, --beats-per-bar N:\toutput formats, comma-separated: txt (default), lab, json, audacity, csv, svg, sheet, chordpro, musicxml; beats per bar of the sheets (default: the bars found, else 4)" << std::endl;
    std::cout << "\t--transpose N, --simplify majmin|sevenths:\tthe chord files (not the label file .txt) N semitones up (-12 to 12), their chords reduced to that vocabulary" << std::endl;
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

// Prints the progress lines and writes the profile dump as soon as the profiles exist, before the
// chords are matched.
class SongReporter : public corviso::Reporter {
public:
    SongReporter(const Settings& settings, const std::string& profileFile, bool& failed)
        : mSettings(settings), mProfileFile(profileFile), mFailed(failed) {}
    void profilesReady(const corviso::Result& r) override {
        if (!(mSettings.outputs & corviso::kProfileOutput)) return;
        line("Creating PCP-File " + mProfileFile + "...");
        saveOutput(corviso::profileText(r), mProfileFile, mFailed);
    }

private:
    const Settings& mSettings;
    std::string mProfileFile;
    bool& mFailed;
};

// The score is optional output: a write that fails is reported and nothing is left behind; a file
// that cannot be created fails the run like every other output.
static void saveScore(const std::string& text, const std::string& filename, bool& failed) {
    const int status = saveAtomically(text, filename, true);
    if (status == 1) std::cerr << std::endl;
    if (status != 0) failed = true;
}

// What one song's analysis gives the song loop.
struct SongRun {
    int windowSize = 0;    // analysis window used
    double seconds = 0.0;  // the song's duration
};

// One song: recognition, then the label file and the score. stem is the output prefix and base name
// (corviso::outputStem; a collection run may give another); beatFile is the song's beat file in
// directory mode ("" = the one of the command line).
static SongRun analyseSong(const Settings& o, const std::string& inputfile, const std::string& stem,
                           const std::string& beatFile, bool& failed) {
    std::string basename = corviso::outputBasename(inputfile);
    std::cout << "basename: " << basename << std::endl;
    std::string ofscore = stem + ".sco";
    std::string oflabel = stem + ".txt";
    std::string ofpcp = stem + ".pcp";
    std::string ofbeat = stem + ".beat.txt";

    SongReporter reporter(o, ofpcp, failed);
    const corviso::Result r = corviso::recognise(corviso::Song{inputfile, beatFile, ofbeat}, o, reporter);

    const bool labelFile = std::find(o.formats.begin(), o.formats.end(), "txt") != o.formats.end();
    if ((o.outputs & corviso::kLabelOutput) && labelFile) {
        std::cout << "Creating Audacity labelfile " << oflabel << "..." << std::endl;
        saveOutput(corviso::labelText(r, o.chordsPerBlock, o.showProbability), oflabel, failed);
    }
    const corviso::Song song{inputfile, beatFile, ofbeat};
    for (const std::string& format : o.formats) {
        if (format == "txt") continue;
        const std::string name = stem + corviso::formatExtension(format);
        std::cout << "Creating " << format << " file " << name << "..." << std::endl;
        saveOutput(corviso::formatText(format, song, o, r, reporter), name, failed);
    }
    if (o.outputs & corviso::kScoreOutput) {
        if (o.engine == corviso::Engine::Accurate) {
            // The score plays the default engine's blocks.
            std::cout << "No CSound scorefile with --accurate" << std::endl;
        } else {
            std::cout << "Creating CSound scorefile " << ofscore << "..." << std::endl;
            saveScore(corviso::scoreText(r), ofscore, failed);
            std::cout << std::endl;
            std::cout << "To create a wav file of the chords issue the following command: " << std::endl;
            std::cout << "src/scripts/chordmix.sh \"" << ofscore << "\" \"" << inputfile << "\" ." << std::endl;
        }
    }
    return SongRun{r.windowSize, r.seconds};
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

void dispatch() {
    const Settings defaults;  // the menu analyses with the default settings
    int windowSize = 0;
    std::string soundfilename;
    Sounddata sd;
    Key key;
    PCPTrack pcptrack;
    Chordsequence cs;
    std::map<std::string, bool> uptodate;
    outdated(uptodate);
    const std::set<std::string> chordOptions = {"chord", "p&c", "labelfile", "f", "s", "scorefile", "key", "k"};
    std::set<std::string> pcptrackOptions = chordOptions;
    pcptrackOptions.insert("pcp");
    std::set<std::string> sounddataOptions = pcptrackOptions;
    sounddataOptions.insert("getsample");

    try {
        soundfilename = loadfile();
        printmenu();
        for (;;) {
            std::string option = readWord();

            if (!uptodate["Sounddata"] && sounddataOptions.count(option)) {
                std::cout << "...init sounddata..." << std::endl;
                sd.init(soundfilename);
                windowSize = idealWindowSize(sd.samplerate());
                uptodate["Sounddata"] = true;
            }
            if (!uptodate["PCPTrack"] && pcptrackOptions.count(option)) {
                std::cout << "...init pcptrack..." << std::endl;
                requireBlocksHoldWindow(sd, defaults.blockMs, windowSize);
                pcptrack = PCPTrack(sd, defaults.pcpAlgorithm, defaults.blockMs, true, windowSize);
                uptodate["PCPTrack"] = true;
            }
            if (!uptodate["Chordsequence"] && chordOptions.count(option)) {
                std::cout << "...init chordsequence..." << std::endl;
                key = getkey(sd, windowSize);
                cs = Chordsequence(pcptrack, key);
                uptodate["Chordsequence"] = true;
            }

            if (option == "m" || option == "menu") {
                printmenu();
            } else if (option == "l" || option == "load") {
                soundfilename = loadfile();
                outdated(uptodate);
            } else if (option == "i" || option == "info") {
                std::cout << soundfilename << std::endl;
                printSfInfo(soundfilename);
            } else if (option == "k" || option == "key") {
                std::cout << "********* Key of the song ************" << std::endl;
                std::cout << key << std::endl;
                std::cout << "*********************************" << std::endl;
                std::cout << std::endl;
            } else if (option == "f" || option == "labelfile") {
                std::cout << "outputfilename: " << std::flush;
                std::string name = readWord();
                savestring(cs.audacity_textspur(1, false), name);
                std::cout << "output written to file " << name << std::endl;
                std::cout << std::endl << "*********************************" << std::endl << std::endl;
            } else if (option == "s" || option == "scorefile") {
                std::cout << "outputfilename: " << std::flush;
                std::string name = readWord();
                cs.csound_sco(name);
                std::cout << "output written to file " << name << "[.sco|.wav]" << std::endl;
                std::cout << std::endl << "*********************************" << std::endl << std::endl;
            } else if (option == "pcp" || option == "chord" || option == "p&c" || option == "getsample") {
                long nr = readNumber("start block: ");
                long sum = readNumber("nr of blocks: ");
                if (sum < 1) sum = 1;
                for (long i = 0; i < sum; ++i) {
                    long b = nr + i;
                    if (option == "pcp" || option == "p&c") {
                        checkBlock(b, pcptrack.size(), "block");
                        std::cout << "PCP[" << b << " = " << pcptrack.startTime((int)b) << "ms ] = " << std::endl;
                        std::cout << pcptrack.at((int)b).bargraph();
                        std::cout << pcptrack.at((int)b).tostring();
                    }
                    if (option == "chord" || option == "p&c") {
                        checkBlock(b, cs.nofelements(), "block");
                        ChordItem item = cs.at((int)b);
                        if (!item.mCps.empty())
                            std::cout << "Chord[" << b << "] = " << item.mCps[0].mChord << std::endl;
                        else
                            std::cout << "no chord recognized" << std::endl;
                    }
                    if (option == "getsample") {
                        std::cout << "Sample[" << b << "] = " << sd.getsample(b) << std::endl;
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
    }
    std::cout << "good bye ...." << std::endl << std::endl << std::endl;
}

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------
// Directory runs: the songs of a folder (with --recursive of its sub-folders too), analysed one after
// another or, with --jobs N, N at a time in worker processes whose printed lines are passed on in the
// songs' order, so files and printed text equal a serial run.

struct CollectionOptions {
    int jobs = 1;               // --jobs N / -j N: songs analysed at once
    bool recursive = false;     // --recursive: sub-folders too, output folders mirrored
    bool skipExisting = false;  // --skip-existing: songs whose outputs all exist are not analysed again
};

static bool dirExists(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    return dir != nullptr;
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

// One song of a directory run.
struct SongEntry {
    std::string name;      // as the banner shows it: "a.wav", with --recursive "live/a.wav"
    std::string path;      // input folder + "/" + name
    std::string beatFile;  // with -b FOLDER: the song's beat file there
    std::string stem;      // output prefix and base name
    bool skipped = false;  // --skip-existing found all its outputs
};

static std::vector<std::string> sortedEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The decoded copy NAME.mp3.wav of an MP3 NAME.mp3 in the same folder.
static bool isDecodedCopy(const std::string& name, const std::set<std::string>& siblings) {
    const std::string wav = ".wav";
    if (name.size() <= wav.size() || name.compare(name.size() - wav.size(), wav.size(), wav) != 0) return false;
    return siblings.count(name.substr(0, name.size() - wav.size())) > 0;
}

static bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The songs of the input folder in name order: ".wav" and ".mp3" entries (exact case), or with
// --recursive every sound file of the folder and its sub-folders (symbolic links to folders are not
// followed). A decoded copy beside its MP3 is no song of its own.
static void collectSongs(const Settings& s, const CollectionOptions& c, const std::string& relative,
                         std::vector<SongEntry>& songs) {
    const std::string folder = relative.empty() ? s.input : s.input + "/" + relative;
    const std::vector<std::string> names = sortedEntries(folder);
    const std::set<std::string> siblings(names.begin(), names.end());
    for (const std::string& soundfile : names) {
        const std::string name = relative.empty() ? soundfile : relative + "/" + soundfile;
        if (c.recursive && isFolder(folder + "/" + soundfile)) {
            collectSongs(s, c, name, songs);
            continue;
        }
        std::string::size_type index = soundfile.rfind('.');
        if (index == std::string::npos || index == 0) continue;
        if (c.recursive) {
            if (!isSoundFileName(soundfile)) continue;
        } else {
            const std::string extension = soundfile.substr(index);
            if (extension != ".wav" && extension != ".mp3") continue;
        }
        if (isDecodedCopy(soundfile, siblings)) continue;
        SongEntry e;
        e.name = name;
        e.path = s.input + "/" + name;
        const std::string::size_type dot = name.rfind('.');
        if (s.useBeatFile) e.beatFile = s.beatFile + "/" + name.substr(0, dot) + ".txt";
        // Songs of the top folder keep the names of a plain directory run; deeper ones go to the
        // mirrored sub-folder.
        if (relative.empty())
            e.stem = corviso::outputStem(s, e.path);
        else
            e.stem = s.outPrefix + (s.outPrefix.empty() || s.outPrefix.back() == '/' ? "" : "/") + name.substr(0, dot);
        songs.push_back(e);
    }
}

// Songs that would write the same outputs (song.wav and song.mp3) keep their whole names in their
// outputs instead (song.wav.txt, song.mp3.txt); each such group is named in a warning.
static void separateCollisions(std::vector<SongEntry>& songs) {
    std::map<std::string, std::vector<size_t>> byStem;
    for (size_t i = 0; i < songs.size(); ++i) byStem[songs[i].stem].push_back(i);
    for (const auto& group : byStem) {
        if (group.second.size() < 2) continue;
        std::cerr << "corviso: warning:";
        for (size_t i : group.second) {
            SongEntry& e = songs[i];
            const std::string::size_type slash = e.name.rfind('/');
            const std::string file = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
            e.stem = e.stem.substr(0, e.stem.rfind('/') + 1) + file;  // a directory run's stems hold a "/"
            std::cerr << " " << e.name;
        }
        std::cerr << " would write the same outputs (" << group.first << ".*); each keeps its whole name instead"
                  << std::endl;
    }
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

// What became of one song of a directory run.
struct SongOutcome {
    SongRun run;
    bool outputFailed = false;
    std::string failure;       // why the song could not be analysed; "" when it was
    bool beatTracker = false;  // the external beat tracker could not be started: the run ends
};

const char* const kClosingBanner = "########################################################################";

// One song's printed block and analysis; failures of the song are caught and named.
static SongOutcome runSong(const Settings& s, const SongEntry& e) {
    SongOutcome out;
    std::cout << "######################## " << e.name << "############################" << std::endl;
    try {
        out.run = analyseSong(s, e.path, e.stem, e.beatFile, out.outputFailed);
    } catch (const corviso::Error& err) {
        out.failure = err.what();
        out.beatTracker = err.kind() == corviso::ErrorKind::BeatTracker;
    } catch (const std::exception& err) {
        out.failure = err.what();
    }
    std::cout.flush();
    if (out.beatTracker) {
        std::cerr << out.failure << std::endl;
        return out;
    }
    if (!out.failure.empty()) std::cerr << "corviso: skipped " << e.path << ": " << out.failure << std::endl;
    std::cout << kClosingBanner << std::endl;
    return out;
}

// A song's outcome as a worker reports it: "WINDOW SECONDS OUTPUTFAILED BEATTRACKER\nFAILURE".
static std::string outcomeReport(const SongOutcome& o) {
    char head[128];
    std::snprintf(head, sizeof head, "%d %.17g %d %d\n", o.run.windowSize, o.run.seconds, o.outputFailed ? 1 : 0,
                  o.beatTracker ? 1 : 0);
    return head + o.failure;
}

// A song analysed by a worker: its printed lines passed on, its outcome read back.
static SongOutcome finishedSong(const SongEntry& e, const corviso::WorkerPool::Finished& f) {
    std::fwrite(f.out.data(), 1, f.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(f.err.data(), 1, f.err.size(), stderr);
    std::fflush(stderr);
    SongOutcome o;
    std::istringstream in(f.report);
    int outputFailed = 0, beatTracker = 0;
    if (f.completed && (in >> o.run.windowSize >> o.run.seconds >> outputFailed >> beatTracker)) {
        in.get();
        std::getline(in, o.failure, '\0');
        o.outputFailed = outputFailed != 0;
        o.beatTracker = beatTracker != 0;
    } else {
        o.failure = f.signal ? "analysis ended by signal " + std::to_string(f.signal)
                             : "analysis ended without a result";
        std::cerr << "corviso: skipped " << e.path << ": " << o.failure << std::endl;
    }
    return o;
}

static int runCollection(const Settings& settings, const CollectionOptions& c) {
    // The outputs' folder must take files before an hour of analysis is spent.
    const std::string logFolder =
        settings.outPrefix + (!settings.outPrefix.empty() && settings.outPrefix.back() == '/' ? "" : "/");
    std::string problem = outputFolderProblem(logFolder);
    const std::string songFolder = folderOf(settings.outPrefix);
    if (problem.empty()) problem = outputFolderProblem(songFolder);
    if (!problem.empty()) return refuseOutputFolder(problem);

    std::vector<SongEntry> songs;
    collectSongs(settings, c, "", songs);
    if (c.recursive) {
        separateCollisions(songs);
        for (const SongEntry& e : songs) {
            const std::string folder = folderOf(e.stem);
            if (!makeFolders(folder))
                return refuseOutputFolder("cannot create output folder " + folder + ": " + std::strerror(errno));
        }
    }
    size_t toAnalyse = 0;
    for (SongEntry& e : songs) {
        e.skipped = c.skipExisting && corviso::outputsExist(settings, e.stem);
        if (!e.skipped) ++toAnalyse;
    }

    // Without -w every song gets the window of its own sample rate; the summary names the first one.
    int firstWindowSize = 0;
    std::string lastBeatFile = settings.beatFile;
    bool outputFailed = false;
    std::vector<std::pair<std::string, std::string>> failures;  // song, reason
    Progress progress(toAnalyse);
    const bool sharedTerminal = isatty(1) == 1;
    // With --jobs, songs go to a pool of worker processes, at most a window of songs ahead of the one
    // printed next, and are printed in input order as their turn comes.
    std::unique_ptr<corviso::WorkerPool> pool;
    if (c.jobs > 1 && toAnalyse > 1)
        pool.reset(new corviso::WorkerPool(static_cast<unsigned>(std::min<size_t>(c.jobs, toAnalyse)),
                                           [&](size_t k) { return outcomeReport(runSong(settings, songs[k])); }));
    std::map<size_t, corviso::WorkerPool::Finished> finished;
    const size_t window = 4 * static_cast<size_t>(c.jobs);
    size_t next = 0;  // next song to hand to a worker
    for (size_t i = 0; i < songs.size(); ++i) {
        const SongEntry& e = songs[i];
        if (settings.useBeatFile) lastBeatFile = e.beatFile;
        if (e.skipped) {
            if (sharedTerminal) progress.clear();
            std::cout << "skipping " << e.name << ": its outputs exist" << std::endl;
            continue;
        }
        SongOutcome o;
        bool done = false;
        while (pool && finished.find(i) == finished.end()) {
            while (next < songs.size() && next < i + window && (songs[next].skipped || pool->submit(next))) ++next;
            if (pool->busy() == 0) break;  // no worker could be started: analysed here
            corviso::WorkerPool::Finished f = pool->wait();
            finished[f.index] = std::move(f);
        }
        if (pool) {
            auto it = finished.find(i);
            if (it != finished.end()) {
                if (sharedTerminal) progress.clear();
                o = finishedSong(e, it->second);
                finished.erase(it);
                done = true;
            } else if (next == i) {
                ++next;  // not handed out: analysed here
            }
        }
        if (!done) {
            if (sharedTerminal) progress.clear();
            o = runSong(settings, e);
        }
        if (o.beatTracker) {
            if (pool) pool->terminate();
            return 1;
        }
        if (o.outputFailed) outputFailed = true;
        if (!o.failure.empty()) failures.emplace_back(e.path, o.failure);
        else if (firstWindowSize == 0) firstWindowSize = o.run.windowSize;
        progress.songDone(o.run.seconds);
    }
    progress.clear();
    std::string log = summary(settings, firstWindowSize, lastBeatFile);
    for (const auto& f : failures) log += "failed\t" + f.first + "\t" + f.second + "\n";
    saveOutput(log, settings.outPrefix + "/log.log", outputFailed);
    return outputFailed || !failures.empty() ? STAGE_FAILURE : 0;
}

// --templates FILE: the learned templates replace the built-in ones of the same names. A bad file
// ends the run before any song is analysed (TemplateError, status 2 like a bad beat file).
static void loadTemplates(const std::string& file, Settings& o) {
    for (const auto& entry : readTemplates(file)) {
        bool known = false;
        for (const Chordtype& t : standardChordtypes()) known = known || t.name == entry.first;
        if (!known) {
            std::cerr << "templates: " << file << ": chord type " << entry.first << " is not in the vocabulary; ignored"
                      << std::endl;
            continue;
        }
        std::array<float, PCPLEN>& values = o.templates[entry.first];
        std::copy(entry.second.pcp, entry.second.pcp + PCPLEN, values.begin());
    }
    if (o.engine == corviso::Engine::Accurate)
        std::cerr << "templates: --accurate uses its own chord models; --templates is ignored" << std::endl;
}

static int run(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    if (argc < 2) {
        dispatch();
        return 0;
    }

    Settings o;
    bool optionError = false;
    int c;
    long value;
    CollectionOptions collection;
    // Long options only, no short forms.
    const int ACCURATE = 1000, TEMPLATES = 1001, RECURSIVE = 1002, SKIP_EXISTING = 1003, FORMAT = 1004,
              BEATS_PER_BAR = 1005, TRANSPOSE = 1010, SIMPLIFY = 1011;
    static const struct option longOptions[] = {{"accurate", no_argument, nullptr, ACCURATE},
                                                {"format", required_argument, nullptr, FORMAT},
                                                {"beats-per-bar", required_argument, nullptr, BEATS_PER_BAR},
                                                {"transpose", required_argument, nullptr, TRANSPOSE},
                                                {"simplify", required_argument, nullptr, SIMPLIFY},
                                                {"templates", required_argument, nullptr, TEMPLATES},
                                                {"jobs", required_argument, nullptr, 'j'},
                                                {"recursive", no_argument, nullptr, RECURSIVE},
                                                {"skip-existing", no_argument, nullptr, SKIP_EXISTING},
                                                {nullptr, 0, nullptr, 0}};
    std::string templatesFile;
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:ophv:j:", longOptions, nullptr)) != -1) {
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
            case 'j':
                if (!parseInteger(optarg, 1, 256, &value))
                    rejectOption("invalid number of jobs (1 to 256) .", optarg);
                collection.jobs = (int)value;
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
    int operands = argc - optind;
    if (optionError || operands < 1 || operands > 2) usage();
    o.input = argv[optind];
    if (operands == 2) o.outPrefix = argv[optind + 1];
    // The accurate engine's chroma is drawn under the SVG timeline.
    if (o.engine == corviso::Engine::Accurate &&
        std::find(o.formats.begin(), o.formats.end(), "svg") != o.formats.end())
        o.keepProfiles = true;
    if (!templatesFile.empty()) loadTemplates(templatesFile, o);
    const Settings settings = o;

    if (!dirExists(settings.input)) {
        const std::string stem = corviso::outputStem(settings, settings.input);
        if (!corviso::plannedOutputs(settings, stem).empty()) {
            // The base name may bring a "/" of its own: "out" + "/song" lands in out/.
            const std::string problem = outputFolderProblem(folderOf(stem));
            if (!problem.empty()) return refuseOutputFolder(problem);
        }
        bool outputFailed = false;
        const SongRun run = analyseSong(settings, settings.input, corviso::outputStem(settings, settings.input), "",
                                        outputFailed);
        std::cout << summary(settings, run.windowSize, settings.beatFile) << std::endl;
        return outputFailed ? STAGE_FAILURE : 0;
    }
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
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeHalfWrittenFiles);
    try {
        return run(argc, argv);
    } catch (const corviso::Error& e) {
        std::cout.flush();
        if (e.kind() == corviso::ErrorKind::BeatTracker) {
            // Nothing could be analysed: reported like a command-line problem.
            std::cerr << e.what() << std::endl;
            return 1;
        }
        std::cerr << "corviso: stopped: " << e.what() << std::endl;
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

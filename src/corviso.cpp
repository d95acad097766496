// corviso: the chord analyzer.
//
// Use:
//  1. corviso [options] INPUT [OUTPREFIX]   INPUT is a sound file or a directory of sound files
//                                           (e.g. corviso -k -o songs/a.wav out/ writes out/a.txt)
//  2. corviso                               without arguments: the interactive menu for one song
//
// The command line fills the process-wide settings below; `analyseFile(inputfile)` then runs the
// per-file pipeline: load -> window size -> key -> beats -> PCP track -> PCP dump ->
// chord sequence -> smoothing -> label file -> score.

#include <dirent.h>
#include <getopt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "AccurateRecogniser.h"
#include "BeatDetection.h"
#include "BeatTrackerJar.h"
#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "utilities.h"

extern char** environ;

// Verbosity bits: which outputs a run writes.
const int LABELFILE = 1;
const int SCOREFILE = 2;
const int PCPFILE = 4;

// Process-wide settings; the command line overwrites them, and they keep their values
// from one file to the next in directory mode.
static bool oKey = false;               // -k: detect the key, recognise only its chords
static bool oBeatfile = false;          // -b FILE: blocks follow the times of a beat file
static std::string beatfile;            // e.g. "beats/song.txt"
static int oGenerateBeatfile = 0;       // -b N (N <= 99): 0 none, 1 external tracker, 2 FSE, else SSE
static int blockSizeMSec = 100;         // -b N (N > 99): fixed block length in ms, e.g. 100
static int windowSize = 0;              // -w: analysis window, 0 = chosen from the first file's rate
static bool oOptimize = false;          // -o: smooth the chord sequence
static bool oProbability = false;       // -p: show chord probabilities in the label file
static unsigned int number_of_chords = 1;  // -n: ranked chords per block in the label file
static int verbositylevel = 1;          // -v: bit set of LABELFILE, SCOREFILE, PCPFILE
static int pcpalgo = 3;                 // -a: spectrum-to-PCP algorithm, 1 to 3
static std::string outdir = "tmp/";     // second operand: output prefix, e.g. "out/"
static std::string argfile;             // first operand: sound file or directory
static bool oAccurate = false;          // --accurate: the accurate recognition mode
static bool oBlockSizeGiven = false;    // -b N (N > 99) was given: fixed blocks in the accurate mode too

// Exit status when a stage's error ends the program (bad sound, label or beat file), or when
// an output file could not be written completely (the run goes on with the other outputs).
const int STAGE_FAILURE = 2;
static bool outputFailed = false;

// Saves an output text; a write that fails after the file was opened is remembered so that
// the run ends with a failure status once the other outputs are done.
static void saveOutput(const std::string& text, const std::string& filename) {
    if (savestring(text, filename) == WRITE_FAILED) outputFailed = true;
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
}

[[noreturn]] void usage() {
    printhelp();
    std::cout.flush();
    exit(1);
}

// Base-10 conversion in the manner of strtol that must consume the whole argument.
// Leading blanks and a sign are accepted; an empty argument reads as 0.
static bool wholeNumber(const char* arg, long& value) {
    char* end = nullptr;
    errno = 0;
    value = strtol(arg, &end, 10);
    return end != nullptr && *end == '\0';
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

std::string summary() {
    std::stringstream s;
    s << "files\t" << argfile << "\n";
    s << "key\t" << oKey << "\n";
    s << "optimize\t" << oOptimize << "\n";
    s << "pcpalgo\t" << pcpalgo << "\n";
    if (oBeatfile)
        s << "beatfile\t" << beatfile << "\n";
    else
        s << "beat\t" << blockSizeMSec << "\n";
    s << "numchords\t" << number_of_chords << "\n";
    s << "outdir\t" << outdir << "\n";
    s << "windowsize\t" << windowSize << "\n";
    return s.str();
}

// The output base name of an input path: from its last "/" (included) to just before its
// last "."; e.g. "songs/a.wav" -> "/a", "a.wav" -> "a", "dir.d/song" -> "/song".
static std::string outputBasename(const std::string& path) {
    std::string::size_type start = path.rfind('/');
    if (start == std::string::npos) start = 0;
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return path.substr(start);
    return path.substr(start, dot - start);
}

// Starts the external beat tracker with an argument list (no shell) and waits for it.
// Its exit status is not consulted; a tracker that cannot be started ends the program.
static void runBeatTracker(const std::string& ofbeat, const std::string& inputfile) {
    // A beat file left by an earlier run must not stand in for one the tracker failed to write.
    unlink(ofbeat.c_str());
    std::string jar = corviso::beatTrackerJar();
    if (jar.empty()) jar = corviso::kBeatTrackerJar;
    std::vector<std::string> beatcommand = {"java", "-jar", jar, "-b", "-o", ofbeat, inputfile};
    std::vector<char*> args;
    for (auto& a : beatcommand) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::cout.flush();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "java", nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        std::string joined;
        for (size_t i = 0; i < beatcommand.size(); ++i) joined += (i ? " " : "") + beatcommand[i];
        std::cerr << "Corviso: Failed to execute beatcommand:" << std::endl << joined << std::endl;
        exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The accurate mode after loading and beat detection: chords and key come from accurateRecognise;
// -a, -w and -o do not apply, bit 4 writes the mode's chroma instead of the PCP dump, and there is no
// score (it needs the default chord sequence).
static void corvisoAccurate(const Sounddata& sd, const std::string& oflabel, const std::string& ofpcp,
                            const std::string& ofbeat) {
    AccurateSettings settings;
    settings.detectKey = oKey;
    if (oBeatfile)
        settings.beats = readBeatTimes(beatfile);
    else if (oGenerateBeatfile != 0)
        settings.beats = readBeatTimes(ofbeat);
    else if (oBlockSizeGiven)
        settings.blockSeconds = blockSizeMSec / 1000.0;
    std::cout << "Creating accurate chord sequence..." << std::endl;
    AccurateResult r = accurateRecognise(sd, settings);
    std::cout << "Tuning: " << r.tuningCents << " cents" << std::endl;
    if (oKey) std::cout << "Computed Key: " << r.keyText << std::endl;
    std::cout << r.segments.size() << std::endl;
    if (verbositylevel & PCPFILE) {
        std::cout << "Creating PCP-File " << ofpcp << "..." << std::endl;
        saveOutput(accurateChromaText(r), ofpcp);
    }
    if (verbositylevel & LABELFILE) {
        std::cout << "Creating Audacity labelfile " << oflabel << "..." << std::endl;
        saveOutput(accurateLabelText(r, number_of_chords, oProbability), oflabel);
    }
    if (verbositylevel & SCOREFILE) std::cout << "No CSound scorefile with --accurate" << std::endl;
}

// The per-file pipeline.
void analyseFile(std::string inputfile) {
    std::string basename = outputBasename(inputfile);
    std::cout << "basename: " << basename << std::endl;
    std::string ofscore = outdir + basename + ".sco";
    std::string oflabel = outdir + basename + ".txt";
    std::string ofpcp = outdir + basename + ".pcp";
    std::string ofbeat = outdir + basename + ".beat.txt";

    std::cout << "Creating Sounddata..." << std::endl;
    Sounddata sd(inputfile);
    if (windowSize == 0) windowSize = idealWindowSize(sd.samplerate());

    Key key;
    if (oKey && !oAccurate) {
        key = getkey(sd, windowSize);
        std::cout << "Computed Key: " << key << std::endl;
    }

    if (oGenerateBeatfile != 0) {
        std::cout << "Detecting Beats..." << std::endl;
        if (oGenerateBeatfile == 1) {
            std::cout << "\t using beatroot" << std::endl;
            runBeatTracker(ofbeat, inputfile);
        } else {
            std::vector<float> processed(sd.frames() / 2048 + 1);
            int countbeats;
            if (oGenerateBeatfile == 2)
                countbeats = FSE(2048, sd.samplerate(), sd.srcbuffer(), (int)sd.frames(), processed.data());
            else
                countbeats = SSE(2048, sd.samplerate(), sd.srcbuffer(), (int)sd.frames(), processed.data(), true);
            saveOutput(printBeatStructure(processed.data(), countbeats), ofbeat);
        }
    }

    if (oAccurate) {
        corvisoAccurate(sd, oflabel, ofpcp, ofbeat);
        return;
    }

    std::cout << "Creating PCPTrack..." << std::endl;
    PCPTrack pt;
    if (oBeatfile)
        pt = PCPTrack(sd, pcpalgo, beatfile, windowSize);
    else if (oGenerateBeatfile != 0)
        pt = PCPTrack(sd, pcpalgo, ofbeat, windowSize);
    else {
        requireBlocksHoldWindow(sd, blockSizeMSec, windowSize);
        pt = PCPTrack(sd, pcpalgo, blockSizeMSec, true, windowSize);
    }
    std::cout << pt.size() << std::endl;

    if (verbositylevel & PCPFILE) {
        std::cout << "Creating PCP-File " << ofpcp << "..." << std::endl;
        saveOutput(pt.tostring(), ofpcp);
    }

    if (verbositylevel & (LABELFILE | SCOREFILE)) {
        std::cout << "Creating Chordsequence..." << std::endl;
        Chordsequence cs(pt, key);
        if (oOptimize) cs = cs.optimize();
        if (verbositylevel & LABELFILE) {
            std::cout << "Creating Audacity labelfile " << oflabel << "..." << std::endl;
            saveOutput(cs.audacity_textspur(number_of_chords, oProbability), oflabel);
        }
        if (verbositylevel & SCOREFILE) {
            std::cout << "Creating CSound scorefile " << ofscore << "..." << std::endl;
            if (cs.csound_sco(ofscore) == WRITE_FAILED) outputFailed = true;
            std::cout << std::endl;
            std::cout << "To create a wav file of the chords issue the following command: " << std::endl;
            std::cout << "src/scripts/chordmix.sh \"" << ofscore << "\" \"" << inputfile << "\" ." << std::endl;
        }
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
        if (wholeNumber(word.c_str(), value) && !word.empty() && errno != ERANGE && value >= INT_MIN &&
            value <= INT_MAX)
            return value;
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
                requireBlocksHoldWindow(sd, blockSizeMSec, windowSize);
                pcptrack = PCPTrack(sd, pcpalgo, blockSizeMSec, true, windowSize);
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

static int run(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    if (argc < 2) {
        dispatch();
        return 0;
    }

    bool optionError = false;
    int c;
    long value;
    const int ACCURATE = 1000;  // long option only, no short form
    static const struct option longOptions[] = {{"accurate", no_argument, nullptr, ACCURATE},
                                                {nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:ophv:", longOptions, nullptr)) != -1) {
        switch (c) {
            case ACCURATE:
                oAccurate = true;
                break;
            case 'a':
                if (!wholeNumber(optarg, value)) rejectOption("invalid algorithm.", optarg);
                pcpalgo = (int)value;
                if (pcpalgo < 1 || pcpalgo > 3) rejectOption("invalid algorithm.", optarg);
                break;
            case 'b':
                if (!wholeNumber(optarg, value)) {
                    oBeatfile = true;
                    beatfile = optarg;
                } else if (value > 99) {
                    blockSizeMSec = (int)value;
                    oBlockSizeGiven = true;
                } else {
                    oGenerateBeatfile = (int)value;
                }
                break;
            case 'd':
                if (!wholeNumber(optarg, value)) rejectOption("invalid debuglevel.", optarg);
                UTILITIES_DEBUGLEVEL = (int)value;
                break;
            case 'k':
                oKey = true;
                break;
            case 'w':
                if (!wholeNumber(optarg, value)) rejectOption("invalid window size .", optarg);
                windowSize = (int)value;
                // Any other size would make every profile silently zero or fail in the FFT.
                if (!usableWindowSize(value)) rejectOption("invalid window size .", optarg);
                break;
            case 'n':
                if (!wholeNumber(optarg, value)) rejectOption("invalid number of chords to output .", optarg);
                number_of_chords = (unsigned int)value;
                break;
            case 'o':
                oOptimize = true;
                break;
            case 'p':
                oProbability = true;
                break;
            case 'h':
                printhelp();
                return 0;
            case 'v':
                if (!wholeNumber(optarg, value)) rejectOption("invalid verbosity level .", optarg);
                verbositylevel = (int)value;
                break;
            default:
                optionError = true;
                break;
        }
    }
    int operands = argc - optind;
    if (optionError || operands < 1 || operands > 2) usage();
    argfile = argv[optind];
    if (operands == 2) outdir = argv[optind + 1];

    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(argfile.c_str()), closedir);
    if (!dir) {
        analyseFile(argfile);
        std::cout << summary() << std::endl;
        return outputFailed ? STAGE_FAILURE : 0;
    }

    std::string beatdir = beatfile;
    while (struct dirent* entry = readdir(dir.get())) {
        std::string soundfile = entry->d_name;
        if (soundfile == "." || soundfile == "..") continue;
        std::string::size_type index = soundfile.rfind('.');
        if (index == std::string::npos || index == 0) continue;
        std::string extension = soundfile.substr(index);
        if (extension != ".wav" && extension != ".mp3") continue;
        if (oBeatfile) beatfile = beatdir + "/" + soundfile.substr(0, index) + ".txt";
        std::cout << "######################## " << soundfile << "############################" << std::endl;
        analyseFile(argfile + "/" + soundfile);
        std::cout << "########################################################################" << std::endl;
    }
    dir.reset();
    saveOutput(summary(), outdir + "/log.log");
    return outputFailed ? STAGE_FAILURE : 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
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

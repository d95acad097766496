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
#include <getopt.h>

#include <algorithm>
#include <array>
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
#include "core/Recognition.h"
#include "core/Templates.h"
#include "core/Writers.h"
#include "utilities.h"

using corviso::Settings;

// Exit status when a stage's error ends the program (bad sound, label or beat file), or when
// an output file could not be written completely (the run goes on with the other outputs).
const int STAGE_FAILURE = 2;

// Saves an output text; a write that fails after the file was opened is remembered in failed so
// that the run ends with a failure status once the other outputs are done.
static void saveOutput(const std::string& text, const std::string& filename, bool& failed) {
    if (savestring(text, filename) == WRITE_FAILED) failed = true;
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

// The score is optional output: a file that cannot be created is skipped without a message; a write
// that fails later is reported and the incomplete file removed.
static void saveScore(const std::string& text, const std::string& filename, bool& failed) {
    std::ofstream out(filename.c_str(), std::ios::out | std::ios::trunc);
    if (!out) return;
    out << text;
    if (closeOutputFile(out, filename) == WRITE_FAILED) failed = true;
}

// One song: recognition, then the label file and the score. beatFile is the song's beat file in
// directory mode ("" = the one of the command line). Returns the analysis window used.
static int analyseSong(const Settings& o, const std::string& inputfile, const std::string& beatFile, bool& failed) {
    std::string basename = corviso::outputBasename(inputfile);
    std::cout << "basename: " << basename << std::endl;
    std::string ofscore = o.outPrefix + basename + ".sco";
    std::string oflabel = o.outPrefix + basename + ".txt";
    std::string ofpcp = o.outPrefix + basename + ".pcp";
    std::string ofbeat = o.outPrefix + basename + ".beat.txt";

    SongReporter reporter(o, ofpcp, failed);
    const corviso::Result r = corviso::recognise(corviso::Song{inputfile, beatFile, ofbeat}, o, reporter);

    if (o.outputs & corviso::kLabelOutput) {
        std::cout << "Creating Audacity labelfile " << oflabel << "..." << std::endl;
        saveOutput(corviso::labelText(r, o.chordsPerBlock, o.showProbability), oflabel, failed);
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
    return r.windowSize;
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
    const int ACCURATE = 1000;  // long options only, no short form
    const int TEMPLATES = 1001;
    static const struct option longOptions[] = {{"accurate", no_argument, nullptr, ACCURATE},
                                                {"templates", required_argument, nullptr, TEMPLATES},
                                                {nullptr, 0, nullptr, 0}};
    std::string templatesFile;
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:ophv:", longOptions, nullptr)) != -1) {
        switch (c) {
            case ACCURATE:
                o.engine = corviso::Engine::Accurate;
                break;
            case TEMPLATES:
                templatesFile = optarg;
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
    if (!templatesFile.empty()) loadTemplates(templatesFile, o);
    const Settings settings = o;

    bool outputFailed = false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(settings.input.c_str()), closedir);
    if (!dir) {
        const int windowSize = analyseSong(settings, settings.input, "", outputFailed);
        std::cout << summary(settings, windowSize, settings.beatFile) << std::endl;
        return outputFailed ? STAGE_FAILURE : 0;
    }

    // Without -w every song gets the window of its own sample rate; the summary names the first one.
    int firstWindowSize = 0;
    std::string lastBeatFile = settings.beatFile;
    while (struct dirent* entry = readdir(dir.get())) {
        std::string soundfile = entry->d_name;
        if (soundfile == "." || soundfile == "..") continue;
        std::string::size_type index = soundfile.rfind('.');
        if (index == std::string::npos || index == 0) continue;
        std::string extension = soundfile.substr(index);
        if (extension != ".wav" && extension != ".mp3") continue;
        std::string beatFile;
        if (settings.useBeatFile) lastBeatFile = beatFile = settings.beatFile + "/" + soundfile.substr(0, index) + ".txt";
        std::cout << "######################## " << soundfile << "############################" << std::endl;
        const int windowSize = analyseSong(settings, settings.input + "/" + soundfile, beatFile, outputFailed);
        if (firstWindowSize == 0) firstWindowSize = windowSize;
        std::cout << "########################################################################" << std::endl;
    }
    dir.reset();
    saveOutput(summary(settings, firstWindowSize, lastBeatFile), settings.outPrefix + "/log.log", outputFailed);
    return outputFailed ? STAGE_FAILURE : 0;
}

int main(int argc, char** argv) {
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

// corviso_train: learns one mean chord template per chord type from recorded songs and
// their hand-made chord label files, and prints the templates (root on index 0, largest
// value 1).
//
//   corviso_train [-a ALGONR] [-b BLOCKMS|BEATFILE|BEATDIR] [-w WINDOWSIZE] LABEL WAV
//
//  1. Single song: LABEL is the song's label file, WAV the sound file; the templates of
//     the song are printed.
//  2. Directory mode (WAV is a directory): every *.wav / *.mp3 in it is learned with the
//     label file of the same name (song.wav -> LABEL/song.txt), and with -b BEATDIR from
//     the beat file BEATDIR/song.txt; afterwards the normalised sum over all songs is
//     printed below a TOTAL banner.
//  3. --save FILE writes the learned templates (the song's, or the totals in directory mode)
//     as a template file for corviso --templates (format in core/Templates.h).

#include <dirent.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "PCP.h"
#include "Sounddata.h"
#include "core/Templates.h"
#include "utilities.h"

namespace {

// What the command line sets, parsed once before the first song; the songs only read it.
struct TrainSettings {
    int pcpAlgorithm = 1;       // -a: spectrum-to-profile algorithm 1..3
    bool useBeatFile = false;   // -b with a path: blocks from beat times instead of a fixed length
    std::string beatPath;       // that path: the beat file (one song) or the beat folder (directory mode)
    int blockMs = 100;          // -b with a number of 100 or more: fixed block length
    int windowSize = 0;         // -w; 0: every song chooses it from its own sample rate
    std::string saveFile;       // --save FILE: where the learned templates go
    std::string labelArg;       // first operand: a label file or a folder of them
    std::string soundArg;       // second operand: a sound file or a folder of them
};

[[noreturn]] void usage() {
    std::cout << "corviso_train -a ALGONR -b BEAT[FILE|DIR] LABEL[FILE|DIR] WAV[FILE|DIR]" << std::endl;
    std::exit(1);
}

// A window size the analysis can use: 0 (chosen from each song's sample rate) or a power of two
// from 32 to 65536.
bool usableWindowSize(long w) {
    if (w == 0) return true;
    return w >= 32 && w <= 65536 && (w & (w - 1)) == 0;
}

// Reads the options and the two operands into s. A refused value prints its message on the error
// stream and gives false at once; an option getopt does not know (it has said so) or a wrong number
// of operands gives false after the scan. -b below 100 ms is reported and ignored.
bool parseTrainSettings(int argc, char** argv, TrainSettings& s) {
    bool optionError = false;
    int c;
    const int SAVE = 1000;  // long option only
    static const struct option longOptions[] = {{"save", required_argument, nullptr, SAVE}, {nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:phv:", longOptions, nullptr)) != -1) {
        long value = 0;
        switch (c) {
            case SAVE:
                s.saveFile = optarg;
                break;
            case 'a':
                if (!parseInteger(optarg, 1, 3, &value)) {
                    std::cerr << "invalid algorithm." << optarg << "." << std::endl;
                    return false;
                }
                s.pcpAlgorithm = static_cast<int>(value);
                break;
            case 'b':
                // An empty value reads as 0 (refused below); any other non-number is the path of a
                // beat file or beat directory.
                if (*optarg != '\0' && !parseInteger(optarg, LONG_MIN, LONG_MAX, &value)) {
                    s.useBeatFile = true;
                    s.beatPath = optarg;
                } else if (value >= 100 && value <= INT_MAX) {
                    s.blockMs = static_cast<int>(value);
                } else {
                    std::cerr << "blockSize " << value << " not supported" << std::endl;
                }
                break;
            case 'w':
                // Any other size would make every profile silently zero or fail in the FFT.
                if (!parseInteger(optarg, 0, 65536, &value) || !usableWindowSize(value)) {
                    std::cerr << "invalid window size ." << optarg << "." << std::endl;
                    return false;
                }
                s.windowSize = static_cast<int>(value);
                break;
            case 'd':
            case 'n':
            case 'v':
            case 'k':
            case 'p':
            case 'h':
                break;
            default:  // getopt has reported the unknown option or missing argument
                optionError = true;
                break;
        }
    }
    if (optionError || argc - optind != 2) return false;
    s.labelArg = argv[optind];
    s.soundArg = argv[optind + 1];
    return true;
}

// Prints a template as name, bar chart and table.
void printTemplate(const std::string& name, const PCP& pcp) {
    std::cout << name << std::endl;
    std::cout << pcp.bargraph() << std::endl;
    std::cout << pcp.tostring() << std::endl;
}

// Learns the templates of one song (blocks from beatfile when the settings use beat files), prints
// them and adds them to total.
void corviso_train(const TrainSettings& s, const std::string& soundfile, const std::string& labelfile,
                   const std::string& beatfile, PCPM& total) {
    std::cout << "Creating Sounddata..." << std::endl;
    Sounddata sd(soundfile);
    // Without -w every song gets the window of its own sample rate.
    const int window = s.windowSize != 0 ? s.windowSize : idealWindowSize(sd.samplerate());

    std::cout << "Creating PCPTrack..." << std::endl;
    PCPTrack track;
    if (s.useBeatFile)
        track = PCPTrack(sd, s.pcpAlgorithm, beatfile, window);
    else {
        requireBlocksHoldWindow(sd, s.blockMs, window);
        track = PCPTrack(sd, s.pcpAlgorithm, s.blockMs, true, window);
    }

    std::cout << "Learn chords... " << std::endl;
    PCPM templates = learn(track, labelfile, std::cout);
    for (const auto& entry : templates) {
        printTemplate(entry.first, entry.second);
        total[entry.first].addPCP(entry.second, 0);
    }
}

// --save: writes the totals (normalised; for one song they are its templates).
void save(const TrainSettings& s, const PCPM& total) {
    if (s.saveFile.empty()) return;
    PCPM templates = total;
    for (auto& entry : templates) normalize(entry.second.pcp, PCPLEN);
    std::vector<std::string> skipped;
    saveTemplates(templates, s.saveFile, &skipped);
    for (const std::string& name : skipped)
        std::cerr << "templates: chord type '" << name << "' cannot be stored in " << s.saveFile << "; left out" << std::endl;
    std::cout << "templates written to " << s.saveFile << std::endl;
}

int run(int argc, char** argv) {
    TrainSettings settings;
    if (!parseTrainSettings(argc, argv, settings)) usage();
    const TrainSettings& s = settings;
    PCPM total;  // the sum of the per-song templates, by chord type

    DIR* dir = opendir(s.soundArg.c_str());
    if (dir == nullptr) {
        corviso_train(s, s.soundArg, s.labelArg, s.beatPath, total);
        save(s, total);
        return 0;
    }

    std::cout << "files\t" << s.soundArg << std::endl;
    std::cout << "pcpalgo\t" << s.pcpAlgorithm << std::endl;
    std::cout << "beatfile\t" << s.beatPath << std::endl;
    std::cout << "labelfile\t" << s.labelArg << std::endl;
    std::cout << "windowsize\t" << s.windowSize << std::endl;
    std::cout << std::endl;

    // The names are collected before any song is processed, so that files created
    // meanwhile (the WAV decoded from an MP3 lands beside it) do not join this run.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);

    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string::size_type dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string extension = name.substr(dot);
        if (extension != ".wav" && extension != ".mp3") continue;

        // The song's label file, and its beat file of the same name in the beat folder.
        const std::string labelName = name.substr(0, dot) + ".txt";
        const std::string beatFile = s.useBeatFile ? s.beatPath + "/" + labelName : s.beatPath;
        const std::string labelFile = s.labelArg + "/" + labelName;

        std::cout << "######################## " << name << "############################" << std::endl;
        corviso_train(s, s.soundArg + "/" + name, labelFile, beatFile, total);
        std::cout << std::string(72, '#') << std::endl;
    }

    std::cout << std::endl << std::endl << std::endl;
    std::cout << std::string(72, '#') << std::endl;
    std::cout << "##############################  TOTAL ##################################" << std::endl;
    std::cout << std::string(72, '#') << std::endl;
    for (auto& entry : total) {
        normalize(entry.second.pcp, PCPLEN);
        printTemplate(entry.first, entry.second);
    }
    save(s, total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // The failing stage has printed its own message already; name the error that stopped the run.
        std::cout.flush();
        std::cerr << "corviso_train: stopped: " << e.what() << std::endl;
        return 1;
    }
}

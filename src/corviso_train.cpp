// corviso_train: learns one mean chord template per chord type from recorded songs and
// their hand-made chord label files, and prints the templates (root on index 0, largest
// value 1). The learning is corviso::train (core/Train.h); this program reads the command
// line, lists the songs and prints.
//
//   corviso_train [-a ALGONR] [-b BLOCKMS|BEATFILE|BEATDIR] [-w WINDOWSIZE] [--save FILE] LABEL WAV
//
//  1. Single song: LABEL is the song's label file, WAV the sound file; the templates of
//     the song are printed.
//  2. Directory mode (WAV is a directory): every *.wav / *.mp3 in it is learned with the
//     label file of the same name (song.wav -> LABEL/song.txt), and with -b BEATDIR from
//     the beat file BEATDIR/song.txt; afterwards the normalised sum over all songs is
//     printed below a TOTAL banner.
//  3. --save FILE writes the learned templates (the song's, or the totals in directory mode)
//     as a template file for corviso --templates (format in core/Templates.h).
//  Learning nothing at all (no label file found, none with chord labels, no songs) is a failure.

#include <dirent.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "PCP.h"
#include "core/Batch.h"
#include "core/Templates.h"
#include "core/Train.h"
#include "utilities.h"

#ifndef CORVISO_VERSION
#define CORVISO_VERSION "unknown"
#endif

using namespace corviso;

namespace {

// What the command line sets, parsed once before the first song; the songs only read it.
struct TrainOptions {
    corviso::TrainSettings train;  // -a, -b, -w
    std::string beatPath;          // -b with a path: the beat file (one song) or the beat folder (directory mode)
    std::string saveFile;          // --save FILE: where the learned templates go
    std::string labelArg;          // first operand: a label file or a folder of them
    std::string soundArg;          // second operand: a sound file or a folder of them
};

const char* const kUsage = "corviso_train -a ALGONR -b BEAT[FILE|DIR] LABEL[FILE|DIR] WAV[FILE|DIR]";

void help() {
    std::cout << "Usage: corviso_train [-a ALGONR] [-b BLOCKMS|BEATFILE|BEATDIR] [-w WINDOWSIZE] [--save FILE]\n"
                 "                     LABEL[FILE|DIR] WAV[FILE|DIR]\n"
                 "Learns one chord template per chord type from songs and their chord label files\n"
                 "(\"start<TAB>chord\" per line, e.g. \"0<TAB>CMaj\") and prints the templates. With a folder of\n"
                 "songs, every NAME.wav and NAME.mp3 is learned with LABELDIR/NAME.txt and the normalised\n"
                 "totals are printed at the end.\n"
                 "\n"
                 "  -a ALGONR      spectrum-to-profile algorithm: 1 one peak per mountain, 2 all peaks,\n"
                 "                 3 integrate (default 1)\n"
                 "  -b BLOCKMS     fixed blocks of BLOCKMS milliseconds, 100 or more (default 100)\n"
                 "  -b BEATFILE    blocks between the times of a beat file (one song), or of BEATDIR/NAME.txt\n"
                 "  -b BEATDIR     (a folder of songs) (default: fixed blocks)\n"
                 "  -w WINDOWSIZE  analysis window in samples, a power of two from 32 to 65536 (default:\n"
                 "                 chosen from each song's sample rate, 2048 at 44.1 kHz)\n"
                 "  --save FILE    also write the learned templates (the totals with a folder of songs) to\n"
                 "                 FILE for corviso --templates (default: not written)\n"
                 "  --help         print this text and exit\n"
                 "  --version      print the version and exit\n"
                 "  -d, -n, -v take a value and -k, -p, -h take none; all five are accepted and ignored.\n";
}

// A window size the analysis can use: 0 (chosen from each song's sample rate) or a power of two
// from 32 to 65536.
bool usableWindowSize(long w) {
    if (w == 0) return true;
    return w >= 32 && w <= 65536 && (w & (w - 1)) == 0;
}

enum class Parse { Run, Usage, Done };

// Reads the options and the two operands into s. A refused value prints its message on the error
// stream and gives Usage at once; an option getopt does not know (it has said so) or a wrong number
// of operands gives Usage after the scan. -b below 100 ms is reported and ignored. --help and
// --version print and give Done.
Parse parse(int argc, char** argv, TrainOptions& s) {
    bool optionError = false;
    int c;
    enum { SAVE = 1000, HELP, VERSION };
    static const struct option longOptions[] = {{"save", required_argument, nullptr, SAVE},
                                                {"help", no_argument, nullptr, HELP},
                                                {"version", no_argument, nullptr, VERSION},
                                                {nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, "a:b:d:kw:n:phv:", longOptions, nullptr)) != -1) {
        long value = 0;
        switch (c) {
            case SAVE:
                s.saveFile = optarg;
                break;
            case HELP:
                help();
                return Parse::Done;
            case VERSION:
                std::cout << "corviso_train " << CORVISO_VERSION << std::endl;
                return Parse::Done;
            case 'a':
                if (!parseInteger(optarg, 1, 3, &value)) {
                    std::cerr << "invalid algorithm." << optarg << "." << std::endl;
                    return Parse::Usage;
                }
                s.train.pcpAlgorithm = static_cast<int>(value);
                break;
            case 'b':
                // An empty value reads as 0 (refused below); any other non-number is the path of a
                // beat file or beat directory.
                if (*optarg != '\0' && !parseInteger(optarg, LONG_MIN, LONG_MAX, &value)) {
                    s.train.useBeatFile = true;
                    s.beatPath = optarg;
                } else if (value >= 100 && value <= INT_MAX) {
                    s.train.blockMs = static_cast<int>(value);
                } else {
                    std::cerr << "blockSize " << value << " not supported" << std::endl;
                }
                break;
            case 'w':
                // Any other size would make every profile silently zero or fail in the FFT.
                if (!parseInteger(optarg, 0, 65536, &value) || !usableWindowSize(value)) {
                    std::cerr << "invalid window size ." << optarg << "." << std::endl;
                    return Parse::Usage;
                }
                s.train.windowSize = static_cast<int>(value);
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
    if (argc - optind > 2) std::cerr << "corviso_train: extra argument '" << argv[optind + 2] << "'" << std::endl;
    if (optionError || argc - optind != 2) return Parse::Usage;
    s.labelArg = argv[optind];
    s.soundArg = argv[optind + 1];
    return Parse::Run;
}

// Prints a template as name, bar chart and table.
void printTemplate(const std::string& name, const PCP& pcp) {
    std::cout << name << std::endl;
    std::cout << pcp.bargraph() << std::endl;
    std::cout << pcp.tostring() << std::endl;
}

// The songs of a folder, through the one folder scan of the library: every regular NAME.wav and
// NAME.mp3 (case matters; not ".wav" itself; not the NAME.mp3.wav decoded beside a NAME.mp3) in name
// order, with LABELDIR/NAME.txt and, with a beat folder, BEATDIR/NAME.txt. The names are collected
// before any song is processed, so files created meanwhile do not join this run. Returns false when
// the sound argument is no folder (one song).
bool folderSongs(const TrainOptions& s, std::vector<corviso::TrainSong>& songs) {
    DIR* dir = opendir(s.soundArg.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    for (const corviso::ScanEntry& entry : corviso::scanFolder(s.soundArg, corviso::ScanOptions()).entries) {
        const std::string& name = entry.name;
        const std::string::size_type dot = name.rfind('.');
        const std::string labelName = name.substr(0, dot) + ".txt";
        songs.emplace_back(s.soundArg + "/" + name, s.labelArg + "/" + labelName,
                           s.train.useBeatFile ? s.beatPath + "/" + labelName : s.beatPath);
    }
    return true;
}

// Banners around each song of a folder, and every song's templates.
class Printer : public corviso::TrainObserver {
public:
    explicit Printer(bool banners) : mBanners(banners) {}
    void songStarting(const corviso::TrainSong& song) override {
        if (!mBanners) return;
        const std::string::size_type slash = song.sound.rfind('/');
        std::cout << "######################## " << song.sound.substr(slash + 1) << "############################"
                  << std::endl;
    }
    void songLearned(const corviso::TrainSong&, const PCPM& templates) override {
        for (const auto& entry : templates) printTemplate(entry.first, entry.second);
        if (mBanners) std::cout << std::string(72, '#') << std::endl;
    }

private:
    bool mBanners;
};

// --save into a folder that is missing or cannot take files fails before any song is learned.
bool saveTargetUsable(const std::string& file) {
    if (file.empty()) return true;
    const std::string::size_type slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        std::cerr << "corviso_train: cannot save the templates to " << file << ": folder " << folder << ": "
                  << std::strerror(errno) << "; nothing learned" << std::endl;
        return false;
    }
    return true;
}

// --save: writes the learned templates. False (with a message) when none of them can be stored.
bool save(const std::string& file, const PCPM& templates) {
    if (file.empty()) return true;
    std::vector<std::string> skipped;
    const std::string text = templatesText(templates, &skipped);
    for (const std::string& name : skipped)
        std::cerr << "templates: chord type '" << name << "' cannot be stored in " << file << "; left out" << std::endl;
    if (skipped.size() == templates.size()) {
        std::cerr << "corviso_train: none of the learned chord types can be stored in " << file
                  << "; nothing written" << std::endl;
        return false;
    }
    saveTemplates(templates, file);
    std::cout << "templates written to " << file << std::endl;
    return true;
}

// The error that ended the run, with the file it is about when the message does not name it.
void reportStop(const corviso::Error& e) {
    std::cout.flush();
    std::string text = e.what();
    if (!e.path().empty() && text.find(e.path()) == std::string::npos) text += " (" + e.path() + ")";
    std::cerr << "corviso_train: stopped: " << text << std::endl;
}

int run(int argc, char** argv) {
    TrainOptions s;
    switch (parse(argc, argv, s)) {
        case Parse::Done:
            return 0;
        case Parse::Usage:
            std::cout << kUsage << std::endl;
            return 1;
        case Parse::Run:
            break;
    }
    if (!saveTargetUsable(s.saveFile)) return 1;
    corviso::Reporter out;

    std::vector<corviso::TrainSong> songs;
    if (!folderSongs(s, songs)) {
        Printer printer(false);
        const corviso::Training t =
            corviso::train({corviso::TrainSong(s.soundArg, s.labelArg, s.beatPath)}, s.train, out, &printer);
        if (!t.ok()) {
            reportStop(*t.error);
            return 1;
        }
        return save(s.saveFile, t.templates) ? 0 : 1;
    }

    std::cout << "files\t" << s.soundArg << std::endl;
    std::cout << "pcpalgo\t" << s.train.pcpAlgorithm << std::endl;
    std::cout << "beatfile\t" << s.beatPath << std::endl;
    std::cout << "labelfile\t" << s.labelArg << std::endl;
    std::cout << "windowsize\t" << s.train.windowSize << std::endl;
    std::cout << std::endl;

    Printer printer(true);
    const corviso::Training t = corviso::train(songs, s.train, out, &printer);
    if (!t.ok() && !t.nothingLearned) {
        reportStop(*t.error);
        return 1;
    }

    std::cout << std::endl << std::endl << std::endl;
    std::cout << std::string(72, '#') << std::endl;
    std::cout << "##############################  TOTAL ##################################" << std::endl;
    std::cout << std::string(72, '#') << std::endl;
    for (const auto& entry : t.templates) printTemplate(entry.first, entry.second);
    if (!t.ok()) {
        if (songs.empty())
            reportStop(corviso::Error(corviso::ErrorKind::Input,
                                      "nothing learned: no songs (NAME.wav or NAME.mp3) in " + s.soundArg));
        else
            reportStop(*t.error);
        return 1;
    }
    return save(s.saveFile, t.templates) ? 0 : 1;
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

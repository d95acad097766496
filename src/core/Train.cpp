// train(): template learning over songs, from sound file and label file to summed templates.
#include "Train.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Labelfile.h"
#include "PCP.h"
#include "Recognition.h"
#include "Sounddata.h"
#include "utilities.h"

namespace corviso {

namespace {

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isNumber(const std::string& field) {
    if (field.empty()) return false;
    char* end = nullptr;
    std::strtod(field.c_str(), &end);
    return end == field.c_str() + field.size();
}

// Why a song taught nothing, read from its label file (the reader has printed its own messages).
std::string whyNothingLearned(const TrainSong& song) {
    std::ifstream in(song.labels);
    if (!in.is_open()) {
        std::string why = "the label file " + song.labels + " is missing";
        const std::string::size_type dot = song.labels.rfind('.');
        if (dot != std::string::npos && isFile(song.labels.substr(0, dot) + ".lab"))
            why += " (" + song.labels.substr(0, dot) + ".lab is a Harte .lab file; corviso_train reads label files, "
                   "\"start<TAB>chord\" per line such as \"0<TAB>CMaj\")";
        return why;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        if (isNumber(a) && isNumber(b) && !c.empty())
            return song.labels + " looks like a Harte .lab file (\"start end chord\" per line); corviso_train reads "
                                 "label files, \"start<TAB>chord\" per line such as \"0<TAB>CMaj\"";
        return "no block of " + song.sound + " lies wholly inside a chord label of " + song.labels +
               " (chord labels such as CMaj or F#Min7; N, X and labels longer than 6 characters teach nothing)";
    }
    return song.labels + " holds no labels";
}

// A module's short failure text as an Error of the stage's kind, naming the file.
Error stageError(ErrorKind kind, const std::exception& e, const std::string& path) {
    if (const Error* own = dynamic_cast<const Error*>(&e))
        return own->path().empty() ? Error(own->kind(), own->what(), path) : *own;
    return Error(kind, e.what(), path);
}

}  // namespace

PCPM trainSong(const TrainSong& song, const TrainSettings& s, Reporter& reporter) {
    ReporterStream log(reporter);
    reporter.line("Creating Sounddata...");
    std::unique_ptr<Sounddata> sd;
    try {
        sd = loadSound(song.sound, reporter);
    } catch (const std::exception& e) {
        throw stageError(ErrorKind::Sound, e, song.sound);
    }
    // Without a window size every song gets the window the analyzer gives it: the automatic one, fitting
    // fixed blocks at any sample rate.
    const int window = s.windowSize != 0 ? s.windowSize : automaticWindowSize(sd->samplerate(), s.useBeatFile ? 0 : s.blockMs);

    reporter.line("Creating PCPTrack...");
    PCPTrack track;
    if (s.useBeatFile) {
        std::vector<float> times;
        try {
            times = readTimeFile(song.beats);
        } catch (const Error& e) {
            throw timeFileError(e, song.beats, reporter);
        }
        try {
            track = PCPTrack(*sd, s.pcpAlgorithm, times, window, log);
        } catch (const std::runtime_error& e) {
            throw Error(ErrorKind::LabelFormat, "bad beat file " + song.beats + " (" + e.what() + ")", song.beats);
        }
    } else {
        try {
            requireBlocksHoldWindow(*sd, s.blockMs, window);
            track = PCPTrack(*sd, s.pcpAlgorithm, s.blockMs, true, window);
        } catch (const BlockSizeError& e) {
            reporter.error(e.reason());
            throw stageError(ErrorKind::BlockSize, e, song.sound);
        } catch (const std::runtime_error& e) {
            throw stageError(ErrorKind::BlockSize, e, song.sound);
        }
    }
    sd.reset();  // the profiles are all that learning needs

    reporter.line("Learn chords... ");
    try {
        return learn(std::move(track), song.labels, log);
    } catch (const Error& e) {
        reporter.error(e.what());
        // A missing label file teaches nothing (train() says why when no song taught anything).
        if (e.kind() == ErrorKind::Input) return PCPM();
        throw Error(e.kind(), labelReaderFailureName(e.kind()), song.labels);
    } catch (const std::runtime_error& e) {
        throw stageError(ErrorKind::LabelFormat, e, song.labels);
    }
}

Training train(const std::vector<TrainSong>& songs, const TrainSettings& settings, Reporter& reporter,
               TrainObserver* observer) {
    Training t;
    std::string firstWhy;
    for (const TrainSong& song : songs) {
        if (observer) observer->songStarting(song);
        PCPM learned;
        try {
            learned = trainSong(song, settings, reporter);
        } catch (const Error& e) {
            t.error = e;
            break;
        } catch (const std::exception& e) {
            t.error = Error(ErrorKind::Internal, e.what(), song.sound);
            break;
        }
        if (observer) observer->songLearned(song, learned);
        for (const auto& entry : learned) t.templates[entry.first].addPCP(entry.second, 0);
        if (!learned.empty())
            ++t.songsLearned;
        else if (firstWhy.empty())
            firstWhy = whyNothingLearned(song);
    }
    // Each song's templates are normalised before they are added, so every song in which a type
    // occurs weighs the same; the sum is normalised once more.
    for (auto& entry : t.templates) normalize(entry.second.pcp, PCPLEN);
    if (!t.error && t.templates.empty()) {
        std::string message = "nothing learned: ";
        if (songs.empty())
            message += "no songs";
        else if (songs.size() == 1)
            message += firstWhy;
        else
            message += "none of the " + std::to_string(songs.size()) + " songs taught a chord type; the first: " + firstWhy;
        t.error = Error(ErrorKind::Input, message, songs.size() == 1 ? songs[0].labels : std::string());
        t.nothingLearned = true;
    }
    return t;
}

}  // namespace corviso

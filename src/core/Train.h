// train(): chord templates learned from songs and their hand-made chord label files, the one way
// corviso_train (and any other caller) learns them.
//
// Use:
//  1. corviso::TrainSettings s;                   // -a 1, 100 ms blocks, window chosen per song
//     s.blockMs = 250;                            // -b 250;  s.useBeatFile = true: blocks between the
//                                                 // times of each song's beatFile (-b FILE|DIR)
//  2. std::vector<corviso::TrainSong> songs = {{"songs/a.wav", "labels/a.txt"}, {"songs/b.mp3", "labels/b.txt"}};
//  3. corviso::Reporter out;                      // "Creating Sounddata...", "Creating PCPTrack...",
//                                                 // "Learn chords... ", "Maj 37", "Min 12" per song
//     corviso::Training t = corviso::train(songs, s, out);
//        t.ok(): t.templates["Maj"].pcp[0] == 1 (the normalised sum of the songs' templates, each song
//        weighing the same), t.songsLearned == 2.
//  4. A TrainObserver sees each song before it starts and its own templates after it (corviso_train
//     prints its banners and the per-song templates there).
//
// Failure behaviour (never throws; t.error holds a corviso::Error and t.templates what was learned so far):
//  - a song that cannot be read, a beat file that cannot be read, blocks shorter than the window, a
//    malformed label line: the stage's message on the reporter's error(), then t.error (kinds Sound, Input,
//    LabelFormat, BlockSize) with the file in path(); the later songs are not processed.
//  - a missing label file is no error for one song ("File not found NAME" on reporter.error(); the song
//    teaches nothing), but learning nothing from all songs is: t.error of kind Input, e.g.
//    "nothing learned: labels/a.lab looks like a Harte .lab file ("start end chord" per line);
//    corviso_train reads label files, "start<TAB>chord" per line such as "0<TAB>CMaj"", or
//    "nothing learned: no songs".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "Error.h"
#include "Reporter.h"

namespace corviso {

struct TrainSettings {
    int pcpAlgorithm = 1;      // -a: spectrum-to-profile algorithm 1..3
    int blockMs = 100;         // fixed block length in ms (at least 100)
    bool useBeatFile = false;  // blocks between the times of each song's beat file
    int windowSize = 0;        // analysis window in samples; 0: chosen from each song's sample rate
};

struct TrainSong {
    TrainSong(std::string sound = "", std::string labels = "", std::string beats = "")
        : sound(std::move(sound)), labels(std::move(labels)), beats(std::move(beats)) {}
    std::string sound;   // e.g. "songs/a.wav" (".mp3" decoded with lame)
    std::string labels;  // its chord label file, e.g. "labels/a.txt"
    std::string beats;   // its beat file when TrainSettings::useBeatFile, e.g. "beats/a.txt"
};

struct Training {
    PCPM templates;             // by chord type, normalised (largest value 1), root on index 0
    int songsLearned = 0;       // songs that taught at least one chord type
    std::optional<Error> error;
    bool nothingLearned = false;  // every song was processed and none taught a chord type (error is set)
    bool ok() const { return !error; }
};

class TrainObserver {
public:
    virtual ~TrainObserver() = default;
    virtual void songStarting(const TrainSong& song) { (void)song; }
    // The song's own templates (normalised), before they join the total.
    virtual void songLearned(const TrainSong& song, const PCPM& templates) {
        (void)song;
        (void)templates;
    }
};

// One song's templates; throws corviso::Error as listed above (a missing label file gives none).
PCPM trainSong(const TrainSong& song, const TrainSettings& settings, Reporter& reporter);

Training train(const std::vector<TrainSong>& songs, const TrainSettings& settings, Reporter& reporter,
               TrainObserver* observer = nullptr);

}  // namespace corviso

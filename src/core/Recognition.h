// recognise(): one song from sound to chords, through one code path for every kind of block (fixed
// lengths, a beat file, detected beats) and both engines.
//
// Use:
//  1. corviso::Settings settings;                 // defaults; settings.detectKey = true for -k, ...
//     corviso::Reporter out;                      // progress lines on standard output
//     corviso::Result r = corviso::recognise(corviso::Song{"songs/a.wav"}, settings, out);
//        r.segments[0] {start 0, end 2.1, candidates {{root 9, "Min", 91.3}, ...}}, r.seconds 30.0
//  2. corviso::Song song{"songs/a.wav", "beats/a.txt", "out/a.beat.txt"};
//        // with settings.useBeatFile the blocks follow beats/a.txt; with settings.beatDetector 1..99 the
//        // detected beats are written to out/a.beat.txt and read back from it
//  3. corviso::recognise(samples, 1323000, 44100, settings, out);   // mono samples already in memory
//        // (any blocks; the energy detectors keep their beats in memory without a detectedBeatFile, the
//        // external tracker needs files: corviso::Error of kind BeatTracker otherwise)
//  4. std::string text = corviso::labelText(r, 1, false);          // Writers.h
//  5. corviso::Result r; r.seconds = 30.0; corviso::fillAccurateResult(accurateResult, false, r);
//        corviso::labText(r)   // the accurate engine's own result, written as a Harte .lab file (Formats.h)
//
// Stages and their progress lines: "Creating Sounddata..." (loading; for a file), the key ("Computed Key:
// Cdur" with detectKey), "Detecting Beats...", then "Creating PCPTrack..." and the block count (standard) or
// "Creating accurate chord sequence...", the tuning, the key and the segment count (accurate);
// Reporter::profilesReady; "Creating Chordsequence..." when chords are asked for (label or score output).
// A sound file is read a chunk at a time by both engines, with or without a beat detector (which makes a
// pass of its own first), never held whole; the same Result as for its samples in memory.
// Failures throw corviso::Error after the stage's message on the error stream; settings are never changed,
// so songs may be recognised one after another or on several threads with their own reporters.
#pragma once

#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"

namespace corviso {

struct AccurateResult;
struct AccurateSettings;
class SampleReader;
class Sounddata;

// One song to recognise and the files that belong to it.
struct Song {
    Song(std::string path = "", std::string beatFile = "", std::string detectedBeatFile = "")
        : path(std::move(path)), beatFile(std::move(beatFile)), detectedBeatFile(std::move(detectedBeatFile)) {}

    std::string path;              // the sound file, e.g. "songs/a.wav" (".mp3" decoded with lame)
    std::string beatFile;          // block times for settings.useBeatFile; "" = settings.beatFile
    std::string detectedBeatFile;  // where detected beats are written and read back (settings.beatDetector
                                   // != 0); "" keeps them in memory
};

Result recognise(const Song& song, const Settings& settings, Reporter& reporter);
Result recognise(const float* samples, long frames, int samplerate, const Settings& settings, Reporter& reporter,
                 const Song& files = Song());

// The default engine on a song read through a SampleReader (Sounddata.h): a SoundStream read block by
// block as recognise(song, ...) does, or samples in memory; the same Result for the same samples. The
// standard engine only (an accurate-engine setting throws std::invalid_argument); a read failure while the
// song is analysed is a corviso::Error of kind Sound.
Result recognise(SampleReader& in, const Settings& settings, Reporter& reporter, const Song& files = Song());

// The beats (seconds) of the band energy detector (detector 2, FSE) or the sound energy detector (other
// values, SSE) over in's whole 2048-sample windows, as -b 2 / -b 3..99 find them; FSE's line on log. At a
// sample rate under 2048 Hz no beats, and the reason on reporter.error().
std::vector<float> energyBeats(SampleReader& in, int detector, std::ostream& log, Reporter& reporter);

// The samples of a sound file (an ".mp3" decoded; the decoder's banner goes to reporter.write()).
// Throws corviso::Error of kind Sound when the file cannot be read.
std::unique_ptr<Sounddata> loadSound(const std::string& path, Reporter& reporter);

// The failure of the time-file reader (readTimeFile) on path, handed to the reporter (its whole message,
// e.g. "File not found beats/a.txt" or "wrong format: .x 1,5.", on reporter.error()) and returned as the
// stage's Error: of kind Input when the file cannot be opened ("cannot open the beat file beats/a.txt (IO
// Error)"), LabelFormat when its contents are bad ("bad beat file beats/a.txt (label format error)"), e.g.
//   try { readTimeFile("beats/a.txt"); } catch (const Error& e) { throw timeFileError(e, "beats/a.txt", reporter); }
Error timeFileError(const Error& e, const std::string& path, Reporter& reporter);

// Adds to r (the result of recognise() for song) the beats a format needs when r has none and its run
// was not asked for such a format: beats detected by band energy in the song, loaded again from song.path,
// and the chords of the song analysed again on them (r.beatSegments). recognise() does the same itself
// when settings.formats lists a format that needs beats; the writers never load anything.
//   corviso::Result r = recognise(song, settings, quiet);  corviso::findBeats(song, r, quiet);
//   corviso::formatText("sheet", r);
// Throws corviso::Error as recognise() does when the song cannot be loaded again.
void findBeats(const Song& song, Result& r, Reporter& reporter);

// The accurate engine's settings for s: s.accurate with detectKey from s.detectKey and, with -b N
// (s.blockMsGiven), fixed blocks of s.blockMs. recognise() adds the beats of a beat file or detector;
// programs that run the engine themselves (the Vamp plugin, the evaluation on stored spectrograms) take
// their engine settings from here, so that every caller fills one Settings.
//   corviso::Settings s; s.detectKey = true; s.accurate.chords.selfTransition = 0.5;
//   accurateRecognise(samples, frames, 44100, corviso::accurateSettings(s));
AccurateSettings accurateSettings(const Settings& s);

// The accurate engine's result written into r: key, tuning, segments (each ending where the next one
// starts, the last at r.seconds, which the caller sets first) and, with profiles, the block chroma; the
// other fields of r stay as they are. recognise() does this for the accurate engine; a caller that runs
// the engine on its own (e.g. on stored spectrograms) gets the same Result for the same writers.
void fillAccurateResult(const AccurateResult& a, bool profiles, Result& r);

// The base name of a song's outputs: from the last "/" (kept) to just before the last ".";
// "songs/a.wav" -> "/a", "a.wav" -> "a", "dir.d/song" -> "/song".
std::string outputBasename(const std::string& path);

// The default engine's stages for one sound file, each run when first asked for and kept: for a caller
// that shows the stages one at a time (the interactive menu) through the same code as recognise().
//  1. corviso::Reporter out;
//     corviso::SongStages song("songs/a.wav", corviso::Settings(), out);
//  2. song.sound().getsample(0)   // loads the song (an MP3's decoder banner on out.write())
//     song.windowSize()           // 2048 at 44100 Hz: -w, else the automatic window of the fixed blocks
//  3. song.track().size()         // 300: profiles of 100 ms blocks (settings.blockMs, settings.pcpAlgorithm)
//  4. song.key().tostring()       // "Cdur": the key profile and the three best keys on out.write()
//  5. song.chords().at(0)         // the blocks' chords in that key (settings.smooth smooths them)
// Failures throw corviso::Error after the stage's message on the reporter's error() (as recognise()): a
// sound that cannot be read (kinds Sound...), blocks that cannot hold the window (BlockSize). A failed
// stage is tried again when asked for again.
class PCPTrack;
class Chordsequence;
class Key;
class SongStages {
public:
    SongStages(std::string path, const Settings& settings, Reporter& reporter);
    ~SongStages();
    const Sounddata& sound();
    int windowSize();
    const PCPTrack& track();
    const Key& key();
    const Chordsequence& chords();

private:
    SongStages(const SongStages&) = delete;
    SongStages& operator=(const SongStages&) = delete;
    std::string mPath;
    Settings mSettings;
    Reporter& mReporter;
    int mWindowSize = 0;
    std::unique_ptr<Sounddata> mSound;
    std::unique_ptr<PCPTrack> mTrack;
    std::unique_ptr<Key> mKey;
    std::unique_ptr<Chordsequence> mChords;
};

}  // namespace corviso

// What recognise() returns for one song: one self-contained value, read by the writers.
//
// Use:
//  1. corviso::Result r = corviso::recognise(song, settings, reporter);
//  2. r.key.text == "C major" (r.key.root 0, r.key.minor false); without -k: root -1, text ""
//  3. for (const corviso::Segment& s : r.segments)            // one per chord change, in time order
//         std::cout << s.start << "-" << s.end << " " << s.candidates[0].name(false) << "\n";
//         // 0-2.1 AMin, 2.1-4.2 FMaj, ... : seconds; the last segment ends at r.seconds
//  4. r.blocks[i].candidates  // standard engine: every analysis block with its ranked chords (best first,
//                             // up to 8, score 100 = perfect fit); empty for the accurate engine
//  5. r.profiles[i].values    // with the profile output: 12 pitch-class values per block (standard), or
//                             // 12 treble then 12 bass chroma values (accurate)
//  6. r.sampleRate 44100, r.seconds 30.0, r.windowSize 2048, r.tuningCents (accurate engine only)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ChordVocabulary.h"
#include "Settings.h"

namespace corviso {

// One chord with its score: root 0..11 (0 = C) and type name (a quality of ChordVocabulary.h: "Maj", "Min",
// "Maj7", "Min7", ...; or a learned template's name), or root -1 for no chord ("N").
struct Candidate {
    int root = -1;
    std::string type;
    double score = 0.0;  // standard engine: match score (100 = perfect fit); accurate: posterior in percent
    int bass = -1;       // pitch class of the bass of an inversion, else -1

    // "CMaj", "BbMin7" (flats), "A#Min7", "CMaj/E" (an inversion); "N" for no chord.
    std::string name(bool flats) const;
    // The chord in the vocabulary; false when the type is not one of its qualities (a learned template).
    bool vocabularyChord(ChordLabel& out) const;
};

// A stretch of the song with one chord: [start, end) in seconds and the ranked candidates, best first.
struct Segment {
    double start = 0.0;
    double end = 0.0;
    std::vector<Candidate> candidates;
    // Accurate engine: the calibrated chance in percent that the best candidate is right (its score is the
    // posterior among the candidates); -1 where the engine measures none (the standard engine).
    double confidence = -1.0;
};

// The profile of one analysis block: start in seconds and its values (see Result::profiles).
struct BlockProfile {
    double start = 0.0;
    std::vector<float> values;  // 12 (standard) or 24 (accurate)
    std::vector<float> counts;  // standard engine: peaks per pitch class; empty for the accurate engine
};

// A beat's place in its bar: bar number from 1 and beat within the bar from 1 (1 = downbeat).
struct BeatPosition {
    int bar = 0;
    int beat = 0;
};

// A stretch of the song in one key: [start, end) in seconds, tonic 0..11 (0 = C), mode.
struct KeyRegion {
    double start = 0.0;
    double end = 0.0;
    int root = -1;
    bool minor = false;
};

// A stretch of the song at one tempo, from `start` seconds on.
struct TempoSpan {
    double start = 0.0;
    double bpm = 0.0;
};

struct KeyInfo {
    int root = -1;                     // tonic 0..11, -1 when no key was detected
    bool minor = false;
    std::optional<double> confidence;  // standard engine: the key's match score (105 = perfect fit on the
                                       // song's strongest pitch class); empty where the engine measures none
    std::string text;                  // "C major", "F# minor", "Bb major" (flats in flat keys); "" without
                                       // a key (the label file writes its own "Cdur", "F#moll" or "-1")
};

struct Result {
    std::string source;                 // the sound file, e.g. "songs/a.wav" ("" for samples in memory)
    Settings settings;                  // the settings the song was analysed with
    Engine engine = Engine::Standard;
    int sampleRate = 0;                 // Hz
    long frames = 0;                    // mono frames
    double seconds = 0.0;               // duration: frames / sampleRate
    int windowSize = 0;                 // analysis window used (standard engine), in samples
    int blockMs = 0;                    // block length in ms (mean length for beat blocks); 0 unknown
    KeyInfo key;
    std::optional<double> tuningCents;  // where estimated (accurate engine)
    std::vector<Segment> segments;      // chord changes; empty when no chords were asked for (see outputs)
    std::vector<Segment> blocks;        // standard engine: every block with its ranked candidates
    std::vector<BlockProfile> profiles; // with kProfileOutput, else empty
    std::vector<double> beats;          // the song's beats in seconds ({0, 0.48, 0.98, 1.49, ...}): the blocks'
                                        // starts with a beat file or detected beats (-b), the accurate engine's
                                        // own beats its chord changes were led by, or, when a format needs
                                        // beats (the sheet), beats detected by band energy; else empty
    std::vector<Segment> beatSegments;  // with beats detected for a format only: the chords of the song
                                        // analysed again with one block per beat (else empty)
    bool beatsForFormats = false;       // the beats were detected only because a format needs them: the
                                        // JSON, which must not depend on the other formats asked, leaves
                                        // them out
    // Bars, where the engine finds them (all empty or 0 otherwise):
    std::vector<BeatPosition> beatPositions;  // one per entry of beats: {bar 1, beat 1}, {1, 2}, ...
    std::vector<double> downbeats;      // seconds of each bar's first beat
    int beatsPerBar = 0;                // meter numerator: 3, 4, 6; 0 when not found
    std::string timeSignature;          // "4/4", "3/4", "6/8"; "" when not found
    std::optional<double> tempoBpm;     // the song's main tempo in beats per minute
    std::vector<TempoSpan> tempi;       // tempo changes, the first at the first beat
    std::vector<KeyRegion> keyRegions;  // the keys in time order where the song modulates (one when it does not)
};

}  // namespace corviso

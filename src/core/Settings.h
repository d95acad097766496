// What a recognition run is asked to do: one immutable value, filled once from the command line
// (or by a program that calls the library) and passed to every song.
//
// Use:
//  1. corviso::Settings s;                  // the defaults of `corviso INPUT`: 100 ms blocks, algorithm 3,
//                                           // window chosen per song, one chord per block, label file only
//  2. s.detectKey = true; s.smooth = true;  // `-k -o`
//     s.blockMs = 250; s.blockMsGiven = true;      // `-b 250`
//     s.useBeatFile = true; s.beatFile = "beats/a.txt";   // `-b beats/a.txt`
//     s.beatDetector = 2;                   // `-b 2`: band energy beats (1 external tracker, 3..99 sound energy)
//     s.engine = corviso::Engine::Accurate; // `--accurate`
//     s.formats = {"lab", "json"};          // `--format lab,json` (parseFormats in Formats.h checks the names)
//     s.transpose = -3; s.simplify = corviso::Simplify::MajMin;  // `--transpose -3 --simplify majmin`
//                                           // (the chord files only; the label file .txt stays as recognised)
//  3. const corviso::Settings settings = parsed;  // then only read: recognise() never changes it
//
// Field ranges are those the command line admits; recognise() reports values the analysis cannot use
// (blocks shorter than the window, ...) with a corviso::Error.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace corviso {

// Which recogniser runs: the default profile matcher, or the accurate engine (`--accurate`).
enum class Engine { Standard, Accurate };

// The chord vocabulary the chord files are reduced to (`--simplify`); None keeps every chord as found.
enum class Simplify { None, MajMin, Sevenths };

// Output bits of `-v`.
constexpr int kLabelOutput = 1;    // label file (.txt)
constexpr int kScoreOutput = 2;    // CSound score (.sco)
constexpr int kProfileOutput = 4;  // profile dump (.pcp)

struct Settings {
    Engine engine = Engine::Standard;
    int pcpAlgorithm = 3;           // -a: 1 one peak per mountain, 2 all peaks, 3 integrate
    int blockMs = 100;              // -b N with N > 99: fixed block length in ms
    bool blockMsGiven = false;      // -b N (N > 99) was given: fixed blocks in the accurate engine too
    bool useBeatFile = false;       // -b FILE: blocks between the times of a beat file
    std::string beatFile;           // -b FILE: the file (one song) or the folder of NAME.txt files (directory)
    int beatDetector = 0;           // -b N with N <= 99: 0 none, 1 external tracker, 2 band energy, else sound energy
    int windowSize = 0;             // -w: analysis window in samples; 0 = chosen from each song's sample rate
    bool detectKey = false;         // -k: detect the key, recognise only its chords
    bool smooth = false;            // -o: smooth the chord sequence (standard engine)
    bool showProbability = false;   // -p: scores in the label file
    unsigned chordsPerBlock = 1;    // -n: ranked chords per label line, 0 = all candidates
    int outputs = kLabelOutput;     // -v: bit set of kLabelOutput, kScoreOutput, kProfileOutput
    std::vector<std::string> formats{"txt"};  // --format: chord files to write (Formats.h); "txt" is the
                                              // label file above, written when outputs has kLabelOutput
    int beatsPerBar = 4;            // --beats-per-bar: bar length of the chord sheet
    bool beatsPerBarGiven = false;  // --beats-per-bar was given: it wins over the bars the engine found
    int transpose = 0;              // --transpose N: the chord files' chords and keys N semitones up (-12..12)
    Simplify simplify = Simplify::None;  // --simplify majmin|sevenths: the chord files' labels reduced
    bool keepProfiles = false;      // keep the block profiles in the result without the profile output
                                    // (the accurate engine's chroma for the SVG timeline)
    std::string input;              // first operand: sound file or directory, e.g. "songs/a.wav"
    std::string outPrefix = "tmp/"; // second operand: output prefix, e.g. "out/"
    // --templates FILE: learned chord templates by type name ("Maj", "Min", "Maj7", "Min7"), root
    // first; they replace the built-in templates of those names in the standard engine. Empty: built-in.
    std::map<std::string, std::array<float, 12>> templates;
};

}  // namespace corviso

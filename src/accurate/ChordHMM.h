// Chord model of the accurate mode: 48 chords plus "no chord", scored from bass and treble chroma and
// decoded with a hidden Markov model over the whole song.
//
// Use:
//  1. ChordModelSettings s;                 // selfTransition 0.998, trebleScale 1.0, bassScale 0.3, ...
//  2. ChordScores sc = scoreChords(cg, s);  // sc.logEmission[f * kChordStates + c], c < 49
//  3. std::vector<int> path = viterbiDecode(sc, s.selfTransition);   // path[f] = chord index per frame
//  4. chordIndexName(path[f], false)        // "CMaj", "A#Min7", or "N"
//
// Chord index c < 48: type c / 12 (0 Maj, 1 Min, 2 Maj7 = major with minor seventh, 3 Min7) on the root
// c % 12 (0 = C); index 48 (kNoChord) is "no chord". Each chord is a distribution over the twelve pitch
// classes for the treble and one for the bass: the chord tones share most of the mass (in the bass the
// root the largest part, the other tones the rest, for inversions), the other pitch classes a small rest.
// A frame's normalised chroma is read as a bag of pitch classes, so its log-likelihood is the chroma
// weighted sum of the log-probabilities; summed over the frames of a segment this is the likelihood of
// the segment's pooled chroma, which lets arpeggios and passing notes add up. "No chord" spreads its
// mass evenly and wins outright on frames far quieter than the song. The decoder is the Viterbi algorithm
// (Viterbi 1967; Rabiner 1989) with one self-transition probability and equal probabilities for every
// change, in O(frames * states).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ChordVocabulary.h"
#include "NoteSalience.h"

constexpr int kChordTypes = 4;
constexpr int kChordStates = kChordTypes * 12 + 1;
constexpr int kNoChord = kChordTypes * 12;

struct ChordModelSettings {
    double selfTransition = 0.998;  // per frame of 20 ms
    double trebleScale = 1.0;       // weight of the treble log-likelihood per frame
    double bassScale = 0.3;         // weight of the bass log-likelihood per frame
    double trebleOutside = 0.5;     // probability mass of the treble chroma outside a triad's tones (real
                                    // mixes: voices, drums and passing notes leave about half of it there)
    double bassOutside = 0.25;      // likewise for the bass chroma
    double rootShare = 0.4;         // share of the bass chord-tone mass that falls on the root
    double noChordBonus = -1.0;     // added to the log-likelihood of N per frame
    double noChordTonality = 4.0;   // and this times (0.5 - the frame's tonality)
    double silenceDb = -45.0;       // frames this far below the song's loud level are silent
};

struct ChordScores {
    int frames = 0;
    std::vector<float> logEmission;  // frames * kChordStates
    const float* frame(int f) const { return logEmission.data() + static_cast<size_t>(f) * kChordStates; }
};

// Chord c as a chord of the vocabulary (ChordVocabulary.h): type c / 12 is the vocabulary's quality of that
// index (Maj, Min, Maj7, Min7); no chord (root -1) for kNoChord and any index outside the states.
corviso::ChordLabel chordLabelOf(int c);

// Pitch classes of chord c (root first), empty for kNoChord.
std::vector<int> chordPitchClasses(int c);

// "CMaj", "BbMin7" (flats true) or "A#Min7" (flats false); "N" for kNoChord.
std::string chordIndexName(int c, bool flats);

// The chord in Harte syntax, as .lab files of chord annotations write it: "C:maj", "Bb:min", "F#:7",
// "A:min7"; "N" for kNoChord. Roots are spelled with flats for flats true, else with sharps.
std::string chordHarteName(int c, bool flats);

// The silence threshold of a song: its loud level (the 95th percentile of frame energies) lowered by dB.
float silenceThreshold(const std::vector<float>& energy, double db);

// Scores of all states for one frame of chroma (treble, bass); silent frames give N.
// tonality is the frame's share of explained spectral power (NoteSaliences::tonality).
void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass, bool silent,
                const ChordModelSettings& s, float* out, float tonality = 0.5f);

ChordScores scoreChords(const Chromagram& cg, const ChordModelSettings& s);

// Most likely state sequence. An empty input gives an empty path.
std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition);

// The key of a song and its detection.
//
// getkey builds one pitch class profile of the song (the whole song, or its first and last
// 30 seconds for songs of a minute or more) and matches it with a major and a minor scale
// profile on all twelve tonics, with the chord matcher of Chordtype (guessChord). Key finding
// by matching a pitch class distribution with key profiles follows Krumhansl ("Cognitive
// Foundations of Musical Pitch", 1990, the Krumhansl-Schmuckler algorithm); the two scale
// profiles used here are this system's own weights, and the distance is L1.
//
// Use:
//  1. Key k = getkey(sound, 2048);  // prints the song profile and the three best keys
//     k.root == 9, k.type == "moll" (k.root == -1 and empty type: no key known)
//     matchkey(profile) does the matching step alone, for a profile made elsewhere
//  2. k.tostring() == "Amoll";  std::cout << k;  // the same text
//  3. keyChords(k)  (Chordtype.h): the eleven chords of the key for chord recognition
#pragma once

#include <ostream>
#include <string>

#include "PCP.h"

namespace corviso {

class Sounddata;

struct Key {
    int root;          // tonic pitch class 0..11, e.g. 9 (A); -1 when no key is known
    std::string type;  // mode word "dur" (major) or "moll" (minor); empty when no key is known

    Key();
    Key(int troot, std::string ttype);
    // Sharp pitch name of the root followed by the type, e.g. "Cdur", "F#moll". A root
    // outside 0..11 is written as its number, e.g. "-1".
    std::string tostring() const;
};

std::ostream& operator<<(std::ostream& os, const Key& key);

// Determines the key of a song (see above). windowSize is the analysis window in samples.
// Prints the song profile (chart and table) and the matching step's lines on standard output.
Key getkey(const Sounddata& sd, int windowSize);

// The song profile getkey matches, without printing: matchkey(songKeyProfile(sd, 2048), log)
// is getkey with its lines going to log.
PCP songKeyProfile(const Sounddata& sd, int windowSize);
// The same from a reader (a streamed song: only the stretches analysed are read).
PCP songKeyProfile(SampleReader& in, int windowSize);

// The matching step of getkey: matches a song profile with the scale profiles, prints the
// three best keys with their scores (e.g. "Cdur 105") on standard output, or on log, and
// returns the best; score, when given, receives the best key's score (105 for a perfect fit on the
// song's strongest pitch class) and is left alone when there is no result.
Key matchkey(const PCP& songProfile);
Key matchkey(const PCP& songProfile, std::ostream& log, double* score = nullptr);

}  // namespace corviso

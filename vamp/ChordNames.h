// Chord and key labels as the plugins show them in a host's label layer.
//
// Use:
//  1. chordLabel(0, 0, false, false)   // "C"      (type: a quality index of ChordVocabulary.h, 0 major,
//                                      //  1 minor, 2 seventh, 3 minor seventh, 4 major seventh, ...)
//     chordLabel(9, 1, false, false)   // "Am";  chordLabel(10, 2, true, false)  // "Bb7"
//     chordLabel(1, 3, false, false)   // "C#m7"; chordLabel(-1, 0, false, false) // "N" (no chord)
//  2. chordLabel(9, 1, false, true)    // "A:min" (Harte names of the vocabulary: C:maj, C:min, C:7, C:min7, N)
//     chordLabel(0, 0, false, false, 4) // "C/E";  chordLabel(0, 0, false, true, 4) // "C:maj/3" (bass: a pitch
//                                      //  class of the chord other than its root; -1 or the root: none)
//  3. triadType(2) == 0, triadType(3) == 1   // a four-note chord's triad (its lowest three tones), for the
//                                            // triads-only vocabulary; a triad stays itself
//  4. keyLabel(2, false, false)        // "D major"; keyLabel(7, true, true) // "G minor"; root -1: "N"
//
// Roots are pitch classes 0..11 (0 = C); flats spells them C Db D Eb E F Gb G Ab A Bb B, otherwise
// with sharps. A root outside 0..11 or a type outside the vocabulary gives "N".
#pragma once

#include <string>

namespace corvisovamp {

std::string chordLabel(int root, int type, bool flats, bool harte, int bass = -1);
int triadType(int type);
std::string keyLabel(int root, bool minor, bool flats);

}  // namespace corvisovamp

// The richer chord of a decoded segment: a quality of the vocabulary beyond the decoder's four (major
// seventh, sixths, diminished, augmented, suspended, half-diminished, diminished seventh) and an inversion's
// bass, chosen from the segment's mean treble and bass chroma after the decoding.
//
// Use:
//  1. ChordRefinerSettings s;              // defaults: HDim7 (margin 0.1) and Dim7 (0.0), the other added
//                                          // qualities off (see below); inversions whose bass holds 6 times
//                                          // the root's bass chroma and half of the bass chroma
//     s.margin[corviso::qualityIndex("MajMaj7")] = 0.0;  // let the major seventh be chosen too
//     s.inversionRatio = 1.5;              // inversions already at 1.5 times the root's bass chroma
//  2. std::array<float, 12> treble = {...}, bass = {...};   // mean chroma of the segment, index 0 = C
//     corviso::ChordLabel c = refineChord(0 /* CMaj, ChordHMM.h */, treble, bass, s);
//        // c.root 0, c.quality 4 (MajMaj7) when the treble chroma fits C E G B better than C E G,
//        // c.bass 4 (CMajMaj7/E) when E dominates the bass; the decoded chord (CMaj) when nothing fits better
//  3. refineChord(kNoChord, treble, bass, s).isNoChord() == true
//
// The quality stays in the decoded chord's family, so the root and the major or minor third the decoder
// chose are kept (the major family Maj, Maj7, MajMaj7, Maj6, Sus4, Sus2, Aug; the minor family Min, Min7,
// Min6, Dim, HDim7, Dim7: the families that the real recordings' annotated chords of these qualities were
// decoded as). Each candidate is scored by the correlation of the treble chroma with its binary tone template
// (the chord templates of Fujishima 1999); a candidate replaces the decoded quality when its correlation
// is higher by at least its margin, the margin acting as a prior that keeps rare qualities rare. A margin
// below 0 turns a quality off; the decoder's own four qualities are never exchanged for each other.
// The defaults were measured on real recordings and rendered songs (src/accurate/README.md): the major
// seventh, the sixths, and the qualities that change the triad lost more majmin or sevenths than they
// gained at every margin that let them name a clean chord; the mean bass chroma of real mixes (walking bass
// lines, low guitar and piano notes) names an inversion reliably only when the bass note clearly dominates
// it, hence the strict inversion thresholds. The decoder reads some clean chords on another root (C6 as AMin7/C, Csus4 as FSus2/C,
// Cdim as G#Maj7/C); the refiner keeps that root.
// The bass: the chord tone (not the root) with the largest mean bass chroma becomes the bass when it holds
// at least inversionRatio times the root's and at least inversionShare of the whole bass chroma.
// Any finite input gives a chord of the decoded root; an all-zero chroma gives the decoded chord.
#pragma once

#include <array>

#include "ChordVocabulary.h"

namespace corviso {

struct ChordRefinerSettings {
    ChordRefinerSettings();

    bool enabled = true;                // false: the decoded chords stay as they are
    std::array<double, 13> margin;      // per quality of chordQualities(); < 0: never chosen
    double inversionRatio = 6.0;        // least ratio of the inversion's bass to the root in the bass chroma;
                                        // 0: no inversions
    double inversionShare = 0.5;        // least share of the bass chroma on the inversion's bass
};

// The refined chord of a segment decoded as chord index c (ChordHMM.h); no chord for kNoChord or any
// index outside the chords.
corviso::ChordLabel refineChord(int c, const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                                const ChordRefinerSettings& s);

}  // namespace corviso

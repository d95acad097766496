// The richer chord of a decoded segment: a quality of the vocabulary beyond the decoder's four (major
// seventh, sixths, diminished, augmented, suspended, half-diminished, diminished seventh) and an inversion's
// bass, chosen from the segment's treble and bass chroma (and its first beat's bass) after the decoding.
//
// Use:
//  1. ChordRefinerSettings s;              // defaults: HDim7 (margin 0.1) and Dim7 (0.0), the other added
//                                          // qualities off (see below) but Sus4 and Sus2 where the decoded
//                                          // chord's third is missing (0.3); the fitted bass decision at p 0.5
//     s.margin[corviso::qualityIndex("MajMaj7")] = 0.0;  // let the major seventh be chosen too
//     s.inversionProbability = 0.0;        // the rule instead: the bass at 6 times the root's bass chroma
//     s.inversionRatio = 1.5;              //   and half of the bass chroma (here already at 1.5 times)
//  2. SegmentChroma seg;                   // summed over the segment's frames, index 0 = C:
//     seg.treble = {...}; seg.bass = {...}; seg.firstBeatBass = {...};   // the bass up to its first beat
//     seg.seconds = 2.4;
//     corviso::ChordLabel c = refineChord(0 /* CMaj, ChordHMM.h */, seg, s);
//        // c.root 0, c.quality 4 (MajMaj7) when the treble chroma fits C E G B better than C E G,
//        // c.root 7, c.quality Sus4 for G C D over G when Sus4 is allowed (margin >= 0),
//        // c.bass 4 (CMajMaj7/E) when the decision makes E the bass; the decoded chord (CMaj) when nothing
//        // fits better
//     refineChord(0, treble, bass, s)      // the same from the two chromas alone (the first beat = the
//                                          // whole segment, length 0.02 s)
//  3. refineChord(kNoChord, seg, s).isNoChord() == true
//
// The quality stays in the decoded chord's family, so the root and the major or minor third the decoder
// chose are kept (the major family Maj, Maj7, MajMaj7, Maj6, Aug; the minor family Min, Min7, Min6, Dim,
// HDim7, Dim7: the families that the real recordings' annotated chords of these qualities were decoded as).
// The suspended chords (Sus4, Sus2) have no third to keep: the decoder, whose chords all have one, hears them
// on any of their tones (a clean D E A over D as E:min7 or E:7, C F G as F:maj). A decoded major chord may
// become the suspended chords on its root; and where the decoded chord's third is missing from the treble
// chroma (below 0.03 of its largest pitch class) every suspended chord that holds the decoded root is a
// candidate on its own root, whatever the decoded type, at missingThirdMargin 0.3 even where the suspended
// qualities are off (so the defaults name a clean D E A over D D:sus2, not E:7/D); of two readings of the
// same tones (Dsus2 = Asus4) the one whose root has more bass chroma is taken. (Without the condition, with
// the suspended chords allowed at margin 0, the realdev root fell from 0.851 to 0.819: a real mix's third is
// weak but there; with it, from 0.2 up the real recordings' scores stay as they were.) Each candidate is scored by the correlation of the treble chroma with its binary tone template
// (the chord templates of Fujishima 1999); a candidate replaces the decoded quality when its correlation
// is higher by at least its margin, the margin acting as a prior that keeps rare qualities rare. A margin
// below 0 turns a quality off; the decoder's own four qualities are never exchanged for each other.
// The defaults were measured on real recordings and rendered songs (src/accurate/README.md): the major
// seventh, the sixths, and the qualities that change the triad lost more majmin or sevenths than they
// gained at every margin that let them name a clean chord; the mean bass chroma of real mixes (walking bass
// lines, low guitar and piano notes) names an inversion reliably only when the bass note clearly dominates
// it, hence a decision fitted on the recordings rather than a threshold. The decoder reads some clean chords
// on another root (C6 as AMin7/C, Cdim as G#Maj7/C); but for the suspended chords the refiner keeps that root.
// The bass (after the quality): each chord tone other than the root, by its class (third; fifth, also the
// flat fifth; seventh, also the sixth and the diminished seventh), gets p = 1 / (1 + exp(-w . x)) from the
// segment's bass chroma turned to the root: x = the tone's and the root's share of the bass chroma and the log
// of their ratio, the same three over the segment's first beat (a walking bass passes through the chord tones
// later in the bar, an inversion's bass sounds from the chord's start), the tone's share of the treble chroma,
// the log of the segment's length, 1. The tone of the largest p becomes the bass when p > inversionProbability.
// The weights (InversionModel.inc) are fitted per class by eval/fit_inversion.py: logistic regression on the
// decoded segments of the realtrain recordings and the rendered songs, each segment weighted by the seconds
// that its tone as the bass wins or loses by majmin_inv against root position, so p > 0.5 is the choice that
// maximises the expected time right (cost-sensitive logistic regression; Elkan 2001, "The foundations of
// cost-sensitive learning", IJCAI), with an L2 penalty that keeps inversions rare where the chroma says
// little. Mauch & Dixon (2010, "Simultaneous estimation of chords and musical context from audio", IEEE TASLP)
// read the bass as a chain of its own; here it is one decision per decoded segment, whose root and triad stay
// (a chain per frame within the segments named fewer inversions right, eval/README.md). Left one disc out over
// the real recordings (13 discs) it raised majmin_inv from 0.8118 (the rule) to 0.8141.
// With inversionProbability 0 the rule before it: the chord tone of most bass chroma becomes the bass when it
// holds at least inversionRatio times the root's and inversionShare of the whole bass chroma (inversionRatio
// 0: no inversions).
// Any finite input gives a chord of the decoded root, or a suspended chord that holds it; an all-zero chroma
// gives the decoded chord.
#pragma once

#include <array>

#include "ChordVocabulary.h"

namespace corviso {

struct ChordRefinerSettings {
    ChordRefinerSettings();

    bool enabled = true;                // false: the decoded chords stay as they are
    std::array<double, 13> margin;      // per quality of chordQualities(); < 0: never chosen
    double missingThirdMargin = 0.3;    // the margin of Sus4 and Sus2 where the decoded chord's third is missing
                                        // (the least of it and the quality's own); < 0: the quality's alone
    double inversionProbability = 0.5;  // the fitted decision names the bass above this p (1: never); 0 or
                                        // below: the rule by inversionRatio and inversionShare instead
    double inversionRatio = 6.0;        // the rule: least ratio of the inversion's bass to the root in the bass
                                        // chroma; 0: no inversions
    double inversionShare = 0.5;        // the rule: least share of the bass chroma on the inversion's bass
};

// A decoded segment's chroma, each summed (or averaged alike) over its frames, index 0 = C.
struct SegmentChroma {
    std::array<float, 12> treble{};
    std::array<float, 12> bass{};
    std::array<float, 12> firstBeatBass{};  // the bass over its first beat (up to the first beat more than two
                                            // frames after its start), or the whole segment's without beats
    double seconds = 0.0;                   // its length
};

// The refined chord of a segment decoded as chord index c (ChordHMM.h); no chord for kNoChord or any
// index outside the chords.
corviso::ChordLabel refineChord(int c, const SegmentChroma& seg, const ChordRefinerSettings& s);
// The same with the first beat's bass taken as the segment's and a length of 0.02 s.
corviso::ChordLabel refineChord(int c, const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                                const ChordRefinerSettings& s);

}  // namespace corviso

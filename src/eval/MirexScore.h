// Chord recognition measures as mir_eval computes them (mir_eval.chord.evaluate, version 0.7),
// over the time of the reference: root, thirds, majmin, majmin_inv, sevenths, sevenths_inv,
// mirex, and the segmentation measures of Harte's thesis (C. Harte, "Towards automatic
// extraction of harmony information from music signals", PhD thesis, QMUL 2010): overseg,
// underseg and seg, from the directional Hamming distance.
//
// Use:
//  1. MirexScores s = mirexEvaluate(readLabFile("ref/a.lab"), readLabFile("out/a.lab"));
//        the estimate is cut or padded with N to the reference's span (earliest to latest time
//        of any reference interval); both are split at every boundary of either, and each
//        piece weighs its duration. s.measure[kMajmin].matched == 27.5 and .compared == 30.0
//        (seconds), s.score(kMajmin) == 0.9167. Pieces whose reference the measure cannot judge
//        (X, or chords outside its vocabulary: C:dim for majmin) are left out of .compared;
//        a measure with nothing compared scores 0, as in mir_eval.
//  2. s.overseg, s.underseg, s.seg (= min of the two), s.span (reference span in seconds):
//        1 - directional Hamming distance between the chord segments (neighbouring intervals
//        of one chord joined), e.g. 0.95.
//  3. Across songs: MirexTotals t; t.add(s1); t.add(s2); t.score(kRoot) is the matched time of
//     all songs over their compared time; t.overseg is weighted by the songs' spans.
//  4. Inputs mir_eval refuses throw MirexError with the reason: an empty reference, reference
//     intervals that do not start with the earliest time, chord segments that overlap, or a
//     segment of no length ("chord segments overlap in the reference").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ChordLab.h"

namespace corviso {

enum MirexMeasure { kRoot, kThirds, kMajmin, kMajminInv, kSevenths, kSeventhsInv, kMirex, kMirexMeasures };

// Column names of the measures, in MirexMeasure order: "root", "thirds", ...
extern const char* const kMirexMeasureNames[kMirexMeasures];

class MirexError : public std::runtime_error {
public:
    explicit MirexError(const std::string& what) : std::runtime_error(what) {}
};

struct MeasureTime {
    double matched = 0.0;   // seconds in which the estimate is right
    double compared = 0.0;  // seconds the measure judges
};

struct MirexScores {
    MeasureTime measure[kMirexMeasures];
    double overseg = 0.0, underseg = 0.0, seg = 0.0;
    double span = 0.0;  // reference span in seconds

    // matched / compared, 0 when nothing was compared.
    double score(MirexMeasure m) const;
};

struct MirexTotals {
    MeasureTime measure[kMirexMeasures];
    double overseg = 0.0, underseg = 0.0, span = 0.0;  // overseg, underseg: span-weighted sums
    int songs = 0;

    void add(const MirexScores& s);
    double score(MirexMeasure m) const;
    double oversegScore() const;
    double undersegScore() const;
    double segScore() const;  // min of the two weighted means
};

MirexScores mirexEvaluate(const std::vector<ChordInterval>& reference, const std::vector<ChordInterval>& estimate);

}  // namespace corviso

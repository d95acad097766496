// Recurrence smoothing of the offline chord scores: a song repeats its sections, and the same chord played
// again in another verse is the same evidence heard twice, so each frame's scores are averaged with those of
// the frames at the same place in the passages that repeat it.
//
// Use:
//  1. ChordModelSettings s;   // recurrenceWeight 0.75, recurrenceNeighbours 3, recurrenceThreshold 0.7,
//                             // recurrenceWindow 8, recurrenceGap 16, recurrenceSongGuard 0.65 (chosen
//                             // leaving one disc out)
//  2. (after addBeatScores, addRegisterScores and addSpectrumScores, before viterbiDecode)
//     smoothRecurrences(cg, {24, 49, 74, ...}, s, sc);   // sc.logEmission replaced by the smoothed scores
//  3. std::vector<std::vector<int>> near = beatRecurrences(cg, beatSpanStarts(beats, cg.frames), s);
//     // near[i]: the beats (span indices) matched with beat i, most similar first (beatRecurrencesPlain: the
//     // same from the full similarity matrix, beatSimilarityPlain, the stacked vectors' cosines)
//
// Method (Cho and Bello 2011, "A feature smoothing method for chord recognition using recurrence plots";
// Mauch, Noland and Dixon 2009, "Using musical structure to enhance automatic chord transcription", who average
// the features of repeated segments): the song's beat spans (beatSpanStarts: the frames before the first beat
// and from the last to the end are spans too) each get the mean treble and bass chroma of their frames, each
// of the two divided by its largest value and compressed, log(1 + 10 x) / log 11. A beat's context vector
// stacks those 24 values of the recurrenceWindow beats before it, itself and the recurrenceWindow after it (the
// song's first and last beats repeated beyond its ends; 17 beats, some 8 s at 120 beats a minute: a passage,
// not a chord), less its mean; two beats' similarity is the cosine of their context vectors, a beats x beats
// recurrence plot. A song whose median beat has no beat more than recurrenceGap beats away as similar as
// recurrenceSongGuard stays as it is (a song without repeats: the rendered songs of random progressions have
// medians of 0.34..0.61, the real songs 0.50..0.91, 98 of 108 above 0.65). Otherwise each beat is matched with
// its recurrenceNeighbours most similar beats more than recurrenceGap beats away whose similarity is at least
// recurrenceThreshold (fewer, or none: the beat stays as it is); a gap of twice the window, so that two matched
// contexts share no beat (at 8 the shared beats made alike passages of a short song match: C Am F G7 C Am Dm G
// read its F as Dm/F). The frame at offset o of a beat of L frames is matched with frame
// floor((o + 0.5) / L x L') of each matched beat of L' frames, and its 49 log-scores become (its own +
// recurrenceWeight x the sum of the matched frames') / (1 + recurrenceWeight x matches): the decoder sees one
// opinion per repeated passage. Silent frames (cg.energy at or below silenceThreshold(cg.energy, silenceDb))
// and frames with empty treble chroma keep their own scores (N, as every member made them). Transposed
// repetitions are not matched.
//
// Chosen leaving one disc out over the 108 real songs (eval/recurrence.py, the pilot on the members' cached
// scores): majmin 0.834 -> 0.848, sevenths 0.736 -> 0.747, seg 0.834 -> 0.838. Without the song guard (gap 8)
// 0.850 / 0.748 / 0.839, but the rendered songs' majmin 0.961 -> 0.947; at a threshold of 0.6 (weight 0.5, gap
// 8) 0.849 / 0.747 / 0.838, but passages alike that are not repeats then match: in a test's synthetic
// progression (C F G Am Dm G C F G C Am F ...) the second A minor, averaged with C major's scores, reads as A
// minor seventh (eval/README.md, the recurrence rows, for the settings tried). Cost: one 24-term dot product
// per pair of beats more than recurrenceGap apart (for 400 beats some 2 M multiplications), then frames x
// matches x 49 additions.
#pragma once

#include <vector>

#include "ChordHMM.h"
#include "NoteSalience.h"

namespace corviso {

// The beats x beats cosine similarity of the context vectors of the beat spans that start at spanStarts
// (beatSpanStarts of the song's beats; cg's frames), row-major, 1 on the diagonal (0 for a context vector of
// all equal values), from the stacked vectors one cosine at a time (the reference: beats^2 x 24 x (2 window + 1)
// multiplications, beats^2 values). Empty for no spans, or spans not inside cg's frames or not starting at 0.
std::vector<double> beatSimilarityPlain(const Chromagram& cg, const std::vector<int>& spanStarts, int window);

// Per beat span the spans matched with it: up to recurrenceNeighbours of those more than recurrenceGap spans
// away with a similarity of at least recurrenceThreshold, most similar first (equal ones in the order of the
// song). All empty for fewer than three spans, recurrenceNeighbours below 1, spans beatSimilarityPlain refuses,
// or a song that fails the guard (recurrenceSongGuard). The fast path keeps running sums along the diagonals
// of the recurrence plot (one 24-term dot product per beat pair, memory of the beats' size: a 60-minute song
// of 7200 beats needs no 400 MB matrix); beatRecurrencesPlain takes the matches from beatSimilarityPlain's
// matrix (the reference the tests compare it with).
std::vector<std::vector<int>> beatRecurrences(const Chromagram& cg, const std::vector<int>& spanStarts,
                                              const ChordModelSettings& s);
std::vector<std::vector<int>> beatRecurrencesPlain(const Chromagram& cg, const std::vector<int>& spanStarts,
                                                   const ChordModelSettings& s);

// sc's scores replaced by their recurrence-smoothed ones (above). A recurrenceWeight at or below 0, an sc not
// of cg's frames, fewer than three beat spans or no matches leave sc as it is.
void smoothRecurrences(const Chromagram& cg, const std::vector<int>& beatFrames, const ChordModelSettings& s,
                       ChordScores& sc);

}  // namespace corviso

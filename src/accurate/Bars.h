// Bars of a song from its beats: downbeats and meter, tempo spans, and key regions where the song modulates.
//
// Use:
//  1. std::vector<float> change = chordChangeCurve(cg, 12);  // per chroma frame, 0 (same chroma before and
//                                                            // after, 0.24 s each side) .. 1 (nothing shared)
//  2. bool compound = compoundBeats(env, beatFrames);        // true when the beats divide in three (6/8)
//  3. BeatEvidence e;  e.change = {1, 0, 0, 0, 1, ...}; e.harmony, e.bass, e.accent (one value per beat)
//     BarDecoding d = decodeBars(e, compound);  // d.beatsPerBar 4, d.timeSignature "4/4",
//                                               // d.position {3, 0, 1, 2, 3, 0, ...}: 0 = downbeat
//  2a. e.change = changesOnBeats(beatFrames, changeFrames, 8);  // {0, 1, 1} for beats {0, 25, 50} and decoded
//                                                              // changes at frames {27, 44}: each on its
//                                                              // nearest beat, when within 8 frames of it
//  3a. beatFrames = chordLevelBeats(beatFrames, changeFrames, env, bass, 0.02);   // every third beat of a 6/8
//      song tracked in eighths whose chords last 6 to 12 of them; the beats as given where the chords fit them
//  4. std::vector<TempoChange> t = tempoSpans(beatTimes);   // {{0.48, 120.0}, {61.2, 132.1}}: start, BPM
//  5. std::vector<KeySection> k = keySections(60, score, 16.0, 4, 3);   // score(first, end): the 24 key scores
//                                                 // of bars [first, end) together (key 0..11 major, 12..23
//                                                 // minor); {{0, 7}, {36, 9}}: G major, A major from bar 36
//
// Downbeats: a hidden Markov model over the beat's place in the bar, for bars of 3 and 4 beats (2 and 4 dotted
// beats when the beats divide in three: 6/8 and 12/8), that moves one place per beat and now and then skips a
// place (a beat the tracker added or lost) or changes the meter; each beat's evidence for being a downbeat is
// the weighted sum of a decoded chord change on it, the chroma change across it, the bass onset and the accent
// on it, each less its mean over the song; the path is found by Viterbi. This is bar-position inference over
// beat-synchronous features as in F. Krebs, S. Böck and G. Widmer, "Downbeat tracking using beat-synchronous
// features and recurrent neural networks" (ISMIR 2016), with the features of H. Papadopoulos and G. Peeters,
// "Joint estimation of chords and downbeats from an audio signal" (IEEE TASLP 19(1), 2011): chords change on
// downbeats, and the bass and the accents fall there.
//
// Key regions: the bars divided into a few regions of one key each, found exactly by dynamic programming over the
// region bounds (keySections), the caller scoring each candidate region as a whole.
//
// Contract: pure functions; empty inputs give empty outputs (no beats: beatsPerBar 0, timeSignature "").
// Evidence vectors of different lengths are cut to the shortest. Non-finite values count as 0 (a non-finite
// region score of keySections: that key impossible there).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "NoteSalience.h"

namespace corviso {

// One value per beat; each may be empty (not used).
struct BeatEvidence {
    std::vector<float> change;   // 1 where the decoded chord changes on the beat, else 0
    std::vector<float> harmony;  // the chord-change curve at the beat (0..1)
    std::vector<float> bass;     // bass onset strength at the beat (the low band's onset envelope)
    std::vector<float> accent;   // onset strength at the beat
};

struct BarSettings {
    double changeWeight = 2.0;
    double harmonyWeight = 2.0;
    double bassWeight = 0.6;
    double accentWeight = 0.3;
    double changeReach = 0.16;     // seconds: a decoded chord change counts on its nearest beat this close
    double skip = 0.04;            // probability per beat of a skipped or repeated place in the bar
    double meterChange = 1e-4;     // probability per beat of a change of meter
    double fourPrior = 0.6;        // prior of four (or two dotted) beats per bar against three
    // chordLevelBeats: the beat's metrical level by the harmonic rhythm (chords last a bar or two).
    double fastBeat = 0.45;   // seconds: beats shorter than this whose chords last manyBeats or more
    double manyBeats = 6.0;   // (median beats from one chord change to the next) are a subdivision
    double slowBeat = 0.9;    // seconds: beats this long or longer whose chords last fewBeats or fewer
    double fewBeats = 1.5;    // are bars
};

struct BarDecoding {
    int beatsPerBar = 0;          // 3 or 4; 2 or 4 for compound beats
    std::string timeSignature;    // "3/4", "4/4", "6/8", "12/8"; "" without beats
    std::vector<int> position;    // per beat, 0 .. beatsPerBar - 1 (0 = downbeat)
};

struct TempoChange {
    double start = 0.0;  // seconds
    double bpm = 0.0;
};

struct KeySpan {
    double start = 0.0;  // seconds
    double end = 0.0;
    int root = -1;       // 0..11
    bool minor = false;
};

// 1 - cosine similarity of the mean chroma (treble and bass, each scaled to sum 1) of the halfFrames frames
// before frame t and of the halfFrames frames from t on; 0 where either side is silent.
std::vector<float> chordChangeCurve(const Chromagram& cg, int halfFrames);

// True when the onsets between the beats lie at their thirds rather than their half (6/8 and 12/8 felt in
// dotted beats): the mean envelope at 1/3 and 2/3 of each beat is 3 times that at 1/2 and at least 0.01 of
// that on the beats. Needs 8 beats of at least 6 frames; fewer give false.
bool compoundBeats(const std::vector<float>& envelope, const std::vector<int>& beatFrames);

BarDecoding decodeBars(const BeatEvidence& e, bool compound, const BarSettings& s = BarSettings());

// The beats (frames, increasing) at the level the chords change at. Beats shorter than fastBeat whose chords
// last manyBeats or more: every second or every third beat (the grouping whose first beats have the larger
// accent, onsets plus bass onsets, over the others), from the place most chord changes fall on. Beats of
// slowBeat or longer whose chords last fewBeats or fewer: thirds of them where the onsets fall at the thirds
// (compoundBeats), else halves. Otherwise, or with fewer than 16 beats or 5 chord changes, the beats as given.
// changeFrames: the frames where the decoded chord changes. E.g. a 6/8 song at 52 dotted quarters a minute
// tracked in eighths (0.38 s), chords lasting 6 to 12 of them: every third beat.
std::vector<int> chordLevelBeats(const std::vector<int>& beatFrames, const std::vector<int>& changeFrames,
                                 const std::vector<float>& envelope, const std::vector<float>& bass, double hopSeconds,
                                 const BarSettings& s = BarSettings());

// The index of the beat (frames, increasing, not empty) nearest to frame f; the later one of two as near.
size_t nearestBeat(const std::vector<int>& beatFrames, int f);

// Per beat, 1 where a chord change (frames) lies within reach frames of it and nearer to it than to any other
// beat, else 0. E.g. beats {0, 25, 50}, changes {27, 44}, reach 8: {0, 1, 1}.
std::vector<float> changesOnBeats(const std::vector<int>& beatFrames, const std::vector<int>& changeFrames, int reach);

// Tempo spans from beat times: the median beat interval over 9 beats around each beat; a new span where it
// stays more than 4% away from the current span's tempo for 8 beats. The first span starts at the first beat.
// Fewer than two beats: none.
std::vector<TempoChange> tempoSpans(const std::vector<double>& beats);

// The song's main tempo: 60 / the median beat interval; 0 for fewer than two beats.
double mainTempo(const std::vector<double>& beats);

// A region of one key: its first bar and its key (0..11 major, 12..23 minor).
struct KeySection {
    int first;
    int key;
};

// The song's bars divided into at most maxRegions regions of one key each, every region at least minBars long
// (the whole song when it has fewer), by dynamic programming over the region bounds: the regions' summed scores
// (sectionScores(first, end) for bars [first, end) taken together, higher is better; non-finite counts as
// impossible) less changeCost for every change of key, the best division found exactly (optimal partitioning
// with a fixed number of change points, as in B. Jackson et al., "An algorithm for optimal partitioning of
// data on an interval", IEEE Signal Processing Letters 12(2), 2005). Neighbouring regions differ in key.
// Songs of more than 256 bars put the bounds on a coarser grid (every ceil(bars / 256)-th bar). Returns the
// regions in order, the first starting at bar 0; none for bars <= 0.
std::vector<KeySection> keySections(int bars, const std::function<std::array<double, 24>(int, int)>& sectionScores,
                                    double changeCost, int minBars, int maxRegions);

}  // namespace corviso

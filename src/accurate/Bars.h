// Bars of a song from its beats: downbeats and meter, tempo spans, and key regions where the song modulates.
//
// Use:
//  1. std::vector<float> change = chordChangeCurve(cg, 12);  // per chroma frame, 0 (same chroma before and
//                                                            // after, 0.24 s each side) .. 1 (nothing shared)
//  2. bool compound = compoundBeats(env, beatFrames);        // true when the beats divide in three (6/8)
//  3. BeatEvidence e;  e.change = {1, 0, 0, 0, 1, ...}; e.harmony, e.bass, e.accent, ... (one value per beat;
//     a vector left empty is not used)
//     BarDecoding d = decodeBars(e, compound);  // d.beatsPerBar 4, d.timeSignature "4/4",
//                                               // d.position {3, 0, 1, 2, 3, 0, ...}: 0 = downbeat
//     BarSettings first;  first.trainedWeights = false;
//     BarDecoding b = decodeBars(e, compound, first);  // the logistic weights alone (a hard mix's bar of two:
//                                                      // the old bar line kept for two bars after it)
//  2b. e.bass1 = beatChromaChange(beatChroma(cg, beatFrames), 1, true);  // {0, 0, 1, 0}: the bass moves from C
//                                                                      // to G on the third of four beats
//      e.crash = standsOut(highOnsetsAtBeats, 2, 2);   // {0, 0, 0, 0, 4, 0, ...} for {1, 3, 1, 3, 5, 3, ...}
//      e.crash = standsOut(levelRising(cymbalLevel, beatFrames, 22), 2, 2);   // with a cymbal band (C7 to C8,
//                                                      // log level per frame): a crash ringing on over a beat
//      e.fill = onsetsRising(env, beatFrames);         // > 0 where the beat before is busier than its pattern
//  2a. e.change = changesOnBeats(beatFrames, changeFrames, 8);  // {0, 1, 1} for beats {0, 25, 50} and decoded
//                                                              // changes at frames {27, 44}: each on its
//                                                              // nearest beat, when within 8 frames of it
//  3a. beatFrames = chordLevelBeats(beatFrames, changeFrames, env, bass, 0.02);   // every third beat of a 6/8
//      song tracked in eighths whose chords last 6 to 12 of them; the beats as given where the chords fit them
//  3b. bool moved = dottedBars(env, beatFrames, d);   // d read as 3/4, the snare half way between the second and
//      // third beats of each bar (6/8 tracked in quarters), or six even eighths to the bar: true, d 6/8, the
//      // beats {downbeat, half, ...}; a 3/4 band (the snare on beats 2 and 3): false, d as it was
//  4. std::vector<TempoChange> t = tempoSpans(beatTimes);   // {{0.48, 120.0}, {61.2, 132.1}}: start, BPM
//  5. std::vector<KeySection> k = keySections(60, score, 16.0, 4, 3);   // score(first, end): the 24 key scores
//                                                 // of bars [first, end) together (key 0..11 major, 12..23
//                                                 // minor); {{0, 7}, {36, 9}}: G major, A major from bar 36
//
// Downbeats: a hidden Markov model over the beat's place in the bar, for bars of 3 and 4 beats (2 and 4 dotted
// beats when the beats divide in three: 6/8 and 12/8), that moves one place per beat and now and then skips a
// place (a beat the tracker added or lost) or changes the meter; the path is found by Viterbi. Each beat's
// evidence for being a downbeat is a weighted sum of features of it and of the beats around it (two before,
// three after), each less its mean over the song: a decoded chord change on the beat, the chroma change across
// it (a curve over frames, and beat-synchronous over one and over two beats), the bass chroma's change across
// it (the bass moving to another note), the bass onset and the onset on it, a cymbal crash (the level of the
// band from C7 to C8 rising over the beat, as a crash rings on, by more than over the beats 2 and 4 away; in songs
// with no cymbals in that band, the high band's onset above that of the beats 2 and 4 away) and a fill (the onsets over the beat before above those over the
// beats 2 and 4 away from that one). The weights are those of a logistic regression of downbeat against not
// on rendered songs with known bars (BarSettings), so that a change on the next beats (a passing chord) or a
// bass onset no larger than its neighbours' (beat 2 or 4) counts against a downbeat, trained further on the
// decoded paths themselves with the averaged structured perceptron of M. Collins, "Discriminative training
// methods for hidden Markov models: theory and experiments with perceptron algorithms" (EMNLP 2002): per song
// the weights move by the features of the truth's downbeats less those of the decoded ones, each path found
// with a margin (every wrong downbeat made likelier, every right one less: loss-augmented decoding), the crash's
// and the fill's weights held; compound beats, and the bars the chords' second decoding favours, keep the
// logistic weights. This is bar-position inference over beat-synchronous features as in F. Krebs, S. Böck and
// G. Widmer, "Downbeat tracking using beat-synchronous features and recurrent neural networks" (ISMIR 2016),
// the features combined as in S. Durand, J. P. Bello, B. David and G. Richard, "Downbeat tracking with multiple
// features and deep neural networks" (ICASSP 2015: harmony, bass content, rhythm), and those of H. Papadopoulos
// and G. Peeters, "Joint estimation of chords and downbeats from an audio signal" (IEEE TASLP 19(1), 2011):
// chords change on downbeats, and the bass and the accents fall there.
//
// The beat level of a bar of six eighths: three quarters (3/4) or two dotted quarters (6/8) fill the same bar, and
// its chords change on the same bar lines either way; the accents tell them apart. dottedBars reads a 3/4 whose
// onsets fall at each bar's half rather than on its second and third beats as two dotted beats, the tactus
// chosen with the measure's accents as in A. P. Klapuri, A. J. Eronen and J. T. Astola, "Analysis of the meter
// of acoustic musical signals" (IEEE TASLP 14(1), 2006); so is a bar of six even eighths whose quarters carry no
// more onset than the eighths between them (a solo arpeggio or comping in eighths): nothing there groups the
// eighths in pairs, and a bar of six ungrouped eighths is written 6/8.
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
    std::vector<float> chroma1;  // beatChromaChange over one beat (treble and bass)
    std::vector<float> chroma2;  // the same over two beats
    std::vector<float> bass1;    // the bass chroma's change over one beat (beatChromaChange, bass only)
    std::vector<float> crash;    // the high band's onset at the beat above those of its neighbours (standsOut); with
                                 // the cymbal band, that band's level rising over the beat (levelRising) above
                                 // its neighbours' instead
    std::vector<float> fill;     // the onsets rising over the beat before (onsetsRising)
};

struct BarSettings {
    // Downbeat evidence: weights of the features (BeatEvidence, each less its song mean, the relative ones also
    // divided by it) of the beat itself and of its neighbours, fitted by eval/fit_downbeats.py: a logistic
    // regression of downbeat against not over the rendered sets of seed 7, plus 0.6 times the earlier hand-set
    // weights of the beat's own change 2, chroma change 2, bass 0.6 and accent 0.3 (logisticWeights below);
    // then trained on the decoding itself (an averaged structured perceptron over the Viterbi paths, with a
    // margin of 0.5 per beat, of the rendered sets of seeds 7 and 11 and of 16 songs of 4/4 bars often split into
    // two chords of two beats, eval/gen_half_bars.py, 10 passes, 0.85 of the change taken, the crash's and the
    // fill's weights kept at every offset; the recipe in fit_downbeats.py, which prints these lines), so that
    // the bass, the onsets and the chroma changes move the bar line at a bar of two, while a bar of 4/4 split
    // into two chords of two beats stays one bar and a crash keeps the bar line where the chords leave it open.
    double changeWeight = 2.167;
    double harmonyWeight = 2.431;
    double bassWeight = 2.870;
    double accentWeight = -0.425;
    double chroma1Weight = -0.079;
    double chroma2Weight = 1.674;
    double bass1Weight = 1.082;
    double crashWeight = 0.222;
    double fillWeight = 0.169;
    // The same features of the neighbouring beats, as evidence for or against a downbeat here: per offset
    // (the beat two before, one before, one after, two after, three after), in the order of BeatEvidence.
    // E.g. a change on the next two beats speaks against a downbeat (a passing chord), the bass standing
    // out against the beats beside it for one (the kick on 1 and 3, the snare on 2 and 4).
    static constexpr int kFeatures = 9;
    static constexpr int kNeighbours = 5;
    static constexpr int kNeighbourOffset[kNeighbours] = {-2, -1, 1, 2, 3};
    std::array<std::array<double, kFeatures>, kNeighbours> neighbourWeights{{
        {0.180, -1.196, 1.120, -1.099, 2.993, -2.101, 0.343, -0.021, -0.027},
        {0.160, 1.455, -1.447, 1.443, 0.169, 1.259, -1.026, -0.111, -0.045},
        {-0.250, 0.812, -1.674, 2.318, -0.918, 1.188, -0.041, -0.102, -0.083},
        {-0.099, -0.705, 0.875, 0.858, 3.125, -1.710, -0.840, -0.035, -0.061},
        {-0.569, 0.751, 0.479, 0.717, -1.182, 2.004, 0.422, 0.042, -0.051},
    }};
    // The logistic regression's weights alone (before the perceptron): the beat's own nine features, then per
    // neighbour as above. Beats that divide in three (6/8, 12/8) take them (the perceptron saw songs in 3/4 and
    // 4/4 only), and so does every beat with trainedWeights false.
    std::array<double, kFeatures> logisticWeights{{2.313, 2.526, 3.203, -1.891, -0.324, 1.842, 0.675, 0.222, 0.169}};
    std::array<std::array<double, kFeatures>, kNeighbours> logisticNeighbourWeights{{
        {-0.535, -1.012, -0.045, -0.289, 2.351, -2.957, 0.089, -0.021, -0.027},
        {-0.289, 0.524, -1.673, 1.278, -0.565, 0.396, -1.178, -0.111, -0.045},
        {-0.526, -0.124, -2.766, 1.890, -1.646, -0.532, 0.167, -0.102, -0.083},
        {-0.458, -0.574, 0.147, 0.406, 2.537, -3.394, -0.288, -0.035, -0.061},
        {-0.123, 0.136, 0.164, 0.466, -1.625, 2.508, 0.095, 0.042, -0.051},
    }};
    // False: the logistic weights for every beat. The chords' second decoding favours changes on the downbeats
    // found from its first decoding's chords with these (its downBeatChange was chosen on them); the bars
    // reported take the trained weights.
    bool trainedWeights = true;
    double changeReach = 0.16;     // seconds: a decoded chord change counts on its nearest beat this close
    double skip = 0.04;            // probability per beat of a skipped or repeated place in the bar
    double meterChange = 1e-4;     // probability per beat of a change of meter
    double fourPrior = 0.8;        // prior of four (or two dotted) beats per bar against three
    // chordLevelBeats: the beat's metrical level by the harmonic rhythm (chords last a bar or two).
    double fastBeat = 0.45;   // seconds: beats shorter than this whose chords last manyBeats or more
    double manyBeats = 6.0;   // (median beats from one chord change to the next) are a subdivision
    double slowBeat = 0.9;    // seconds: beats this long or longer whose chords last fewBeats or fewer
    double fewBeats = 1.5;    // are bars
    // dottedBars: bars of three beats whose onsets at the bar's half add up to this many times those on its
    // second and third beats are bars of two dotted beats (0: never).
    double dottedHalf = 1.5;
    // dottedBars: also bars of three beats whose onsets at the bar's half and at the halves of its first and
    // third beats each add up to this many times those on its second and third beats (six even eighths whose
    // quarters nothing marks; 0: never).
    double evenEighths = 0.8;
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

// Per beat, the summed chroma of its frames (from it to the next beat; none for the last), treble then bass,
// each scaled to sum 1 per frame.
std::vector<std::array<double, 24>> beatChroma(const Chromagram& cg, const std::vector<int>& beatFrames);

// Per beat i, 1 - cosine similarity of the chroma (beatChroma: treble and bass, or the bass alone) of the
// `span` beats before it and of the `span` beats from it on; 0 at the first and the last beat and where either
// side is silent. E.g. beats {0, 10, 20, 30}, a C chord until frame 20, then G: {0, 0, 0.92, 0} (the chords
// share G); the bass alone, C then G: {0, 0, 1, 0}.
std::vector<float> beatChromaChange(const std::vector<std::array<double, 24>>& beatChroma, int span, bool bassOnly);

// Per value, how far it stands above the mean of the others at reach multiples of stride on either side
// (>= 0): with stride 2, a beat against the beats two and four away, the same place of a drum pattern of two or
// four beats. 0 for the values within stride of either end (no neighbour on that side: a song's first onsets,
// out of silence, are no crash). E.g. {1, 1, 5, 1, 1}, reach 2, stride 1: {0, 0, 4, 0, 0}.
std::vector<float> standsOut(const std::vector<float>& values, int reach, int stride = 1);

// Per beat, how far the mean of level (a band's log level per frame) over the window frames from 2 after the beat
// stands above its mean over the window frames ending 2 before it (>= 0; 0 where either side has no frame): a
// crash cymbal rings on over the beat, a hi-hat or snare stroke of a frame or two barely moves the mean. E.g.
// level 0 up to frame 20 and 1 from there, beats {10, 20, 30}, window 5: {0, 1, 0}.
std::vector<float> levelRising(const std::vector<float>& level, const std::vector<int>& beatFrames, int window);

// Per beat i, how far the mean envelope over the beat before it (frames [beat i-1, beat i)) stands above that
// over the beats two and four places from that one (standsOut, reach 2, stride 2): a fill leading into beat i.
// 0 for the first beat; the last beat is taken to last as long as the one before it.
std::vector<float> onsetsRising(const std::vector<float>& envelope, const std::vector<int>& beatFrames);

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

// Bars of three beats that are bars of two dotted beats: 6/8 tracked in quarters of two eighths (the kick on the
// bar's first eighth, the snare on its fourth, half way between the second and third beat). Where d is 3/4 and
// over its bars of three beats (at least 8) the envelope's largest value within a frame of each bar's half adds
// up to at least s.dottedHalf times the mean of those on its second and third beats, and to at least 0.1 of
// those on its downbeats, the beats of those bars become their downbeat and their half: d becomes 6/8 (places 0
// and 1; a beat of a bar of another length keeps place 0 or takes 1) and the function returns true. The same
// where the bar's half and the halves of its first and third beats each add up to at least s.evenEighths times
// its second and third beats (six even eighths, nothing marking the quarters). Otherwise (no such bars, a 3/4
// whose onsets fall on its beats: the half carries about a tenth of theirs, or even eighths under quarters that
// stand out) beatFrames and d stay as they are and it returns false.
bool dottedBars(const std::vector<float>& envelope, std::vector<int>& beatFrames, BarDecoding& d,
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

// Chord model of the accurate mode: 48 chords plus "no chord", scored from bass and treble chroma and
// decoded with a hidden Markov model over the whole song.
//
// Use:
//  1. ChordModelSettings s;                 // selfTransition 0.99, emissionScale 0.2, typePriorWeight 0.4
//  2. ChordScores sc = scoreChords(cg, s);  // sc.logEmission[f * kChordStates + c], c < 49
//     addBeatScores(cg, {24, 49, 74}, s, sc);   // offline, with the song's beats (frames): 3/4 the pair's
//                                               // scores, 1/4 the third network's (from the frame features
//                                               // scoreChords kept in sc, which it then releases)
//     addRegisterScores(registerChromagram(ns), cg, s, sc);   // then 1/2 those, 1/2 the register
//                                               // network's (ns: the note saliences cg was folded from;
//                                               // registerNetworkWeight 0: nothing)
//     addSpectrumScores(semitoneCodes(ls), cg, {24, 49, 74}, s, sc);   // then 8/8.625 those, 0.625/8.625
//                                               // the spectrum network's (BeatConvNetwork.h)
//     smoothRecurrences(cg, {24, 49, 74}, s, sc);   // then averaged over the song's repetitions
//                                               // (RecurrenceSmoothing.h)
//     applyOfflineTypePriors(s, sc);            // offline: the major chords' prior 0.35, the minor sevenths'
//                                               // 0.375 (offlineTypePriorWeight), the others' 0.4
//  3. std::vector<int> path = viterbiDecode(sc, s.selfTransition);   // path[f] = chord index per frame
//     (or viterbiDecode(sc, 0.99, chordTransitionPrior(3.0)): changes led by which chord follows which,
//      CMaj -> FMaj at log p -1.34 x 3 before renormalising, CMaj -> F#Maj at -6.27 x 3)
//     weakSeventhsToMajor(sc, s.seventhMargin, path);   // offline: a dominant seventh whose mean score over
//                                               // its run beats its major chord's by less than 0.23 made major
//  4. chordIndexName(path[f], false)        // "CMaj", "A#Min7", or "N"
//  5. path = viterbiDecodeCrossed(sc, 0.99, chordTransitionPrior(3.0, {}, 0, false), changeAt, {0, 25, 50, ...},
//                                 {0, 100, ...}, 2.0, 2.0);   // the states also count the beats crossed: a chord
//     left between the beats before it has crossed one e^-7 times as likely as changeAt says, one left on a
//     downbeat after four beats e^5.4 times the table's median (ChordDurationPrior.inc at the powers 2)
//
// Chord index c < 48: type c / 12 (0 Maj, 1 Min, 2 Maj7 = major with minor seventh, 3 Min7) on the root
// c % 12 (0 = C); index 48 (kNoChord) is "no chord". The frame scores come from a small softmax model
// fitted on labelled real recordings and rendered songs (eval/fit_emission.py): the treble and
// the bass chroma of the frame, their means over the kContextFrames frames around it, and their means over
// the kSideFrames frames before it and the kSideFrames after it each give the share of every pitch class and
// its log-compressed level against the loudest one, and a chord's score is its type's weights times these
// features turned to its root, plus a weighted sum of 32 rectified hidden units computed from the same
// turned features (a one-hidden-layer network; the units let the model weigh tones together, such as a
// third that counts only with the fifth). The model is the mean of two such networks of 16 units, one that
// looks only at the frame and around it and one that also sees the chroma before and after (model
// averaging, Hansen and Salamon 1990, "Neural network ensembles": the pair decodes better than either, and
// better than one network of 32 units fitted on all the features; eval/README.md). The offline decoder, which
// has the song's beats before it decodes, adds a third network of 16 units (addBeatScores) that sees the frame,
// the chroma around it and the mean chroma of the beat the frame lies in, of the beat before and of the beat
// after: beat-synchronous chroma (Bello and Pickens 2005, "A robust mid-level representation for harmonic
// content in music signals"), a context as long as the tempo makes it, which the fixed frame windows are not;
// its scores weigh 1/4 against the pair's 3/4 (chosen leaving one disc out: majmin 0.824 -> 0.830, seg 0.831 ->
// 0.832; equal thirds 0.831 / 0.828). Then a fourth network of 16 units (addRegisterScores) sees what the two
// chroma fold together: the note saliences summed per pitch class in four registers apart (below C3, C3..B3,
// C4..B4, C5 up: the bass line, the accompaniment and the melody mostly in registers of their own; the
// multi-register chroma of Mauch and Dixon 2010, "Simultaneous estimation of chords and musical context from
// audio", which separates bass and treble, carried to four ranges) for the frame and over the kContextFrames
// around it, scored on every third frame (the frames between on the line between); a member of the mean
// whose errors differ from the others' (Hansen and Salamon 1990). It weighs 1/2 against the pair's and the
// third's 1/2 (registerNetworkWeight; its weight 4 against their 3 + 1). Last a member that sees the spectrum
// itself, a small convolutional network over the log spectrum of each beat (BeatConvNetwork.h,
// addSpectrumScores), weighs 0.625 against the others' 8 (spectrumNetworkWeight 0.625 / 8.625). Chosen leaving
// one disc out: the spectrum network majmin 0.830 -> 0.833 (seg 0.831 both), the register network with it at
// weight 1 0.833 -> 0.834, seg 0.831 -> 0.834, at 4 (the two weights chosen together) 0.837 / 0.838 (more
// than 5 loses majmin; eval/README.md, the register rows). A clean D sus2 (D E A), which no member saw in
// training (the fits leave out chords without a third), is then decoded on E (E:min7 or E:7: the register
// and the third network read E and D as a seventh chord without its third); the refiner, which reads a
// suspended chord where the decoded chord's third is missing, names it D:sus2 (ChordRefiner.h).
// The members' mean is then averaged over the song's repetitions (smoothRecurrences, RecurrenceSmoothing.h:
// recurrence-plot smoothing, Cho and Bello 2011).
// The live decoder has no beats and keeps the pair. All twelve roots share the weights (a
// rotation-invariant model, as the chord templates of Fujishima 1999 are). Real mixes spread the chroma over voices, drums and passing notes; a fitted model
// learns how much, which the hand-set chord-tone probabilities did not. The scores less part of the
// training set's log chord-type frequencies are scaled by emissionScale (neighbouring 20 ms frames overlap
// and repeat each other). "No chord" is scored from the frame's tonality (the share of the spectrum the
// notes explain), the spread of its chroma and its loudness, and wins outright on frames far quieter than
// the song. The decoder is the Viterbi algorithm (Viterbi 1967; Rabiner 1989) with one self-transition
// probability and, for a change, equal probabilities or given ones for the state it enters (the accurate
// mode's second decoding takes them from the song's key), in O(frames * states), or a full matrix of them
// per state left, in O(frames * states^2): the accurate mode's learned chord-transition prior
// (chordTransitionPrior), a bigram of chord classes relative to the chord left counted in reference
// chord sequences (the root-invariant transition matrix of Cho and Bello 2014), or of the degrees of a key
// for a decoding led by the song's key, sharpened by a power.
// The offline decoder takes out a type prior of its own per type (the major chords less, the minor sevenths
// less), and names a decoded dominant seventh only where its segment's scores prefer it clearly to the major
// chord: on the real recordings (leaving one disc out, eval/README.md) the decoded sevenths were more often
// annotated major chords than sevenths (153 s against 106 s), while the major prior held back roots and triads;
// the two together gave majmin 0.834 -> 0.835, sevenths 0.736 -> 0.741, seg 0.834 -> 0.834 (+0.001). A
// decision per segment fitted on the chroma and the scores (cost-sensitive logistic regression) found no more:
// the recordings' annotated sevenths lie in a few songs whose chroma holds no more of the seventh than other
// songs annotated as major chords.
// The accurate mode's second decoding also splits
// each chord's state by the tracked beats it has crossed (viterbiDecodeCrossed: an explicit chord duration in
// beats, after Chen, Shen, Chen & Chang 2012, "Chord recognition using duration-explicit hidden Markov models"),
// a change's probability on a beat learned by beats crossed and place in the bar, between the beats by the
// hazard of the references' chord lengths in beats (ChordDurationPrior.inc, fit_emission.py --write-durations).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ChordVocabulary.h"
#include "NoteSalience.h"

namespace corviso {

constexpr int kChordTypes = 4;
constexpr int kChordStates = kChordTypes * 12 + 1;
constexpr int kNoChord = kChordTypes * 12;
constexpr int kContextFrames = 9;  // frames (about 0.18 s) of the mean chroma the chord scores also look at
constexpr int kSideFrames = 9;     // frames (0.18 s) before and after the frame, whose mean chroma they look at too
constexpr int kBeatChroma = 10;    // chroma vectors of the third network's features (scoreBeatFrame)
constexpr int kRegisters = 4;      // registers of the register network's chroma: below C3, C3..B3, C4..B4, C5 up
constexpr int kRegisterChroma = 2 * kRegisters;  // its chroma vectors: the frame's per register, then their means
constexpr int kRegisterStride = 3;  // the register network scores every that many frames (addRegisterScores)

struct ChordModelSettings {
    double selfTransition = 0.99;   // per frame of 20 ms
    double emissionScale = 0.2;     // weight of one frame's scores (neighbouring frames overlap and repeat
                                    // each other, so each says less than a full observation)
    double typePriorWeight = 0.4;   // share of the log chord-type frequencies taken out of the chord scores
    double noChordBonus = 0.0;      // added to the score of N per frame; higher values give N more often
    double beatNetworkWeight = 0.25;  // the third network's share of the offline scores (addBeatScores; 0: the pair
                                      // alone, as the live decoder scores)
    double spectrumNetworkWeight = 0.625 / 8.625;  // the spectrum network's share of the offline scores once the
                                                   // register network's are in (addSpectrumScores, BeatConvNetwork.h;
                                                   // 0: none): 0.625 against the others' 8
    double registerNetworkWeight = 4.0 / 8.0;  // the register network's share of the offline scores once the third
                                               // network's are in (addRegisterScores; 0: none): 4 against the
                                               // pair's 3 and the third's 1
    double silenceDb = -45.0;       // frames this far below the song's loud level are silent
    // Recurrence smoothing of the offline scores (smoothRecurrences, RecurrenceSmoothing.h): each matched
    // repetition's weight against the frame's own 1 (0: off), the matches per beat, their least similarity, the
    // beats on each side of a beat's context, the beats around it never matched, and the least median over the
    // song's beats of their best similarity for a song to be smoothed at all (0: every song).
    double recurrenceWeight = 0.75;
    double recurrenceNeighbours = 3;
    double recurrenceThreshold = 0.7;
    double recurrenceWindow = 8;
    double recurrenceGap = 16;
    double recurrenceSongGuard = 0.65;
    // The offline decoder's share of the log chord-type frequencies taken out, per type (Maj, Min, Maj7,
    // Min7), once all its members are in (applyOfflineTypePriors); the live and block decoders keep
    // typePriorWeight for every type.
    std::array<double, kChordTypes> offlineTypePriorWeight = {0.35, 0.4, 0.4, 0.375};
    double seventhMargin = 0.15;    // the offline decoder keeps a decoded dominant seventh only where its mean
                                    // score over the segment beats its major chord's by this (weakSeventhsToMajor)
};

struct ChordScores {
    int frames = 0;
    std::vector<float> logEmission;  // frames * kChordStates
    // Kept by scoreChords (forBeatScores) for addBeatScores, which takes them over and releases them: the
    // features of each frame's own chroma and of the mean chroma around it, which the pair and the third
    // network both start from (96 per frame), the mean of each of their eight blocks, and whether the frame's
    // treble is empty. Computing them once spares the third network a second pass over the song's chroma.
    std::vector<float> nearFeatures, nearMeans;
    std::vector<unsigned char> nearEmpty;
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

// The share of chord type 0..3 (Maj, Min, Maj7, Min7) among the frames the chord model was fitted on, whose
// log less log 12 the scores take out in part (typePriorWeight); 0 for another type.
double chordTypeShare(int type);

// The silence threshold of a song: its loud level (the 95th percentile of frame energies) lowered by dB.
float silenceThreshold(const std::vector<float>& energy, double db);

// Scores of all states for one frame of chroma (treble, bass) into out[0..kChordStates); silent frames and
// frames without treble notes give N. tonality is the frame's share of explained spectral power
// (NoteSaliences::tonality). Any finite input gives finite scores.
// trebleAround and bassAround are the mean chroma of the kContextFrames frames centred on the frame,
// trebleBefore / bassBefore that of the kSideFrames frames before it and trebleAfter / bassAfter of the
// kSideFrames after it (the first and last frames of a song repeated beyond its ends, as scoreChords does);
// the short form takes the frame's own chroma for all of them (a steady sound).
void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                const std::array<float, 12>& trebleAround, const std::array<float, 12>& bassAround,
                const std::array<float, 12>& trebleBefore, const std::array<float, 12>& bassBefore,
                const std::array<float, 12>& trebleAfter, const std::array<float, 12>& bassAfter, bool silent,
                const ChordModelSettings& s, float* out, float tonality);
void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass, bool silent,
                const ChordModelSettings& s, float* out, float tonality = 0.5f);

// The widest vectors of the chord scores' matrix products (scoreChords, addBeatScores) and of the Viterbi
// step's best moves under a change matrix: 16 columns (states) at a time where the processor has AVX-512,
// else 8. chordProductLanes(8) holds them to 8 until a call with 16 (a test compares the widths, which give
// the same scores and paths bit for bit); returns the width now in use (8 for 16 on a processor without
// AVX-512). Set it before scoring or decoding, not while another thread does.
int chordProductLanes(int most);

// The pair's scores of every frame of cg. forBeatScores (and a beatNetworkWeight above 0) keeps the features
// addBeatScores needs in the result (nearFeatures: 3.5 MB for a 3-minute song, until addBeatScores releases
// them); a decoder without the song's beats passes false.
ChordScores scoreChords(const Chromagram& cg, const ChordModelSettings& s, bool forBeatScores = true);

// The first frames of a song's beat spans, in order: 0, then every beat of beatFrames (frame indices, any
// order) inside the song after it, each once; a span runs from its first frame to the next one's (the last to
// the song's end). beatSpanStarts({49, 24, 24, 900}, 100) == {0, 24, 49}.
std::vector<int> beatSpanStarts(const std::vector<int>& beatFrames, int frames);

// The mean treble and bass chroma of each span of cg whose first frames are starts (as beatSpanStarts gives
// them, every start inside the song): spans x 12 each, summed and divided in double.
struct SpanChroma {
    std::vector<std::array<double, 12>> treble, bass;
};
SpanChroma spanMeanChroma(const Chromagram& cg, const std::vector<int>& starts);

// The offline decoder's scores: sc, the averaged pair's scores of cg (scoreChords), made the weighted mean
// (1 - beatNetworkWeight) x sc + beatNetworkWeight x the third network's scores, a network of the same form
// that sees the frame's chroma and its mean around it (as the pair) and the mean treble and bass chroma of
// the beat the frame lies in, of the beat before and of the beat after it (beat-synchronous chroma, Bello and
// Pickens 2005): beatFrames are the song's beats as frame indices (any order; those outside the song left
// out), the frames before the first beat and from the last one to the end each count as one beat, the
// song's first and last beats repeated beyond its ends. Each network's silent or empty frames are N before
// the mean. The frame's own features are those scoreChords kept in sc (released here). A beatNetworkWeight
// at or below 0, no frames, an sc that is not cg's, or one without the kept features (made with forBeatScores
// false, or already through addBeatScores) leave sc as it is; no beats make the whole song one beat. A weight
// above 1 counts as 1.
void addBeatScores(const Chromagram& cg, const std::vector<int>& beatFrames, const ChordModelSettings& s,
                   ChordScores& sc);

// The third network's scores alone of one frame (the plain form, one root at a time, of what addBeatScores
// adds): chroma holds, in order, the treble and bass chroma of the frame, their means over the kContextFrames
// frames centred on it, and the mean treble and bass chroma of its beat, of the beat before and of the beat
// after. Silent or empty frames give N, as scoreFrame does.
void scoreBeatFrame(const std::array<std::array<float, 12>, kBeatChroma>& chroma, bool silent,
                    const ChordModelSettings& s, float* out, float tonality = 0.5f);

// The note saliences of frame f (0 <= f < ns.frames) summed per pitch class in each register: out[k][pc] the
// sum over the notes of pitch class pc of register k, MIDI below 48 (C3), 48..59, 60..71 and from 72 (C5) up.
using RegisterChroma = std::array<std::array<float, 12>, kRegisters>;
RegisterChroma registerChroma(const NoteSaliences& ns, int f);

// Every frame's registerChroma (ns.frames of them), for addRegisterScores.
std::vector<RegisterChroma> registerChromagram(const NoteSaliences& ns);

// The offline decoder's scores with the register network: sc (after addBeatScores) made the weighted mean
// (1 - registerNetworkWeight) x sc + registerNetworkWeight x the scores of a network of the same form that sees
// the note saliences in four registers apart (registers, registerChromagram of the note saliences cg was
// folded from: the bass line, the accompaniment and the melody, which the treble and bass chroma fold
// together) and their means over the kContextFrames frames centred on the frame (the first and last frames
// repeated beyond the ends), on every kRegisterStride-th frame, the frames between on the straight line between
// their two scored neighbours (after the last scored frame, its scores); cg's silent and empty frames are N, as
// the others score them. A weight at or below 0, no frames, or registers or sc not of cg's frames leave sc as
// it is; a weight above 1 counts as 1.
void addRegisterScores(const std::vector<RegisterChroma>& registers, const Chromagram& cg, const ChordModelSettings& s,
                       ChordScores& sc);

// The register network's scores alone of one frame (the plain form, one root at a time, of what
// addRegisterScores adds): chroma holds the frame's registerChroma, then their means around it; empty says
// the frame's treble chroma is empty. Silent or empty frames give N, as scoreFrame does.
void scoreRegisterFrame(const std::array<std::array<float, 12>, kRegisterChroma>& chroma, bool silent, bool empty,
                        const ChordModelSettings& s, float* out, float tonality = 0.5f);

// The offline scores with a type prior of its own per type: every chord score of type t in sc raised by
// emissionScale x (offlineTypePriorWeight[t] - typePriorWeight) x -log(chordTypeShare(t) / 12), so that the
// scores take out offlineTypePriorWeight[t] of the type's log frequency where each member took out
// typePriorWeight (N unchanged). With the defaults the major chords lose 0.029 per frame and the minor
// sevenths 0.031 (against the minor and dominant-seventh chords): the common major chord held back a little,
// which finds more of the real recordings' roots and triads (leaving one disc out, eval/README.md); the minor
// sevenths with it, so that a chord between a major chord and a minor seventh a tone up (a clean D sus2, D E A)
// keeps its reading. Weights equal to typePriorWeight leave sc as it is.
void applyOfflineTypePriors(const ChordModelSettings& s, ChordScores& sc);

// path (a chord index per frame of sc, a decoding of it) with every run of a dominant seventh (Maj7, indices
// 24..35) whose mean over its frames of the seventh's score less the score of the major chord on its root
// (sc) is below margin made that major chord, joining a run of it beside (viterbiDecode's path, then this: on
// the real recordings the decoder's weaker sevenths are more often annotated as major chords; the root and the
// triad stay). A path of another length than sc's frames is left as it is.
//   weakSeventhsToMajor(sc, 0.23, path)   // path {24, 24, 0}, scores of 24 less 0 of 0.1 and 0.2: {0, 0, 0}
void weakSeventhsToMajor(const ChordScores& sc, double margin, std::vector<int>& path);

// Most likely state sequence. A change of state has probability 1 - selfTransition; the state it enters is
// drawn from changeTo: kChordStates log-probabilities (summing to 1), the same whatever state is left; or
// kChordStates x kChordStates ones, changeTo[j * kChordStates + k] the log-probability of entering k on
// leaving j (rows summing to 1; -inf for a move never made, such as j into itself), as
// chordTransitionPrior gives them; or, when changeTo is empty (or of another size), evenly the other
// states. changeAt, when it has one value per frame, scales the change probability into each frame by
// exp(changeAt[t]) (capped at a change probability of 0.5): the accurate mode makes changes likelier on beats
// than between them. An empty input gives an empty path. With the full matrix a frame costs kChordStates^2
// additions and maxima (vectorised) instead of kChordStates x 2.
std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition,
                               const std::vector<float>& changeTo = {}, const std::vector<float>& changeAt = {});

// Most likely chord sequence with each chord's state split by the tracked beats it has crossed (0 .. 8, the
// last "8 or more"): an explicit chord duration in beats (after Chen, Shen, Chen & Chang 2012, "Chord
// recognition using duration-explicit hidden Markov models"), for the accurate mode's second decoding. A change into frame
// t leaves (chord j, count c) for (chord k, count 0) with the change probability 1 - selfTransition scaled, on
// a beat frame (beatFrames, any order; those outside the song left out), by exp(barPower x kDurationOnBeat[c]
// [the beat's place in the bar]) (beatPlaces: the references' change rate there against its median,
// ChordDurationPrior.inc), elsewhere by exp(changeAt[t] + lengthPower x kDurationOffBeat[c]) (the hazard of the
// references' chord lengths in beats; changeAt as viterbiDecode's, empty: 0), capped at 0.5, and the chord
// entered drawn from changeTo as viterbiDecode's (never the chord left); c counts up on the frame after each
// beat. Per frame the best count to leave each chord from, then one best-move step over the chords as
// viterbiDecode's (vectorised), then the counts' bookkeeping: kChordStates^2 + 9 x kChordStates x 4 operations.
// An empty input gives an empty path; a changeTo of another size than viterbiDecode takes gives even moves. viterbiDecodeCrossedPlain is the same decoding without the best count first (every (chord, count)
// left tried into every chord), the reference the tests hold the fast form to: the same paths.
std::vector<int> viterbiDecodeCrossed(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo,
                                      const std::vector<float>& changeAt, const std::vector<int>& beatFrames,
                                      const std::vector<int>& downbeats, double barPower = 2.0,
                                      double lengthPower = 2.0);
std::vector<int> viterbiDecodeCrossedPlain(const ChordScores& sc, double selfTransition,
                                           const std::vector<float>& changeTo, const std::vector<float>& changeAt,
                                           const std::vector<int>& beatFrames, const std::vector<int>& downbeats,
                                           double barPower = 2.0, double lengthPower = 2.0);

// The place in the bar of the beat on each frame (frames values): 0 on a downbeat, then 1, 2, 3 for the beats
// after it (counted from the frame before the downbeat, so a downbeat a frame after its beat still counts), 4
// for a later beat or one before the first downbeat; 4 on the frames off the beats too (unused). Beats and
// downbeats in any order. beatPlaces({10, 20, 30, 40, 50, 60}, {20, 60}, 70)[30] == 1, [50] == 3, [10] == 4.
std::vector<int> beatPlaces(const std::vector<int>& beatFrames, const std::vector<int>& downbeats, int frames);

// The learned chord-transition prior as a change matrix for viterbiDecode: log p(k | leaving j) for every
// pair of states, weight x the log-probability of k's type and root interval above j's root given j's type
// (kChordAfter in ChordTransitionPrior.inc, counted in the reference chords of the fitted real recordings
// by eval/fit_emission.py --write-transitions, plus one per class; a transition matrix estimated from
// annotations and tied across the twelve roots, as in Cho and Bello 2014, "On the relative importance of
// individual components of chord recognition systems"), plus changeTo[k] (a key's log p(chord),
// keyChangePrior, when it has kChordStates values), each row normalised again over the states other than j
// (j to j -inf). A weight above 1 sharpens the counts: chosen leaving one disc out (3; eval/README.md).
// With a key (keyRoot 0..11; -1: none) the pairs are those of the key's degrees instead (kKeyChordAfter:
// the same changes counted by the key of their song, as detectKey finds it, major and minor apart, backed
// off to kChordAfter; I -> IV, V -> I rather than any chord up a fourth), for the accurate mode's key-led
// second decoding. Weight 0 (or below: taken as 0) with an empty changeTo gives the plain decoder's even
// moves (the same paths); a changeTo of another size, or a keyRoot outside 0..11, is ignored.
std::vector<float> chordTransitionPrior(double weight, const std::vector<float>& changeTo = {}, int keyRoot = -1,
                                       bool keyMinor = false);

// The Viterbi recursion one frame at a time, as viterbiDecode runs it (online decoders call it frame by frame):
// logMove = viterbiMoves(selfTransition, changeTo) once, the log-probabilities of a change into each state
// (for a matrix changeTo: the changes from each state j into every state k, j's row padded with -inf to a
// multiple of sixteen); then per frame next[k] = max(delta[k] + log stay, max_j delta[j] + (the change from j
// into k)) + e[k] with back[k] the predecessor taken, changeAt (or nullptr) scaling the change probability as above,
// and next shifted so that next[0] == 0 (only differences between states matter). delta, e, next and back
// hold kChordStates values; delta and next must not overlap.
std::vector<float> viterbiMoves(double selfTransition, const std::vector<float>& changeTo = {});
void viterbiStep(const float* delta, const float* e, double selfTransition, const std::vector<float>& logMove,
                 const float* changeAt, float* next, unsigned char* back);

}  // namespace corviso

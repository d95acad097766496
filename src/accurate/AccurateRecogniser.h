// The accurate recognition mode: one call from sound to chord labels, key and label file text.
//
// Use:
//  1. AccurateSettings s;                     // s.detectKey true for -k; s.beats {0.52, 1.04, ...} for
//                                             // beat-synchronous blocks, or s.blockSeconds 0.5 for fixed ones;
//                                             // s.downBeatChange 0: no downbeats in the second decoding;
//                                             // s.durationStates false: its states without the beats crossed;
//                                             // s.decodeScale 1: the decodings' scores as scored (0.8)
//  2. AccurateResult r = accurateRecognise(sd, s);   // sd a loaded Sounddata
//     (or: SoundStream in("songs/a.wav"); r = accurateRecognise(in, s);   // reads the file a chunk at a time)
//        r.tuningCents -19.6, r.keyRoot 2, r.keyMinor false, r.keyText "Ddur" ("-1" without -k),
//        r.segments[i].start 12.34 (seconds), r.segments[i].candidates[0] {chord 7 (GMaj), 83.5 (%)},
//        r.segments[i].quality 4, .bass -1: GMajMaj7 (the decoded GMaj made richer; candidateChord)
//  3. std::string text = accurateLabelText(r, 1, false);   // the label file: "0\tDdur\n0,000\tN\n..."
//  4. s.beats = readBeatTimes("out/song.beat.txt");          // beat times from a beat file, {0, 0.52, ...}
//  5. std::vector<KeySpan> k = keyRegions(bars, 88.0, s, 0, false);   // bars: BarHarmony per bar (start,
//        pooled chroma, chord frames); {{0, 40, 0, false}, {40, 64, 5, false}, {64, 88, 0, false}}: C, F, C major
//  6. LogSpectrogram ls = computeLogSpectrogram(x, n, 44100, frontEndSpectrum(s));   // A1..C8 (228 bins; the
//        bins above C7 the cymbal band); r = accurateRecogniseSpectrogram(ls, seconds, s) is accurateRecognise
//
// The method, stage by stage (LogFrequency, NoteSalience, ChordHMM): a log-frequency spectrogram (Hann window
// of about 93 ms, 20 ms hop, three bins per semitone from A1 to C7, and on to C8 for the cymbal band
// of the downbeats' crash) with the song's tuning estimated and applied; note saliences by non-negative least squares against harmonic note profiles, folded into a bass
// and a treble chroma; 48 chords (Maj, Min, Maj7, Min7 on twelve roots) and "no chord" scored from both
// chromas by a fitted rotation-invariant model (softmax, one hidden layer; in frame decoding, once the beats
// are tracked, with a third network that also sees the mean chroma of the beats around each frame, Bello and
// Pickens 2005: ChordHMM.h, addBeatScores, and a small convolutional network along pitch over the log spectrum of
// each beat, Humphrey & Bello 2012: BeatConvNetwork.h) and decoded by Viterbi over the whole song,
// a change entering each chord by a chord-transition prior learned from reference chord sequences
// (transitionPriorWeight: which chord follows which, by root interval and types), a second time with chord
// changes led also by the key of the first decoding (keyTransitionWeight: its usual chords, and the prior
// counted in the key's degrees, V -> I rather than any chord up a fourth; chord changes rarer between the
// song's beats than in the first decoding and likelier on the downbeats of the bars the first decoding's
// chords give: a change probability that depends on the metrical position, as in the beat- and
// bar-aware chord HMMs of M. Mauch and S. Dixon, "Simultaneous estimation of chords and musical context
// from audio", IEEE TASLP 18(6), 2010; with each chord's state split by the beats it has crossed, 0 .. 8 or
// more, an explicit chord duration in beats after Chen, Shen, Chen & Chang 2012, "Chord recognition using
// duration-explicit hidden Markov models": on a beat the change rate the references show at that count and
// place in the bar, between the beats the hazard of their chord lengths in beats, durationStates; both
// decodings on the scores times decodeScale 0.8); then each segment's
// chord made richer from its chroma (ChordRefiner: half-diminished and diminished seventh chords, the other
// qualities of the vocabulary when asked for, and the bass of inversions by a decision fitted on recordings,
// from the segment's bass chroma and its first beat's: the beats as the bars leave them). Blocks
// (beats or fixed lengths) sum the frame scores of their frames, so the same model decides with chord
// changes allowed only at block starts.
//
// The key (with detectKey) is the best correlation of the song's chord-tone profile, built from the chroma
// of the non-silent frames, with the major and minor key profiles of Krumhansl & Kessler (1982),
// "Tracing the dynamic changes in perceived tonal organization in a spatial representation of musical keys".
// Key regions (with detectKey and the song's own bars): the bars divided into at most three regions of one
// key (keyRegions, Bars.h keySections: optimal partitioning after Jackson et al. 2005), each region scored
// with the same key score over all its bars pooled, so that a few bars of borrowed chords (I7 and bVII of a
// major key are V7 and IV a fourth up) do not read as a key of their own; its chords weighed by a key profile
// of chords learned from the decoded chords of rendered songs in known keys (as key-dependent chord models
// are trained on synthesized audio in K. Lee and M. Slaney, "Acoustic chord transcription and key extraction
// from audio using key-dependent HMMs trained on synthesized audio", IEEE TASLP 16(2), 2008), mixed with
// the hand-set table: it knows which chords the decoder reads in each key (a V/V, the II7 read as a triad).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Bars.h"
#include "ChordHMM.h"
#include "ChordRefiner.h"
#include "LogFrequency.h"
#include "NoteSalience.h"
#include "OnsetBeats.h"

namespace corviso {

class Sounddata;
class SoundStream;

struct AccurateSettings {
    LogSpectrumSettings spectrum;
    NoteSalienceSettings notes;
    ChordModelSettings chords;
    ChordRefinerSettings refine;  // the decoded chord of each segment made richer (ChordRefiner.h)
    bool estimateTuning = true;
    // Above spectrum.highestMidi: the front end computes the spectrum up to this pitch (108: C8, 4186 Hz) and the
    // bins above spectrum.highestMidi, cut off before the tuning and the notes, are the cymbal band, whose level
    // rising over a beat marks a crash in the downbeat evidence (BeatEvidence::crash); 0: none, the crash from
    // the high band's onsets (A5 to C7). A spectrogram given without those bins has no cymbal band.
    double cymbalTopMidi = 108.0;
    // Songs whose cymbal band holds less than this share of the mean magnitude per bin of the notes' bins have no
    // cymbals (the partials of tones only: songs without drums) and keep the high band's crash.
    double cymbalShare = 0.1;
    // A tuning estimate at least halfSemitoneFrom cents from A = 440 Hz (0: never) is weighed against its
    // other reading a semitone away (+45 against -55 cents): the other wins when the song's chords would lie on
    // commoner roots by more than it would lie further from tuningPriorCents (accurateRecogniseSpectrogram).
    double halfSemitoneFrom = 25.0;
    double tuningPriorCents = -8.0;   // the real recordings' estimates read 8 cents flatter than their tuning
    double tuningPriorSpread = 20.0;  // cents
    double rootPriorWeight = 3.0;
    bool detectKey = false;
    double keyChordWeight = 5.0;  // weight of the chord profile against the chroma profile in key detection
    double keyTransitionWeight = 1.0;  // > 0: decode twice, the second time with chord changes led by the
                                       // first decoding's key (its usual chords likelier); 0: once
    // > 0: a change enters each chord with the learned chord-transition prior (chordTransitionPrior, ChordHMM.h:
    // which chord follows which) raised to this power; in the second decoding the prior in the degrees of the
    // first decoding's key, times the key's chord prior; 0: changes enter the chords evenly (the key's prior
    // alone in the second decoding). The live decoder takes the same prior at its own power
    // (LiveSettings::transitionPriorWeight).
    double transitionPriorWeight = 3.0;
    std::vector<double> beats;  // block starts in seconds (beat-synchronous mode); gaps are filled, see
                                // fillBeatGaps
    double blockSeconds = 0.0;  // > 0: fixed blocks of this length (ignored when beats are given)
    // Frame decoding only (no beats or blocks given): chord changes are exp(onBeatChange) times likelier
    // on the beats the song's onsets give (OnsetBeats.h; within one frame) and exp(-offBeatChange) times
    // less likely between them. 0 and 0: no beat tracking.
    double onBeatChange = 0.0;
    double offBeatChange = 1.0;
    // In the second decoding (keyTransitionWeight > 0, frame decoding with beats): changes exp(-secondOffBeatChange)
    // times less likely between the beats instead, and exp(downBeatChange) times likelier on the downbeats of
    // the bars found from the first decoding's chords (the downbeat's frame; 0: not; the bars reported are found
    // again from the final chords). The first decoding, and so the key, keep offBeatChange; the live decoder
    // too (it has no bars). Chosen leaving one disc out over realdev + realtrain (eval/README.md).
    double secondOffBeatChange = 2.0;
    double downBeatChange = 1.5;
    // The second decoding's states also count the beats the chord has crossed (viterbiDecodeCrossed, ChordHMM.h:
    // chord durations in beats): on the beats the change is scaled by the references' change rate at (beats
    // crossed, place in the bar of the first decoding's downbeats) to the power durationBarPower (in place of
    // onBeatChange and downBeatChange there), between them also by the hazard of the references' chord lengths
    // in beats to the power durationLengthPower. false: the second decoding as viterbiDecode's.
    bool durationStates = true;
    double durationBarPower = 2.0;
    double durationLengthPower = 2.0;
    // Frame decoding with beats: the chord scores of both decodings are multiplied by this (the segments'
    // candidates and probabilities keep the scores as they are); 1: as they are.
    double decodeScale = 0.9;
    // Bars (frame decoding only): the tempo choice, the downbeat model, and key regions (with detectKey): at
    // most keyMaxRegions regions of at least keyMinBars bars, each scored as its bars' pooled key score (its
    // chords by regionKeyChordLogPrior) times its sounding bars, plus keyTonicStart for the key whose tonic
    // chord it starts on, a change of key costing keySwitchCost (in units of one bar's score; keyRegions,
    // Bars.h keySections).
    TempoSettings tempo;
    BarSettings bars;
    double keyMinBars = 4.0;
    double keyMaxRegions = 3.0;
    double keySwitchCost = 16.0;
    double keyTonicStart = 5.0;
    double keyRegionChordWeight = 2.0;  // keyChordWeight of the key regions (5: 0.84 of the modulating renders right, 2: 0.86)
    double keyRegionLearned = 0.833;    // share of the learned chord profile in the regions' chord prior
                                        // (regionKeyChordLogPrior; 0: the hand-set table of the global key)
};

struct ChordCandidate {
    int chord;          // chord index (ChordHMM.h), kNoChord for "N"
    float probability;  // posterior of the chord for the whole segment (equal priors), in percent
};

struct AccurateSegment {
    double start = 0.0;                       // seconds
    std::vector<ChordCandidate> candidates;   // decoded chord first, then the next best, at most 8
    int quality = -1;  // the decoded chord made richer (refineChord): its quality in chordQualities(), or -1
                       // for the decoded state's own
    int bass = -1;     // and the pitch class of its bass when it is an inversion, else -1
    int root = -1;     // and its root when that is not the decoded state's (a suspended chord heard on another
                       // of its tones, refineChord), else -1
    // The chance in percent that the decoded chord is right (majmin): candidates[0].probability and the
    // segment's length through calibratedConfidence.
    float confidence = 0.0f;
};

// The chord of candidate i of a segment: the state's chord, for the first one with the segment's root,
// quality and bass; no chord for an index past the candidates.
corviso::ChordLabel candidateChord(const AccurateSegment& seg, size_t i);

struct AccurateResult {
    double seconds = 0.0;       // length of the song
    double tuningCents = 0.0;
    int keyRoot = -1;           // -1 when no key was detected
    bool keyMinor = false;
    std::string keyText = "-1"; // "Cdur", "F#moll", or "-1"
    std::vector<AccurateSegment> segments;  // one per chord change, in time order
    // The song's own beats in seconds (OnsetBeats.h) when the chords were decoded frame by frame, else empty
    // (beat or fixed blocks were given, or the song has no steady beat).
    std::vector<double> beats;
    // Bars, with the beats (all empty or 0 without them): each beat's bar (0 for a pickup before the first
    // downbeat, then 1, 2, ...) and place in it (1 = downbeat), the downbeats in seconds, the meter, the main
    // tempo and its spans, and (with detectKey) the key regions, one when the song does not modulate.
    std::vector<std::array<int, 2>> beatPositions;  // {bar, beat}
    std::vector<double> downbeats;
    int beatsPerBar = 0;
    std::string timeSignature;
    double tempoBpm = 0.0;
    std::vector<TempoChange> tempi;
    std::vector<KeySpan> keyRegions;
    // The evidence the downbeats were decoded from, one value per beat in each vector (empty without beats).
    BeatEvidence barEvidence;
    // Block chroma for the dump: start time and treble then bass chroma of each decoding block.
    std::vector<double> blockStarts;
    std::vector<std::array<float, 24>> blockChroma;
};

AccurateResult accurateRecognise(const float* samples, long frames, int samplerate, const AccurateSettings& s);
AccurateResult accurateRecognise(const Sounddata& sd, const AccurateSettings& s);
// The same from a stream, read from its position to the end a chunk at a time, so that the song's samples
// are never held at once (a 60-minute 44.1 kHz song: 183 MB at the peak instead of 903 MB). Throws what
// SoundStream::read throws (std::runtime_error("soundfileerror") for a short file or a sample that is not a
// finite number) and std::invalid_argument as computeLogSpectrogram does.
AccurateResult accurateRecognise(SoundStream& in, const AccurateSettings& s);

// Everything after the spectrogram: tuning (when s.estimateTuning), notes, chroma, chords, key and segments.
// A tuning estimate near a half-semitone (s.halfSemitoneFrom) is decided between its two readings: the song is
// decoded with the estimate, and again with the other reading when that one explains the song better (the
// chords on commoner roots, weighed against how far from A = 440 Hz each reading puts the song); r.tuningCents
// is the reading kept, so it can lie outside -50..50 cents.
// ls is a spectrogram as computeLogSpectrogram makes it (any pitch range of at least one octave), seconds the
// length of the song. With s.cymbalTopMidi above s.spectrum.highestMidi the bins of ls above that pitch are the
// cymbal band, cut off before the notes (the only use of the spectrum settings here). accurateRecognise is
// computeLogSpectrogram over frontEndSpectrum(s) followed by this; the realdev evaluation feeds stored
// spectrograms into it.
AccurateResult accurateRecogniseSpectrogram(LogSpectrogram ls, double seconds, const AccurateSettings& s);

// The pitch range the front end computes for s: s.spectrum, up to s.cymbalTopMidi when that is higher.
LogSpectrumSettings frontEndSpectrum(const AccurateSettings& s);

// Key from per-frame chroma and the decoded chord of every frame (kNoChord where none): the correlation of
// the pooled chroma of the non-silent frames with the key profile, plus chordWeight times the mean
// log-probability of the decoded chords under the key's chord distribution (tonic, dominant and its
// seventh, subdominant, other diatonic chords, a few borrowed ones).
// root 0..11 and minor flag; root -1 when the song has no tonal content.
void detectKey(const Chromagram& cg, const std::vector<bool>& silent, const std::vector<int>& frameChords,
               double chordWeight, int& root, bool& minor);

// Where a chord change leads in a key (root 0..11, minor): weight times log p(chord | key) for the chords
// and weight times log 0.05 for N, renormalised to sum to 1 (weight 0 would make every state equally
// likely); kChordStates log-probabilities, the changeTo of viterbiDecode in the second decoding.
std::vector<float> keyChangePrior(int root, bool minor, double weight);

// The changeTo of the accurate decoding (viterbiDecode, FixedLagViterbi::setChangeTo): without a key
// (keyRoot -1) or with keyTransitionWeight 0 the learned chord-transition prior (chordTransitionPrior of
// transitionPriorWeight; empty for a weight of 0: every other chord alike), with a key (root 0..11, minor)
// keyChangePrior times the prior in the key's degrees, renormalised (keyChangePrior alone for
// transitionPriorWeight 0). The offline engine's first and second decoding and the live decoder take it.
//   decodingChangePrior(AccurateSettings(), -1, false).size() -> 49 * 49 (a matrix: the state left, the one entered)
//   decodingChangePrior(s, 9, true): A minor's; s.transitionPriorWeight 0 -> 49 values (keyChangePrior)
// A keyRoot outside 0..11 counts as none.
std::vector<float> decodingChangePrior(const AccurateSettings& s, int keyRoot, bool keyMinor);

// The score of one key (root 0..11, minor) for pooled chroma (12 values: each non-silent frame's treble and
// bass chroma scaled to sum 1, summed) and decoded chord frames (48 counts, chord index order of ChordHMM.h):
// what detectKey maximises. chordLogPrior: log p(chord | key) of a major and a minor key on C (two tables of
// 48, as regionKeyChordLogPrior gives them); null: the hand-set table of the global key.
double keyScore(const double chroma[12], const std::vector<double>& chordTime, double chordWeight, int root,
                bool minor, const std::vector<double>* chordLogPrior = nullptr);

// log p(chord | key) of the key regions for a key on C (48 values, chord index order of ChordHMM.h): the
// hand-set table of keyScore mixed with the chord profile learned from decoded renders (KeyChordProfile.inc,
// eval/fit_key_chords.py), learnedShare of it (held to 0..1; 0: the hand-set table). Sums to 1 in p.
//   regionKeyChordLogPrior(false, 0.833)[2] -> log 0.036 (D major in C major: a V/V, or the II7 read as a
//                                                    triad; the hand-set table alone: log 0.0027)
//   regionKeyChordLogPrior(false, 0.833)[7] -> log 0.161 (G major in C major; the hand-set table: log 0.107)
std::vector<double> regionKeyChordLogPrior(bool minor, double learnedShare);

// One bar's harmony, for the key regions: its start in seconds, its pooled chroma (as keyScore takes it) and
// its decoded chord frames (48 counts, chord index order of ChordHMM.h).
struct BarHarmony {
    double start = 0.0;
    std::array<double, 12> chroma{};
    std::vector<double> chordTime;
};

// The key regions of a song from its bars (in order; the first starts the song) and its length: the song
// divided by keySections (Bars.h) into at most s.keyMaxRegions regions of at least s.keyMinBars bars, a region
// scored for each key by keyScore (s.keyRegionChordWeight, the chord prior regionKeyChordLogPrior of
// s.keyRegionLearned) of its pooled bars times its sounding bars (its
// chroma mass over the median bar's), plus s.keyTonicStart for the key whose tonic chord (major triad; minor
// or minor seventh) is the longest chord of its first bar with one, a change of key costing s.keySwitchCost.
// One region gets the song's own key (keyRoot, keyMinor; kept as scored when keyRoot is -1). No bars: none.
//   bars of C, F, G7, C, then bars of D, G, A7, D from 30.0 s, seconds 60.0
//     -> {{0.0, 30.0, 0, false}, {30.0, 60.0, 2, false}}
std::vector<KeySpan> keyRegions(const std::vector<BarHarmony>& bars, double seconds, const AccurateSettings& s,
                                int keyRoot, bool keyMinor);

// The calibrated confidence of a segment, in percent: posterior (its first candidate's probability, percent)
// and length in seconds through a logistic map (after Platt 1999, "Probabilistic outputs for support vector
// machines and comparisons to regularized likelihood methods", with the length as a second input) fitted on
// real-recording segments decoded by models that had not seen their disc (eval/calibrate_confidence.py writes
// ConfidenceMap.inc), so that segments given p are right (majmin) about p of the time. Any input gives a value in 0..100: a posterior is held to 0..100, a
// length to 0.02..1e6 s (a NaN gives 50).
//   calibratedConfidence(99.0, 4.0) -> 87.9;  calibratedConfidence(20.0, 0.5) -> 45.5;  (99.0, 60.0) -> 82.2
double calibratedConfidence(double posteriorPercent, double seconds);

// The label file: key line, then one line per segment with up to num chords (0: all candidates) and,
// with showProbability, their probabilities; times and probabilities with three decimals and a decimal
// comma. Chords are spelled with flats when the key is known and its root is a flat key.
std::string accurateLabelText(const AccurateResult& r, unsigned num, bool showProbability);

// Block starts for beat-synchronous decoding: the beats, sorted, with every gap longer than 1.5 beats
// (the median beat interval, kept within 0.2 to 1.5 s) filled with evenly spaced beats, also before the
// first and after the last beat up to songEnd. A tracker that loses the beat for a while (or finds only a
// few beats) then still gives blocks of about one beat instead of blocks of many seconds.
std::vector<double> fillBeatGaps(std::vector<double> beats, double songEnd);

// Beat times (seconds) of a beat or label file, for beat-synchronous blocks: the times readTimeFile
// (Labelfile.h) reads, with the same messages and exceptions (a missing file, a bad line, no time, times
// that decrease), and 0 in front when the first time is later.
std::vector<double> readBeatTimes(const std::string& path);

// The block chroma as text: one line per block, start time, then 12 treble and 12 bass values.
std::string accurateChromaText(const AccurateResult& r);

}  // namespace corviso

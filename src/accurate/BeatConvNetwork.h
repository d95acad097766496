// Chord scores from the log spectrum of each beat: a small convolutional network along pitch, one more member
// of the offline decoder's chord scores (beside the chroma networks of ChordHMM.h).
//
// Use:
//  1. SemitoneCodes codes = semitoneCodes(ls);        // ls: the tuned spectrogram the notes came from (A1..C7,
//                                                      // three bins per semitone), one byte per semitone and frame
//  2. addSpectrumScores(codes, cg, {24, 49, 74}, s, sc);   // sc = (1 - w) sc + w x the network's scores,
//                                                      // w = s.spectrumNetworkWeight (0.625 / 8.625)
//     std::vector<float> x = beatSpectra(codes, {0, 24, 49, 74});   // 4 x kSpectrumSemitones: per span the
//                                                      // mean semitone spectrum, compressed
//  3. scoreSpectrumSpans(x.data(), 4, s, out);        // out: 4 x kChordStates, finished scores (ChordHMM.h's
//                                                      // scale and type prior); scoreSpectrumSpan(x, 4, k, s, out)
//                                                      // the plain form of span k, the same scores
//
// The model follows Humphrey & Bello 2012 ("Rethinking automatic chord recognition with convolutional neural
// networks"), convolution over a constant-Q spectrum, made small and pitch-equivariant: per beat (from one
// tracked beat to the next, as addBeatScores spans them) the mean magnitude of each semitone from A1 to C7
// (64), log(1 + kSpectrumGain x / max) / log(1 + kSpectrumGain); the beat's, the beat before's and the beat
// after's are three channels. kSpectrumFilters rectified filters of kSpectrumKernel semitones slide along pitch
// (zeros above C7) at 36 positions, three per pitch class; the chord of root r is scored from each filter's mean
// response at the three positions whose lowest semitone is r: per type a weighted sum plus a bias, N from each
// filter's mean and largest response over the twelve roots. The twelve roots share every weight, so a chord
// transposed is scored as the chord transposed. Fitted by eval/fit_conv.py (softmax over the 48 chords and N, the
// labelled frames of each beat, L-BFGS from a fixed random start), which writes BeatConvWeights.inc.
// Silent or empty frames are N as in the chroma networks' scores.
#pragma once

#include <vector>

#include "ChordHMM.h"
#include "LogFrequency.h"

namespace corviso {

constexpr int kSpectrumSemitones = 64;  // A1..C7
constexpr int kSpectrumLowestMidi = 33;

// A spectrogram's semitone magnitudes (the sum of each semitone's three bins) per frame in one byte each, as
// decibels in steps of 0.375 dB below the song's largest (255; 0 for 95.6 dB or more below it, taken as 0), so
// that the spectrogram itself can be let go before the beats are known: a 3-minute song's 7 MB become 0.6 MB
// (decoded to within 2.2 % of the magnitude, as the stored realtrain spectrograms the network was fitted on).
struct SemitoneCodes {
    int frames = 0;
    float ref = 0.0f;              // the largest semitone magnitude
    std::vector<unsigned char> v;  // frames * kSpectrumSemitones
};

// The codes of ls; empty (frames 0) when ls is not three bins per semitone from A1 to C7.
SemitoneCodes semitoneCodes(const LogSpectrogram& ls);

// Per span (starts: its first frames, ascending, the first 0; the last span runs to the end of the song) the
// compressed mean semitone spectrum, kSpectrumSemitones values. Empty for empty codes.
std::vector<float> beatSpectra(const SemitoneCodes& codes, const std::vector<int>& starts);

// The finished chord scores (kChordStates per span) of spans spans of beatSpectra's output x, each with the spans
// before and after it as context (the first and last repeated beyond the ends).
void scoreSpectrumSpans(const float* x, int spans, const ChordModelSettings& s, float* out);

// The plain form of scoreSpectrumSpans for span k alone (the reference the fast path is tested against).
void scoreSpectrumSpan(const float* x, int spans, int k, const ChordModelSettings& s, float* out);

// sc = (1 - w) x sc + w x the network's scores of each frame's beat, w = s.spectrumNetworkWeight (at most 1);
// silent frames (cg.energy at or below silenceThreshold) and frames without treble notes N. A weight at or
// below 0, no frames, no beat inside the song (after frame 0 and before the end: nothing but the song's mean
// to score), codes or scores that are not cg's (codes of a spectrogram of another pitch range are empty) leave
// sc as it is.
void addSpectrumScores(const SemitoneCodes& codes, const Chromagram& cg, const std::vector<int>& beatFrames,
                       const ChordModelSettings& s, ChordScores& sc);

}  // namespace corviso

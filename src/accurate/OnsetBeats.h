// Beats of a song from its log-frequency spectrogram, for the accurate mode's chord decoding and its bars:
// chords in songs change on beats, so a decoder that knows where the beats are can put its changes there.
//
// Use:
//  1. std::vector<float> bass, high;
//     std::vector<float> env = onsetEnvelope(ls, &bass);  // one value per spectrogram frame, >= 0; bass: the
//                                                        // same from the bins below A3 (bass onsets)
//     env = onsetEnvelope(ls, &bass, 57.0, &high, 81.0);   // high: from A5 up (cymbals, hi-hats)
//  2. double period = beatPeriod(env, ls.hopSeconds);    // 0.5 s for a song at 120 beats per minute
//  3. std::vector<int> beats = trackBeats(env, ls.hopSeconds, period);   // frame indices, increasing
//  4. or all three at once: std::vector<int> beats = trackBeats(ls);
//  5. double p = choosePeriod(env, ls.hopSeconds, change);   // 0.465 s where beatPeriod said 0.70 (a song at
//                                                            // 129 BPM read at 86): change is a chord-change
//                                                            // curve per frame (0..1), or empty
//     A song of sustained chords changing every 2 s, without drums: no pulse, but bars of 2 s: 0.5 s. The
//     same changing every 1.9 s, every second change louder (strongest repetition 3.8 s): 0.475 s. Held
//     chords whose only onsets are their changes count as no pulse even where noise between them repeats at
//     some beat-length lag (pulseShare there below TempoSettings::weakPulse, 0.12).
//  5a. double share = pulseShare(env, ls.hopSeconds, 0.5);   // 0.17 .. 0.92 for songs with a beat
//  6. std::vector<double> periods = localPeriods(env, ls.hopSeconds, p);   // per frame, seconds: follows a
//     std::vector<int> beats = trackBeats(env, ls.hopSeconds, periods);    // song from 0.5 s to 0.43 s
//  6a. beats = beatsOnChords(beats, env, sc.logEmission, kChordStates);    // even eighths at 131 BPM tracked
//                                                                          // on the off-beats: moved half a beat
//  7. where pulseShare(env, hop, p) < 0.12 (no pulse at the beat: held chords, an arpeggio of even notes):
//     int found = 0;
//     double fit = refinedPeriod(env, ls.hopSeconds, p, 4, &found);  // 0.5555 s where the peak at one period
//                                                                    // said 0.568 (found 3)
//     if (found == 0) fit = refinedPeriod(env, ls.hopSeconds, periodFromBar(env, change, ls.hopSeconds, p));
//                                                           // held chords at 98 BPM read at 0.574 s: 0.612 s
//     beats = trackBeats(env, ls.hopSeconds, fit, 1000.0);    // steady, its phase on whichever onsets are loudest
//     beats = gridOnChanges(beats, change, ls.hopSeconds, fit); // the steady grid whose points take the chord
//                                                             // changes (song of 108 BPM: beat F 0.30 -> 0.61)
//
// The onset envelope is the spectral flux of the log-compressed magnitudes (the positive part of each
// bin's rise from the frame before, summed over the bins), less its running mean over about a second.
// The beat period is the lag of the envelope's autocorrelation peak between 0.25 and 1.5 s, weighted by
// a log-normal preference around 0.5 s (120 beats per minute); the beats are the path through the frames
// that best balances strong onsets against steady spacing, found by dynamic programming (D. P. W. Ellis,
// "Beat tracking by dynamic programming", Journal of New Music Research 36(1), 2007).
// choosePeriod weighs that period's metrical relatives (x2, /2, x3/2, x2/3, x3, /3) by the autocorrelation
// at their own peak, a log-normal prior over pop tempi (TempoSettings: around 0.55 s, 109 BPM) and the share
// of the song's chord changes that fall on the beats each one gives: a period 3/2 too long puts two chord
// changes in three between beats. localPeriods follows tempo changes: the autocorrelation peak in windows of
// 8 s, a Viterbi path over lags within a factor of 1.4 of the song's period that pays for every change.
// Without a pulse, the bar is barPeriod's repetition of the onsets (else of the chord changes), or half of it
// where the half scores better on the same periodicity and tempo prior (a two-bar pattern is not a bar).
// Such a song's onsets fix neither the phase of the beats nor, at the peak of one period, the period closely
// enough for a grid over the whole song: refinedPeriod fits it by least squares through the autocorrelation
// peaks at 1 to 4 periods (a lag of k periods is k times as precise), and gridOnChanges lays the grid of that
// period (phases in half frames) where most chord changes (the chroma-change curve's peaks) fall within 70 ms
// of its points: in a song without accents the changes of its harmony are what marks the beat (the
// harmonic-rhythm cue of Goto & Muraoka, "Real-time beat tracking for drumless audio signals: chord change
// detection for musical decisions", Speech Communication 27, 1999). Songs with a pulse keep the tracked beats: there decoded changes lie 70-300 ms off.
// A period whose multiples show no peak at all is a lone peak of a weak pulse: periodFromBar takes the beat from
// the bar the onsets (else the chord changes) repeat at instead, divided by the whole number of periods nearest
// to it (the harmonic rhythm sets the bar, as in Goto & Muraoka). Where a pulse's onsets fall as strongly half
// way between the beats as on them (even eighths), the tracker's phase is a guess: beatsOnChords keeps the phase
// whose beats each hold one chord best, as a chord change between two beats makes both of them worse fits (the
// chords change on beats: M. Goto, "An audio-based real-time beat tracking system for music with or without
// drum-sounds", Journal of New Music Research 30(2), 2001).
//
// Contract: any spectrogram gives a result; no frames, a silent song or one whose onsets and chord changes
// repeat neither at a beat's nor at a bar's length give a period of 0 and no beats. Runs in O(frames * period / hop).
#pragma once

#include <vector>

#include "LogFrequency.h"

namespace corviso {

// lowBand, when given, receives the flux of the bins below lowBandMidi, highBand that of the bins from
// highBandMidi up (each rounded to blocks of eight bins), both less their running mean like the envelope.
std::vector<float> onsetEnvelope(const LogSpectrogram& ls, std::vector<float>* lowBand = nullptr,
                                 double lowBandMidi = 57.0, std::vector<float>* highBand = nullptr,
                                 double highBandMidi = 81.0);

struct TempoSettings {
    double preferred = 0.55;        // seconds per beat at the prior's peak
    double spread = 0.6;            // the prior's standard deviation in octaves
    double shortest = 0.25;         // the periods considered, seconds
    double longest = 1.5;
    double periodicityWeight = 1.0; // weight of log(autocorrelation share at the period)
    double changeWeight = 3.0;      // weight of the share of chord changes on the beats
    double changeThreshold = 0.15;  // chord-change curve values below this are no change
    double weakPulse = 0.12;        // a beat period whose pulseShare is below this is no pulse
    double steadyTightness = 1000.0; // trackBeats' tightness where there is no pulse (the period kept)
    double windowSeconds = 8.0;     // localPeriods: window length (windows overlap by three quarters)
    double localWeight = 4.0;       // localPeriods: weight of a window's autocorrelation share
    double changeCost = 12.0;       // localPeriods: cost of a change between windows per octave
    double multiples = 4.0;         // the accurate engine, no pulse: refinedPeriod's multiples (1: no fit)
    double gridReach = 0.07;        // gridOnChanges: a chord change this close (seconds) to a grid point is on it
    double gridGain = 1.2;          // gridOnChanges: the grid replaces the beats where it takes this many times
                                    // their chord changes (and at least two more)
    double evenOnsets = 0.8;        // beatsOnChords: half-beat onsets this strong against the beats' leave the
                                    // phase to the chords (0: never)
    double barTolerance = 0.1;      // weak pulse: the bar's repetition sets the period where it lies within this
                                    // share of a whole number of periods (0: never)
};

// The beat period in seconds, or 0 when the envelope is flat or shorter than two of the longest periods.
double beatPeriod(const std::vector<float>& envelope, double hopSeconds);

// Beat frames for a period (seconds); none for a period of 0 or an empty envelope.
// tightness weighs steady spacing against onset strength (Ellis's alpha; larger keeps the period closer).
std::vector<int> trackBeats(const std::vector<float>& envelope, double hopSeconds, double period,
                            double tightness = 100.0);

// The same with a period per frame (periods.size() == envelope.size(), all > 0; otherwise no beats).
std::vector<int> trackBeats(const std::vector<float>& envelope, double hopSeconds, const std::vector<double>& periods,
                            double tightness = 100.0);

std::vector<int> trackBeats(const LogSpectrogram& ls);

// The song's beat period among beatPeriod's metrical relatives (see above); 0 when beatPeriod gives 0.
// change: one value per envelope frame (0 = the chord stays, 1 = a complete change), or empty.
double choosePeriod(const std::vector<float>& envelope, double hopSeconds, const std::vector<float>& change,
                    const TempoSettings& s = TempoSettings());

// The period (seconds) of the strongest repetition of a curve (onsets, chord changes) between shortest and
// longest seconds, its autocorrelation less the mean refined between frames; 0 where it repeats less than 0.05
// of its power there, the peak lies on a bound, or the curve is shorter than three longest periods.
// choosePeriod takes a bar of four beats from it where the envelope has no pulse of a beat's length.
double barPeriod(const std::vector<float>& curve, double hopSeconds, double shortest, double longest);

// The largest envelope value within one frame of frame f (values outside the envelope and ones not finite
// count as 0): an onset read at a beat, which may lie a frame off it.
float envelopeNear(const std::vector<float>& envelope, int f);

// How much the envelope repeats itself one period (seconds) later: its autocorrelation at that lag less the
// mean, as a share of its power (-1..1). Songs with a beat: 0.17 to 0.92; held chords without drums, whose
// only onsets are their changes: 0.09 at the best lag between 0.25 and 1.5 s. 0 for a period of 0 or longer
// than half the envelope.
double pulseShare(const std::vector<float>& envelope, double hopSeconds, double period);

// The period (seconds) fitted by least squares through the envelope's autocorrelation peaks at 1 .. multiples
// periods (each sought near k times the fit so far, the first without a peak or past half the envelope ends
// the fit): 0.5555 s where the peak at one period, between frames of 0.02 s, said 0.568. The period itself
// when it is not > 0 or no multiple has a peak. found, when given, receives the number of multiples with a peak.
double refinedPeriod(const std::vector<float>& envelope, double hopSeconds, double period, int multiples = 4,
                     int* found = nullptr);

// For a song whose onsets do not repeat at the beat: the steady grid of the period (seconds, between frames)
// whose points take the most chord changes (peaks of the change curve, as choosePeriod's) within
// s.gridReach, over the span of the tracked beats; beats itself where the grid takes fewer than s.gridGain
// times as many changes as they do, or fewer than two more, or the arguments do not fit (under two beats,
// beats past the curve, a period or hop not > 0).
std::vector<int> gridOnChanges(const std::vector<int>& beats, const std::vector<float>& change, double hopSeconds,
                               double period, const TempoSettings& s = TempoSettings());

// For beats whose half-beats carry onsets about as strong as the beats themselves (an arpeggio of even eighths:
// the tracker holds either phase as well): the beats moved by half a beat where the chords fit the moved beats
// better. A beat's fit is the log-likelihood of its frames under the one chord state that explains them best
// (logEmission: frames x states, row-major, as the chord decoder scores them); the phases compare by the mean per
// frame. Onsets count as even where the envelope's largest value within a frame of the half-beats adds up to at
// least s.evenOnsets of that at the beats. beats itself when they are not even, the chords fit them as well or
// better, or the arguments do not fit (under three beats, beats past the envelope or the emissions, states < 1).
// E.g. a guitar arpeggio of even eighths at 131 BPM tracked on its off-beats (beat F 0): moved onto the beats
// (0.98).
std::vector<int> beatsOnChords(const std::vector<int>& beats, const std::vector<float>& envelope,
                               const std::vector<float>& logEmission, int states,
                               const TempoSettings& s = TempoSettings());

// The beat period (seconds) of a song without a pulse at it, from the bar its onsets (else its chord changes)
// repeat at (barPeriod between s.longest and 3 x s.longest): that bar divided by the whole number of periods
// nearest to it, where it lies within s.barTolerance of that number (at least 2); period itself otherwise. E.g.
// held chords at 98 BPM whose weak pulse put the beat at 0.574 s, their bar at 2.448 s: 0.612 s.
double periodFromBar(const std::vector<float>& envelope, const std::vector<float>& change, double hopSeconds,
                     double period, const TempoSettings& s = TempoSettings());

// The beat period at every frame (seconds): period, where the song keeps its tempo.
std::vector<double> localPeriods(const std::vector<float>& envelope, double hopSeconds, double period,
                                 const TempoSettings& s = TempoSettings());

}  // namespace corviso

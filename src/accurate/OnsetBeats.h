// Beats of a song from its log-frequency spectrogram, for the accurate mode's chord decoding: chords in
// songs change on beats, so a decoder that knows where the beats are can put its changes there.
//
// Use:
//  1. std::vector<float> env = onsetEnvelope(ls);        // one value per spectrogram frame, >= 0
//  2. double period = beatPeriod(env, ls.hopSeconds);    // 0.5 s for a song at 120 beats per minute
//  3. std::vector<int> beats = trackBeats(env, ls.hopSeconds, period);   // frame indices, increasing
//  4. or all three at once: std::vector<int> beats = trackBeats(ls);
//
// The onset envelope is the spectral flux of the log-compressed magnitudes (the positive part of each
// bin's rise from the frame before, summed over the bins), less its running mean over about a second.
// The beat period is the lag of the envelope's autocorrelation peak between 0.25 and 1.5 s, weighted by
// a log-normal preference around 0.5 s (120 beats per minute); the beats are the path through the frames
// that best balances strong onsets against steady spacing, found by dynamic programming (D. P. W. Ellis,
// "Beat tracking by dynamic programming", Journal of New Music Research 36(1), 2007).
//
// Contract: any spectrogram gives a result; no frames, a silent song or one without a periodic envelope
// give a period of 0 and no beats. Runs in O(frames * period / hop).
#pragma once

#include <vector>

#include "LogFrequency.h"

std::vector<float> onsetEnvelope(const LogSpectrogram& ls);

// The beat period in seconds, or 0 when the envelope is flat or shorter than two of the longest periods.
double beatPeriod(const std::vector<float>& envelope, double hopSeconds);

// Beat frames for a period (seconds); none for a period of 0 or an empty envelope.
// tightness weighs steady spacing against onset strength (Ellis's alpha; larger keeps the period closer).
std::vector<int> trackBeats(const std::vector<float>& envelope, double hopSeconds, double period,
                            double tightness = 100.0);

std::vector<int> trackBeats(const LogSpectrogram& ls);

#!/usr/bin/python3
"""Recurrence smoothing of a song's chord scores: the same passage heard again is the same evidence twice.

Use:
 1. import recurrence; E2 = recurrence.smooth(E, F, beats)
       E: frames x 49 log-scores (the members' weighted mean, 48 chords then N), F: the song's frames x 26
       (treble chroma 0..11, bass chroma 12..23, tonality, silent flag: realdev_eval --dump-frames), beats: the
       tracked beats' frame indices. Returns a new frames x 49 array (E itself when the song has fewer than
       three beats, fails the guard or no beat finds a recurrence); settings from the arguments, else from the
       environment (REP_*, below).
 2. fit_emission.py --cv with REP=1 (eval/fit_emission.py's MEMBERS path) smooths each song's mean before it is
    decoded: the leave-one-disc-out pilot.

Method (Cho & Bello 2011, "A feature smoothing method for chord recognition using recurrence plots"; Mauch,
Noland & Dixon 2009, "Using musical structure to enhance automatic chord transcription"): per beat (from one
tracked beat to the next; the frames before the first beat and from the last to the end are beats too) the mean
treble and bass chroma, each max-normalised and log-compressed (log(1 + 10 x) / log 11); the beat's context
vector stacks those of the REP_WINDOW beats on each side too (the first and last repeated beyond the ends),
mean-centred; the similarity of two beats is the cosine of their context vectors. A song whose median beat has
no beat more than REP_GAP beats away with a similarity of at least REP_GUARD (0.65) is left as it is: the guard
for songs without repeats (the rendered songs' medians 0.34..0.61, the real songs' 0.50..0.91). Otherwise each
beat takes its REP_K (3) most similar beats more than REP_GAP (16, twice REP_WINDOW: contexts that share no beat) beats away with a similarity >= REP_THRESHOLD
(0.7; none: the beat stays as it was). A frame at fraction u of its beat is matched with the frame at the same
fraction of each recurrence, and its scores become (own + REP_WEIGHT x sum of the recurrences') /
(1 + REP_WEIGHT x count), REP_WEIGHT 0.75; REP_WINDOW 8. Silent or empty frames keep their own scores (N, as
every member made them). Tried, not taken (eval/README.md): REP_MODE=beat (the beat's mean scores replaced
instead, each frame keeping its own deviation from its beat's mean), REP_LOCAL=0.8 (the two beats' own chroma
alike too: the cosine of their centred 24 values at least that), REP_RAMP=1 (each match weighed by
(similarity - REP_THRESHOLD) / (1 - REP_THRESHOLD)). The engine's smoothRecurrences (src/accurate/
RecurrenceSmoothing.h) computes the same (tests/recurrence_smoothing_test.cpp compares the two).
"""
import os

import numpy as np

GAIN = 10.0


def setting(name, default):
    return type(default)(os.environ.get(name, default))


def beat_bounds(n, beats):
    """The beats' spans: starts (first frame of each) and bounds (starts and n)."""
    starts = np.unique(np.concatenate([[0], np.asarray(beats, dtype=np.int64)]))
    starts = starts[(starts >= 0) & (starts < n)]
    return starts, np.concatenate([starts, [n]])


def context_vectors(F, bounds, window):
    """Per beat the mean-centred stacked log-compressed chroma (treble and bass) of it and WINDOW beats on each
    side: beats x 24 (2 WINDOW + 1)."""
    c = F[:, :24].astype(np.float64)
    cs = np.concatenate([np.zeros((1, 24)), np.cumsum(c, 0)])
    means = (cs[bounds[1:]] - cs[bounds[:-1]]) / (bounds[1:] - bounds[:-1])[:, None]
    blocks = []
    for part in (means[:, :12], means[:, 12:]):
        m = part.max(1, keepdims=True)
        blocks.append(np.log1p(GAIN * part / np.maximum(m, 1e-9)) / np.log1p(GAIN))
    b = np.concatenate(blocks, 1)
    B = len(b)
    idx = np.clip(np.arange(B)[:, None] + np.arange(-window, window + 1)[None, :], 0, B - 1)
    V = b[idx].reshape(B, -1)
    V = V - V.mean(1, keepdims=True)
    return V / np.maximum(np.linalg.norm(V, axis=1, keepdims=True), 1e-9)


def neighbours(S, k, gap, threshold):
    """Per beat the indices of its k most similar beats more than gap away with similarity >= threshold."""
    B = len(S)
    S = S.copy()
    i = np.arange(B)
    S[np.abs(i[:, None] - i[None, :]) <= gap] = -np.inf
    out = []
    for r in range(B):
        order = np.argsort(-S[r], kind='stable')[:k]
        out.append([int(j) for j in order if S[r, j] >= threshold])
    return out


def smooth(E, F, beats, k=None, gap=None, threshold=None, weight=None, window=None, mode=None, guard=None):
    k = setting('REP_K', 3) if k is None else k
    gap = setting('REP_GAP', 16) if gap is None else gap
    threshold = setting('REP_THRESHOLD', 0.7) if threshold is None else threshold
    weight = setting('REP_WEIGHT', 0.75) if weight is None else weight
    window = setting('REP_WINDOW', 8) if window is None else window
    mode = setting('REP_MODE', 'frame') if mode is None else mode
    guard = setting('REP_GUARD', 0.65) if guard is None else guard
    n = len(E)
    starts, bounds = beat_bounds(n, beats)
    if len(starts) < 3 or weight <= 0 or k <= 0:
        return E
    V = context_vectors(F, bounds, window)
    S = V @ V.T
    if guard > 0:  # the song's median best similarity at least this: songs without repeats stay as they are
        i = np.arange(len(S))
        best = np.where(np.abs(i[:, None] - i[None, :]) > gap, S, -np.inf).max(1)
        if not np.median(best) >= guard:
            return E
    local = setting('REP_LOCAL', -2.0)  # the beats themselves alike too: their own chroma's cosine at least this
    if local > -2.0:
        V0 = context_vectors(F, bounds, 0)
        S = np.where(V0 @ V0.T >= local, S, -np.inf)
    near = neighbours(S, k, gap, threshold)
    if setting('REP_RAMP', 0) == 1:  # each match weighed by how far its similarity lies above the threshold
        ramp = [[(S[i, j] - threshold) / (1 - threshold) for j in js] for i, js in enumerate(near)]
    else:
        ramp = [[1.0] * len(js) for js in near]
    if not any(near):
        return E
    E = np.asarray(E, dtype=np.float64)
    out = E.copy()
    lengths = bounds[1:] - bounds[:-1]
    cs = np.concatenate([np.zeros((1, E.shape[1])), np.cumsum(E, 0)])
    beat_mean = (cs[bounds[1:]] - cs[bounds[:-1]]) / lengths[:, None]
    for i, js in enumerate(near):
        if not js:
            continue
        a, b = bounds[i], bounds[i + 1]
        if mode == 'beat':
            m = (beat_mean[i] + weight * beat_mean[js].sum(0)) / (1 + weight * len(js))
            out[a:b] += (m - beat_mean[i])[None, :]
            continue
        u = (np.arange(b - a) + 0.5) / (b - a)
        total = E[a:b].copy()
        for j, r in zip(js, ramp[i]):
            g = bounds[j] + np.minimum(lengths[j] - 1, (u * lengths[j]).astype(np.int64))
            total += weight * r * E[g]
        out[a:b] = total / (1 + weight * sum(ramp[i]))
    quiet = (F[:, 25] > 0) | (F[:, :12].sum(1) <= 0)  # silent or empty frames keep their own scores (N)
    out[quiet] = E[quiet]
    return out

#!/usr/bin/python3
"""Fits the accurate engine's chord emission model and writes it as src/accurate/ChordModelWeights.inc.

Use:
 1. build/realdev_eval --dump-frames build/realtrain/songs /tmp/frames/realtrain      (and realdev)
    build/realdev_eval --dump-frames --wav build/eval/songs /tmp/frames/rend
 2. fit_emission.py --train /tmp/frames/realtrain ../shared/realtrain --test /tmp/frames/realdev
        ../shared/realdev --renders /tmp/frames/rend build/eval/songs/ref --write src/accurate/ChordModelWeights.inc
       fits on every STEP-th labelled frame of the --train real songs and the renders (the two weighted
       equally), writes the constants (the file the engine compiles in; the same data give the same file,
       byte for byte), then prints the decoded scores of every set: --train and --renders in sample, --test
       held out, --hard (rendered songs with Harte references, NAME.lab) never fitted
 3. ... --cv    leave one disc out over the --train and --test real songs together: the songs of each disc
       (name prefix before "_") are decoded with a model fitted without that disc (FIT_STEP=48 in the
       environment: every 48th frame, faster); prints the pooled scores over both sets and per set, and with
       --segments FILE writes every decoded segment (set, song, start, end, probability of the decoded chord in
       percent as the engine computes it, share of its time right by majmin) for calibrating the confidence
       (eval/calibrate_confidence.py); with --paths DIR each disc's decoded songs are kept in DIR, a run skips
       the discs found there (CV_ORDER=reverse: the discs in reverse order, so two runs can share the work);
       with --emissions DIR each song's emission scores are kept in DIR and a disc found there is not fitted
       again, so one fit serves many decodings: TRANSITION_WEIGHT=0,3 (the learned chord-transition prior
       raised to that power, 0 none), TRANSITION_SMOOTH=1 (added to its counts), KEY_WEIGHT=1 (decoded again
       with changes led also by the first decoding's key, as the engine's keyTransitionWeight; 0 none),
       KEY_LEARNED=1 (that key prior counted in the training references instead of the engine's table),
       KEY_BIGRAM=10 (the second decoding's transition prior counted in the degrees of each song's key,
       backed off to the relative one with the weight of that many changes; the engine's kKeyChordAfter),
       DURATION_POWER=1 (a self-transition per chord type from the references' mean lengths), STAYS=0.99
       (the self-transition), OFF_BEAT=1 (changes e^-1 times as likely off the beats, as the engine's
       offBeatChange: the beats of NAME.bars beside each NAME.frames, realdev_eval --dump-bars; BEATS_FROM=DIR
       takes the beats from DIR/FOLDER/NAME.bars instead, FOLDER the frames folder's name, e.g. a dump with
       bars.fastBeat=0 bars.slowBeat=1000 bars.dottedHalf=0 for the tracked beats the engine decodes with),
       ON_BEAT=0 (within BEAT_REACH=1 frames of a beat), OFF_BEAT_FIRST=1 (the first decoding's own, the
       second then takes OFF_BEAT: the engine's secondOffBeatChange), DOWNBEAT=1.5 (within DOWNBEAT_REACH=1
       frames of a downbeat of NAME.bars, second decoding only: the engine's downBeatChange, which marks the
       downbeat's frame alone, DOWNBEAT_REACH=0): comma-separated lists, every combination decoded and scored.
       In the engine (durationStates, durationBarPower, durationLengthPower, decodeScale): SEGD_COUNTS=9 splits each chord's state of the second decoding
       by the beats it has crossed (0 .. 8, the last 'or more'; an explicit duration in beats, after Chen, Shen,
       Chen & Chang 2012, "Chord recognition using duration-explicit hidden Markov models"): on a beat frame the
       change is scaled by the references' change rate at (beats crossed, place in the bar of NAME.bars), counted
       on the fold's training songs, to the power SEGD_BAR=2 (against the table's median; it replaces ON_BEAT
       and DOWNBEAT there), off the beats by the hazard of the references' chord lengths in beats to the power
       SEGD_DURATION=2; SEGD_SCALE=0.8 multiplies the emission scores before both decodings (0, 0, 0, 1: off);
       QUAL_PRIOR=0.35,0.4,0.4,0.375 (the prior weight per type, Maj, Min, Maj7, Min7, of the decoded scores
       instead of 0.4 for all: the engine's offlineTypePriorWeight) and QUAL_SEVENTH=0.23 (each decoded
       dominant-seventh segment whose mean score of the seventh less the major chord on its root is below it
       decoded as that major chord: the engine's seventhMargin); without them the decoding as before
 3b. ... --write-transitions src/accurate/ChordTransitionPrior.inc   the transition prior from the --train
       references (no fit; the same references give the same file), also the prior in the key's degrees
       (KEY_BIGRAM, default 10)
 3c. ... --write-durations src/accurate/ChordDurationPrior.inc   the second decoding's change scales by the
       beats crossed and the place in the bar (SEGD_COUNTS above, 9 counts, 5 places, at the powers 1) from the
       --train references on their beats (BEATS_FROM=DIR as in 3, the downbeats of the NAME.bars beside the frames;
       no fit; the same references and beats give the same file)
 4. HIDDEN=32 in the environment: more hidden units in each of the two networks (the model written has twice
    HIDDEN); FIT_ITER=300: fewer optimiser steps (default 500); RENDER_WEIGHT=2: the renders weigh twice the
    real songs in the fit (default 1: equally)
 5. BEAT_BLOCKS=1 with BEATS_FROM=DIR (the tracked beats, as in 3): also a third network, of the same form on
    twenty blocks: the eight of the frame and around it and those of the mean treble and bass chroma of the beat
    the frame lies in (from one beat to the next; the frames before the first beat and from the last to the end
    are beats too), of the beat before and of the beat after (the first and last beats repeated beyond the
    ends); --write writes it after the pair (kBeatWeights ... in the same file; without BEAT_BLOCKS the file
    is the pair's alone, as before). The engine's offline scores are 3/4 the pair's and 1/4 the third's
    (beatNetworkWeight 0.25, chosen leaving one disc out). With --cv each fold fits the third network alone
    (its emissions kept in --emissions DIR), and PAIR_EMISSIONS=DIR (the pair's leave-one-disc-out emissions
    of a run without BEAT_BLOCKS) decodes their mean, the pair weighed PAIR_WEIGHT=3 times the third; CV_DISCS=
    AHDN,MMT does those discs only (runs that share the folds). BEAT_BLOCKS=all: the third network on all
    sixteen blocks and the twelve of the beats (not taken). CONV_EMISSIONS=DIR (eval/fit_conv.py --cv's per-song
    scores of the spectrum network) adds them to the mean, weighed CONV_WEIGHT=0.5 against the pair's and the
    third's PAIR_WEIGHT + 1 (the engine's spectrumNetworkWeight 1/9); CONV_ADD=1 adds CONV_WEIGHT times them to
    the mean instead (not taken).
 6. REGISTER_FEATURES=notes REGISTER_FROM=DIR (DIR/FOLDER/NAME.allnotes beside each frames folder's name, the dumps
    of build/realdev_eval --dump-all: the 64 note saliences A1..C7 per frame, and NAME.logspec, the tuned log
    spectrum) with BEAT_BLOCKS=1: also a fourth network, the register network, of the same form on sixteen blocks:
    the note saliences summed per pitch class in four registers (below C3, C3..B3, C4..B4, C5 up) of the frame
    and their means over WINDOW frames (share and log level as the others); --write writes it after the third
    (kRegisterWeights ...; without REGISTER_FEATURES the file is as before). It is scored on every
    REGISTER_STRIDE=3 frames, the frames between on the line between, and weighed REGISTER_WEIGHT=4 against the
    pair's 3 and the third's 1 (the engine's registerNetworkWeight 4/8, chosen leaving one disc out together with
    the spectrum network's 0.625 in MEMBERS: its spectrumNetworkWeight 0.625 / 8.625; eval/README.md). With --cv
    each fold fits
    it alone (its emissions kept in --emissions DIR) and MEMBERS=DIR:3,DIR2:1 (the other members' leave-one-disc-
    out emissions, each with its weight) decodes the weighted mean. Tried, not taken (eval/README.md):
    REGISTER_FEATURES=spectrum (the log spectrum, each bin log(1 + 100 x / the frame's largest), folded to the four
    registers, harmonics kept), =both (the two, 32 blocks); REGISTER_CONTEXT=sides (the means of the 9 frames
    before and after too), =beats (the means of the frame's beat and of the beats before and after instead),
    =nearbeats.
 7. Diagnosis only (eval/diagnose_lodo.py reads the --paths these give; eval/README.md "Where majmin is lost"):
    with --cv, DIAG_KEY=reference (the key-led decoding in the key detectKey finds from the song's reference
    chords), =tonic (in the root and third of its reference chord of the most time), =0..23 (every song in that
    key: root k % 12, minor from 12 up), =again (the key found once more on the key-led chords, and the song decoded
    again in it when it moved); DIAG_TYPE_BIAS=0,0.01,0,0 (added per frame to each type's scores of the
    members' mean), DIAG_PRIOR=0.1 (that much more of the type prior taken out of it); DIAG_TREBLE=1 (the bass
    blocks all 0, as a fit of the pair: a member on the treble alone). Unset, everything is as before.
 8. REP=1 with --cv and MEMBERS: each song's weighted mean smoothed over the song's repetitions before it is
    decoded (eval/recurrence.py, its REP_* settings; the engine's smoothRecurrences), the beats those of
    BEATS_FROM.

The model scores 48 chords (Maj, Min, Maj7 = dominant seventh, Min7 on 12 roots) and N with a softmax. Per
frame the treble and bass chroma, their means over WINDOW frames around it and their means over the SIDE
frames before it and the SIDE after it give sixteen feature blocks of twelve (share of the chroma sum,
log(1 + 10 x / max) / log 11); a chord's score is its type's weights times the blocks turned to its root, plus
the type's bias, plus its type's output weights times rectified hidden units of the same turned blocks
(HIDDEN=0 in the environment: the plain logistic regression), so the twelve roots share all weights. Two such
models of HIDDEN units are fitted, one on the first eight blocks only (the frame and around it; the other
weights held at 0) and one on all sixteen, and merged into one of 2 x HIDDEN units: the mean of their
scores. N is scored from the tonality, the silent and empty flags and the means of the sixteen blocks. The hidden layer starts from a fixed random draw (SEED), so a fit repeats exactly. All roots
are scored at once as X @ expand(W) (expand turns the weights to every root). Decoding (as the engine does
it): emissionScale * (score - typePriorWeight * log(type share / 12)), silent or empty frames N, Viterbi with
one self-transition; with TRANSITION_WEIGHT a change enters each chord with the learned prior p(chord type
and root interval | type of the chord left) (transition_prior; the engine's chordTransitionPrior), with
KEY_WEIGHT again with the key's chord prior too (the engine's second decoding); with OFF_BEAT, ON_BEAT and
DOWNBEAT the change probability scaled per frame by the song's beats and downbeats (the engine's changeAt).
"""
import glob
import os
import sys
import warnings

import numpy as np
import mir_eval
from scipy.ndimage import uniform_filter1d
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score as render_score  # noqa: E402
import score_realdev  # noqa: E402
import recurrence  # noqa: E402

HOP = 221 / 11025
TYPES = ['maj', 'min', '7', 'min7']
NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
STEP, L2, GAIN, WINDOW = int(os.environ.get('FIT_STEP', 12)), 1e-3, 10.0, 9
HIDDEN, L2_HIDDEN, SEED = int(os.environ.get('HIDDEN', 16)), 1e-3, 0
ITERATIONS = int(os.environ.get('FIT_ITER', 500))
RENDER_WEIGHT = float(os.environ.get('RENDER_WEIGHT', 1.0))  # the renders' weight against the real songs' 1
BLOCKS, NEAR_BLOCKS, SIDE = 16, 8, 9  # feature blocks; those of the frame and around it; frames before / after
# The third network (BEAT_BLOCKS=1): the blocks of the frame and around it and twelve of the beats around it;
# BEAT_BLOCKS=all: all sixteen and the twelve (tried, not taken).
BEAT_NEAR = os.environ.get('BEAT_BLOCKS') != 'all'
BEAT_BLOCKS = (NEAR_BLOCKS if BEAT_NEAR else BLOCKS) + 12 if os.environ.get('BEAT_BLOCKS') in ('1', 'all') else 0
PAIR_WEIGHT = float(os.environ.get('PAIR_WEIGHT', 3))  # the pair's weight against the third network's 1
# The register network (REGISTER_FEATURES=notes, spectrum or both; REGISTER_FROM=DIR the dumps of realdev_eval
# --dump-all): the note saliences or the tuned log spectrum folded to pitch classes in four registers apart.
REGISTER = os.environ.get('REGISTER_FEATURES', '')
REGISTER_EDGES = (48, 60, 72)  # the registers: below C3, C3..B3, C4..B4, C5 up
# REGISTER_CONTEXT: near (the frame and its mean around it), sides (also the means before and after it, as the
# pair's second network), beats (the mean of the frame's beat, the beat before and the beat after alone),
# nearbeats (near and beats)
REGISTER_CONTEXT = os.environ.get('REGISTER_CONTEXT', 'near')
# frame: the frame's alone. REGISTER_SHARE=0: the log level blocks alone (not the shares).
REGISTER_SHARE = os.environ.get('REGISTER_SHARE', '1') != '0'
REGISTER_BLOCKS = ({'': 0, 'notes': 8, 'spectrum': 8, 'both': 16}[REGISTER] // (1 if REGISTER_SHARE else 2) *
                   {'frame': 1, 'near': 2, 'sides': 4, 'beats': 3, 'nearbeats': 5}[REGISTER_CONTEXT])
REGISTER_STRIDE = int(os.environ.get('REGISTER_STRIDE', 3))  # scored every that many frames, the line between
REGISTER_WEIGHT = float(os.environ.get('REGISTER_WEIGHT', 4))  # its weight in the mean (with MEMBERS in --cv)
SCALE, PRIOR, STAY = 0.2, 0.4, 0.99
# Oracles of the key-led decoding (diagnosis only): DIAG_KEY=reference, the key detectKey finds from the song's
# chroma and its reference chords; tonic, the root and third of its reference chord of the most time; 0..23, that
# key for every song (root k % 12, minor from 12 up: the best of the 24 per song is the best key's decoding);
# again, the key found again on the key-led decoding's chords and decoded once more in it if it moved (a try).
DIAG_KEY = os.environ.get('DIAG_KEY', '')
DIAG_TREBLE = os.environ.get('DIAG_TREBLE') == '1'  # the pair's form on the treble chroma alone
DIAG_PRIOR = float(os.environ.get('DIAG_PRIOR', 0))  # more of the type prior taken out of the cached scores
DIAG_TYPE_BIAS = np.array([float(x) for x in os.environ.get('DIAG_TYPE_BIAS', '0,0,0,0').split(',')])  # per type
ROLL = np.array([[(i + r) % 12 for i in range(12)] for r in range(12)])


def frame_classes(iv, labels, n):
    """Class per frame: type * 12 + root, 48 for N, -1 for chords outside the vocabulary."""
    t = np.arange(n) * HOP
    y = np.full(n, -1, dtype=np.int64)
    for (s, e), label in zip(iv, labels):
        m = (t >= s) & (t < e)
        if label == 'N':
            y[m] = 48
            continue
        try:
            root, bits, _ = mir_eval.chord.encode(label)
        except Exception:
            continue
        has = lambda i: bits[i] == 1  # noqa: E731
        if has(4) and has(7):
            q = 2 if has(10) and not has(11) else 0
        elif has(3) and has(7):
            q = 3 if has(10) else 1
        else:
            continue
        y[m] = q * 12 + root
    return y


def load(frames_dir, ref_dir, real):
    """Songs of a frames folder; references NAME.lab (Harte) when real or when there is one, else NAME.txt."""
    songs = []
    for p in sorted(glob.glob(os.path.join(frames_dir, '*.frames'))):
        name = os.path.basename(p)[:-7]
        F = np.fromfile(p, dtype=np.float32).reshape(-1, 26)
        lab_path = os.path.join(ref_dir, name + '.lab')
        if real or os.path.exists(lab_path):
            iv, lab = mir_eval.io.load_labeled_intervals(lab_path)
        else:
            rows = render_score.read_labels(os.path.join(ref_dir, name + '.txt'))
            iv, lab = render_score.intervals(rows, rows[-1][0])
        song = dict(name=name, F=F, y=frame_classes(iv, lab, len(F)), iv=iv, lab=lab, disc=name.split('_')[0],
                    folder=os.path.basename(os.path.normpath(frames_dir)))
        bars_path = os.path.join(frames_dir, name + '.bars')
        if os.path.exists(bars_path):  # the engine's beats and bars (realdev_eval --dump-bars)
            beats = [l.split() for l in open(bars_path) if l.startswith('beat ')]
            song['downbeats'] = np.array([int(round(float(b[1]) / HOP)) for b in beats if b[3] == '1'], dtype=np.int64)
            if os.environ.get('BEATS_FROM'):  # the beats from another dump (the same folder names below it)
                other = os.path.join(os.environ['BEATS_FROM'], os.path.basename(os.path.normpath(frames_dir)), name + '.bars')
                beats = [l.split() for l in open(other) if l.startswith('beat ')]
            song['beats'] = np.array([int(round(float(b[1]) / HOP)) for b in beats], dtype=np.int64)
        songs.append(song)
    return songs


def change_at(song, d, downbeats):
    """The per-frame change scale of decoding d (None without beats): -OFF_BEAT everywhere, ON_BEAT within a
    frame of a beat, DOWNBEAT within a frame of a downbeat when downbeats (the engine's changeAt)."""
    if not (d['on'] or d['off'] or (downbeats and d['down'])) or 'beats' not in song:
        return None
    n = len(song['F'])
    c = np.full(n, -d['off'])
    for value, frames, reach in ((d['on'], song['beats'], d['reach']),
                                 (d['down'], song['downbeats'] if downbeats else [], d['dreach'])):
        for f in frames:
            c[max(0, f - reach):min(n, f + reach + 1)] = value
    return c


def song_features(s):
    """The song's features, computed once and kept with the song (every fold of --cv uses them)."""
    if 'XH' not in s:
        s['XH'] = features(s['F'])
    return s['XH']


def side_means(c):
    """The mean of the SIDE frames before each frame and of the SIDE after it (the first and last frames
    repeated beyond the ends)."""
    n = len(c)
    padded = np.concatenate([np.repeat(c[:1], SIDE, 0), c, np.repeat(c[-1:], SIDE, 0)])
    cs = np.concatenate([np.zeros((1, c.shape[1])), np.cumsum(padded, 0)])
    i = np.arange(n) + SIDE
    return (cs[i] - cs[i - SIDE]) / SIDE, (cs[i + 1 + SIDE] - cs[i + 1]) / SIDE


def features(F):
    blocks = []
    chroma = (F[:, :12].astype(np.float64), F[:, 12:24].astype(np.float64))
    if DIAG_TREBLE:  # the treble alone: the bass blocks all 0 (a member the bass cannot pull)
        chroma = (chroma[0], np.zeros_like(chroma[1]))
    turned = list(chroma) + [uniform_filter1d(c, WINDOW, axis=0, mode='nearest') for c in chroma]
    sides = [side_means(c) for c in chroma]
    turned += [sides[0][0], sides[1][0], sides[0][1], sides[1][1]]  # treble, bass before; treble, bass after
    for c in turned:
        blocks.append(c / np.maximum(c.sum(1, keepdims=True), 1e-9))
        blocks.append(np.log1p(GAIN * c / np.maximum(c.max(1, keepdims=True), 1e-9)) / np.log1p(GAIN))
    X = np.concatenate(blocks, axis=1)
    return X, no_chord_inputs(F, X)


def no_chord_inputs(F, X):
    """The inputs of N's score: tonality, silent, empty, the mean of each feature block."""
    empty = (F[:, :12].sum(1, keepdims=True) <= 0).astype(np.float64)
    return np.concatenate([F[:, 24:26].astype(np.float64), empty, X.reshape(len(X), -1, 12).mean(2)], axis=1)


def beat_means(c, beats):
    """Per frame the mean chroma of the beat it lies in (from one beat to the next; the frames before the first
    beat and from the last one to the end are beats too), of the beat before it and of the beat after it (the
    song's first and last beats repeated beyond its ends)."""
    n = len(c)
    starts = np.unique(np.concatenate([[0], np.asarray(beats, dtype=np.int64)]))
    starts = starts[(starts >= 0) & (starts < n)]
    bounds = np.concatenate([starts, [n]])
    cs = np.concatenate([np.zeros((1, c.shape[1])), np.cumsum(c, 0)])
    means = (cs[bounds[1:]] - cs[bounds[:-1]]) / (bounds[1:] - bounds[:-1])[:, None]
    k = np.searchsorted(starts, np.arange(n), side='right') - 1
    last = len(starts) - 1
    return means[k], means[np.maximum(k - 1, 0)], means[np.minimum(k + 1, last)]


def beat_features(s):
    """The third network's features (BEAT_BLOCKS): the sixteen blocks, then those of the mean treble and bass
    chroma of the frame's beat, the beat before and the beat after (the song's tracked beats; share and log
    level as the others), kept with the song (in single precision, as the engine computes them)."""
    if 'XH3' not in s:
        F = s['F']
        X = s['XH'][0] if 'XH' in s else features(F)[0]
        X = X[:, :12 * NEAR_BLOCKS] if BEAT_NEAR else X
        chroma = (F[:, :12].astype(np.float64), F[:, 12:24].astype(np.float64))
        around = [beat_means(c, s['beats']) for c in chroma]
        blocks = [X]
        for c in (around[0][0], around[1][0], around[0][1], around[1][1], around[0][2], around[1][2]):
            blocks.append(c / np.maximum(c.sum(1, keepdims=True), 1e-9))
            blocks.append(np.log1p(GAIN * c / np.maximum(c.max(1, keepdims=True), 1e-9)) / np.log1p(GAIN))
        X3 = np.concatenate(blocks, axis=1).astype(np.float32)
        s['XH3'] = X3, no_chord_inputs(F, X3)
    return s['XH3']


def register_chroma(A, lowest, per_note):
    """Four chroma of the frames x (notes * per_note) array A, one per register (REGISTER_EDGES)."""
    n, notes = len(A), A.shape[1] // per_note
    A = A.reshape(n, notes, per_note).sum(2)
    midi = lowest + np.arange(notes)
    out = []
    for lo, hi in zip((0,) + REGISTER_EDGES, REGISTER_EDGES + (200,)):
        C = np.zeros((n, 12))
        for k in np.flatnonzero((midi >= lo) & (midi < hi)):
            C[:, midi[k] % 12] += A[:, k]
        out.append(C)
    return out


def register_features(s):
    """The register network's features: per register the frame's chroma and its mean over WINDOW frames (share
    and log level as the others), of the note saliences (notes), of the log spectrum (spectrum: each bin
    log(1 + 100 x / the frame's largest bin), the three bins of a semitone summed) or of both."""
    if 'XHR' not in s:
        F = s['F']
        base = os.path.join(os.environ['REGISTER_FROM'], s['folder'], s['name'])
        chroma = []
        if REGISTER in ('notes', 'both'):
            A = np.fromfile(base + '.allnotes', dtype=np.float32).reshape(len(F), -1).astype(np.float64)
            chroma += register_chroma(A, 33, 1)
        if REGISTER in ('spectrum', 'both'):
            L = np.fromfile(base + '.logspec', dtype=np.float32).reshape(len(F), -1).astype(np.float64)
            L = np.log1p(100 * L / np.maximum(L.max(1, keepdims=True), 1e-12))
            chroma += register_chroma(L, 33, 3)
        blocks, kinds = [], []
        if REGISTER_CONTEXT == 'frame':
            kinds += chroma
        if 'near' in REGISTER_CONTEXT or REGISTER_CONTEXT == 'sides':
            kinds += chroma + [uniform_filter1d(c, WINDOW, axis=0, mode='nearest') for c in chroma]
        if REGISTER_CONTEXT == 'sides':
            sides = [side_means(c) for c in chroma]
            kinds += [b for b, _ in sides] + [a for _, a in sides]
        if 'beats' in REGISTER_CONTEXT:
            around = [beat_means(c, s['beats']) for c in chroma]
            kinds += [a[0] for a in around] + [a[1] for a in around] + [a[2] for a in around]
        for c in kinds:
            if REGISTER_SHARE:
                blocks.append(c / np.maximum(c.sum(1, keepdims=True), 1e-9))
            blocks.append(np.log1p(GAIN * c / np.maximum(c.max(1, keepdims=True), 1e-9)) / np.log1p(GAIN))
        XR = np.concatenate(blocks, axis=1).astype(np.float32)
        s['XHR'] = XR, no_chord_inputs(F, XR)
    return s['XHR']


# expand(W)[k * 12 + j, m * 12 + r] = W[m, k * 12 + (j - r) % 12]: the weights of each root in one matrix, so
# that the scores of all roots are one product X @ expand(W).
TURN = np.array([[(j - r) % 12 for r in range(12)] for j in range(12)])


def expand(W):
    m, blocks = W.shape[0], W.shape[1] // 12
    return W.reshape(m, blocks, 12)[:, :, TURN].transpose(1, 2, 0, 3).reshape(12 * blocks, m * 12)


def fold(G, m):
    """The gradient of W from the gradient G of expand(W) (the transpose of expand)."""
    blocks = G.shape[0] // 12
    Gb = G.reshape(blocks, 12, m, 12)
    out = np.zeros((m, blocks, 12))
    for r in range(12):
        out += Gb[:, :, :, r][:, ROLL[r], :].transpose(2, 0, 1)
    return out.reshape(m, 12 * blocks)


# The parameters in one vector: chord weights, type biases, N weights and bias, then the hidden layer
# (input weights, biases, output weights per type).
def parts(hidden, blocks=BLOCKS):
    return [('W', (4, 12 * blocks)), ('b', (4,)), ('v', (blocks + 3,)), ('bN', (1,)),
            ('A', (hidden, 12 * blocks)), ('c', (hidden,)), ('V', (4, hidden))]


def unpack(p, blocks=BLOCKS):
    """The parts of a parameter vector of a model of that many feature blocks; the number of hidden units
    follows from its length (the merged model has twice HIDDEN)."""
    out, i, per_unit = {}, 0, 12 * blocks + 5
    fixed = sum(int(np.prod(shape)) for _, shape in parts(0, blocks))
    for name, shape in parts((len(p) - fixed) // per_unit, blocks):
        m = int(np.prod(shape))
        out[name] = p[i:i + m].reshape(shape)
        i += m
    return out


def scores(p, X, H, keep=None):
    """Scores n x 49 (chords type * 12 + root, then N); keep (a dict) receives the hidden activations."""
    d, n = unpack(p, X.shape[1] // 12), len(X)
    S = X @ expand(d['W']).astype(np.float32)
    hidden = len(d['c'])
    if hidden:
        Z = (X @ expand(d['A']).astype(np.float32)).reshape(n, hidden, 12) + d['c'].astype(np.float32)[None, :, None]
        Hh = np.maximum(Z, 0)
        # the hidden units' part of every chord score, V @ Hh per frame, as one product over all frames and roots
        Ht = np.ascontiguousarray(Hh.transpose(0, 2, 1)).reshape(n * 12, hidden)
        S = S + (Ht @ d['V'].T.astype(np.float32)).reshape(n, 12, 4).transpose(0, 2, 1).reshape(n, 48)
        if keep is not None:
            keep['Hh'], keep['Ht'] = Hh, Ht
    S = S.astype(np.float64) + np.repeat(d['b'], 12)[None, :]
    return np.concatenate([S, (H @ d['v'] + d['bN'][0])[:, None]], axis=1)


def fit(sets, weights=None):
    """Two models merged into one, the mean of their scores: one on the frame's and the surrounding blocks
    only (NEAR_BLOCKS, the others' weights held at 0), one on all BLOCKS. The mean is one model with their
    linear weights averaged and the hidden units of both (output weights halved)."""
    if not HIDDEN:
        return fit_one(sets, weights, BLOCKS)
    ps = [unpack(fit_one(sets, weights, blocks)) for blocks in (NEAR_BLOCKS, BLOCKS)]
    merged = {k: (ps[0][k] + ps[1][k]) / 2 for k in ('W', 'b', 'v', 'bN')}
    merged['A'] = np.concatenate([ps[0]['A'], ps[1]['A']])
    merged['c'] = np.concatenate([ps[0]['c'], ps[1]['c']])
    merged['V'] = np.concatenate([ps[0]['V'], ps[1]['V']], axis=1) / 2
    return np.concatenate([merged[k].ravel() for k, _ in parts(2 * HIDDEN)])


def fit_one(sets, weights, blocks, total=BLOCKS, own=None):
    """One model on the first `blocks` feature blocks of `total` (the weights on the others held at 0); total
    BEAT_BLOCKS: the third network's features (beat_features)."""
    PARTS = parts(HIDDEN, total)
    NP = sum(int(np.prod(shape)) for _, shape in PARTS)
    Xs, Hs, ys, ws = [], [], [], []
    for songs, weight in zip(sets, weights or [1.0] * len(sets)):
        n0 = len(ys)
        for s in songs:
            X, H = (register_features(s) if own == 'register' else song_features(s) if total == BLOCKS
                    else beat_features(s))
            idx = np.where(s['y'] >= 0)[0][::STEP]
            Xs.append(X[idx].astype(np.float32))
            Hs.append(H[idx])
            ys.append(s['y'][idx])
        count = sum(len(y) for y in ys[n0:])
        ws += [np.full(len(y), weight / count) for y in ys[n0:]]
    X, H, y, w = (np.concatenate(a) for a in (Xs, Hs, ys, ws))
    w /= w.sum()
    n, XT = len(y), np.ascontiguousarray(X.T)

    def objective(p):
        d, keep = unpack(p, total), {}
        S = scores(p, X, H, keep)
        S -= S.max(1, keepdims=True)
        P = np.exp(S)
        P /= P.sum(1, keepdims=True)
        loss = (-np.sum(w * np.log(P[np.arange(n), y] + 1e-12)) + L2 * np.sum(d['W'] ** 2) +
                L2_HIDDEN * (np.sum(d['A'] ** 2) + np.sum(d['V'] ** 2)))
        G = P
        G[np.arange(n), y] -= 1
        G *= w[:, None]
        G48 = G[:, :48].astype(np.float32)
        g = dict(W=fold(XT @ G48, 4) + 2 * L2 * d['W'], b=G48.reshape(n, 4, 12).sum((0, 2)), v=H.T @ G[:, 48],
                 bN=[G[:, 48].sum()], A=np.zeros(d['A'].shape), c=np.zeros(HIDDEN), V=np.zeros(d['V'].shape))
        if HIDDEN:
            Hh, Ht = keep['Hh'], keep['Ht']
            Gt = np.ascontiguousarray(G48.reshape(n, 4, 12).transpose(0, 2, 1)).reshape(n * 12, 4)
            g['V'] = (Gt.T @ Ht) + 2 * L2_HIDDEN * d['V']
            dZ = (Gt @ d['V'].astype(np.float32)).reshape(n, 12, HIDDEN).transpose(0, 2, 1) * (Hh > 0)
            g['A'] = fold(XT @ dZ.reshape(n, HIDDEN * 12), HIDDEN) + 2 * L2_HIDDEN * d['A']
            g['c'] = dZ.sum((0, 2))
        return loss, np.concatenate([np.asarray(g[k], dtype=np.float64).ravel() for k, _ in PARTS])

    p0, free = np.zeros(NP), np.ones(NP)
    d, f = unpack(p0, total), unpack(free, total)
    if HIDDEN:  # a fixed random start, so that a fit can be repeated
        rng = np.random.default_rng(SEED)
        d['A'][:, :12 * blocks] = rng.normal(0, 0.3, (HIDDEN, 12 * blocks))
        d['V'][:] = rng.normal(0, 0.1, d['V'].shape)
    for name in ('W', 'A'):
        f[name][:, 12 * blocks:] = 0
    f['v'][3 + blocks:] = 0
    bounds = [(None, None) if x else (0.0, 0.0) for x in free] if blocks < total else None
    return minimize(objective, p0, jac=True, method='L-BFGS-B', bounds=bounds, options=dict(maxiter=ITERATIONS)).x


def type_share(songs):
    y = np.concatenate([s['y'] for s in songs])
    q = np.bincount(y[y >= 0] // 12, minlength=5) + 1.0
    return q / q.sum()


def viterbi(E, stay, move=None, change_at=None):
    """Most likely path. stay: the self-transition (a number, or one per state); move: log p(next | previous,
    change) as a K x K matrix (rows the previous state, the diagonal unused), or None for equal ones;
    change_at: None, or one number per frame scaling the change probability into that frame by its exp (capped
    at 0.5), as the engine's changeAt (a single self-transition only)."""
    T, K = E.shape
    stay = np.broadcast_to(np.asarray(stay, dtype=np.float64), (K,))
    log_stay = np.log(stay)
    shift = np.zeros(T)  # the log of the change probability's scale per frame
    stay_at = np.tile(log_stay, (T, 1))
    if change_at is not None:
        q = np.minimum(0.5, (1 - stay[0]) * np.exp(np.asarray(change_at, dtype=np.float64)))
        stay_at = np.repeat(np.log(1 - q)[:, None], K, 1)
        shift = np.log(q / (1 - stay[0]))
    back = np.zeros((T, K), dtype=np.int16)
    d = E[0].copy()
    if move is None:
        log_move = np.log((1 - stay) / (K - 1))
        for t in range(1, T):
            b = np.argmax(d)
            keep = d + stay_at[t] >= d[b] + log_move[b] + shift[t]
            back[t] = np.where(keep, np.arange(K), b)
            d = np.where(keep, d + stay_at[t], d[b] + log_move[b] + shift[t]) + E[t]
            d -= d.max()
    else:
        M = move + np.log(1 - stay)[:, None]
        np.fill_diagonal(M, -np.inf)
        cols = np.arange(K)
        for t in range(1, T):
            cand = d[:, None] + M
            b = np.argmax(cand, axis=0)
            mv = cand[b, cols] + shift[t]
            keep = d + stay_at[t] >= mv
            back[t] = np.where(keep, cols, b)
            d = np.where(keep, d + stay_at[t], mv) + E[t]
            d -= d.max()
    path = np.empty(T, dtype=np.int64)
    s = int(np.argmax(d))
    for t in range(T - 1, -1, -1):
        path[t] = s
        s = back[t, s]
    return path


def label_class(label):
    """Class of one Harte label: type * 12 + root, 48 for N, -1 outside the vocabulary."""
    if label == 'N':
        return 48
    try:
        root, bits, _ = mir_eval.chord.encode(label)
    except Exception:
        return -1
    if bits[4] == 1 and bits[7] == 1:
        q = 2 if bits[10] == 1 and bits[11] != 1 else 0
    elif bits[3] == 1 and bits[7] == 1:
        q = 3 if bits[10] == 1 else 1
    else:
        return -1
    return q * 12 + root


def relative(a, b):
    """Chord b as seen from chord a: type * 12 + root interval above a's root, 48 for N; from N, b itself."""
    if a == 48 or b == 48:
        return b
    return (b // 12) * 12 + (b % 12 - a % 12) % 12


def transition_counts(songs):
    """Counts of the chord after each chord in the references, C[type of the chord before (4 = N),
    relative(before, after)]; chords outside the vocabulary are left out and repeats merged."""
    C = np.zeros((5, 49))
    for s in songs:
        seq = [c for c in (label_class(l) for l in s['lab']) if c >= 0]
        seq = [c for i, c in enumerate(seq) if i == 0 or c != seq[i - 1]]
        for a, b in zip(seq, seq[1:]):
            C[4 if a == 48 else a // 12, relative(a, b)] += 1
    return C


def transition_prior(C, smooth, weight):
    """log p(next | previous, change) for all 49 x 49 pairs from the counts: add-smooth counts, the chords
    after N pooled over their roots, raised to weight and normalised again (the diagonal -inf)."""
    P = C + smooth
    P[4, :48] = np.repeat(C[4, :48].reshape(4, 12).sum(1) / 12, 12) + smooth
    for t in range(4):
        P[t, t * 12] = 0
    P[4, 48] = 0
    L = weight * np.log(np.maximum(P / P.sum(1, keepdims=True), 1e-300))
    M = np.empty((49, 49))
    for a in range(49):
        M[a] = [L[4 if a == 48 else a // 12, relative(a, b)] for b in range(49)]
        M[a, a] = -np.inf
        M[a] -= np.log(np.sum(np.exp(M[a][np.isfinite(M[a])])))
    return M


# The engine's key-led changes (AccurateRecogniser.cpp): chord weights of a key on root 0, and the key from
# the chroma profile and the first decoding's chords.
MAJOR_KEY_CHORDS = [(0, 0, 25), (0, 2, 2), (2, 1, 8), (2, 3, 5), (4, 1, 5), (4, 3, 3), (5, 0, 12), (7, 0, 12),
                    (7, 2, 12), (9, 1, 8), (9, 3, 4), (2, 2, 2), (10, 0, 2), (4, 2, 2)]
MINOR_KEY_CHORDS = [(0, 1, 25), (0, 3, 5), (5, 1, 8), (5, 3, 4), (7, 0, 10), (7, 2, 12), (8, 0, 8), (3, 0, 8),
                    (10, 0, 7), (10, 2, 2), (7, 1, 3), (2, 1, 2)]
MAJOR_PROFILE = np.array([6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88])
MINOR_PROFILE = np.array([6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17])


def key_chord_log_prior(minor):
    w = np.full(48, 0.3)
    for degree, q, weight in (MINOR_KEY_CHORDS if minor else MAJOR_KEY_CHORDS):
        w[q * 12 + degree] = weight
    return np.log(w / w.sum())


def key_of(F, path, chord_weight=5.0):
    """The key (root, minor) as the engine's detectKey finds it."""
    loud = F[:, 25] <= 0
    t, b = F[loud, :12].astype(np.float64), F[loud, 12:24].astype(np.float64)
    ts, bs = t.sum(1, keepdims=True), b.sum(1, keepdims=True)
    chroma = (np.where(ts > 0, t / np.maximum(ts, 1e-300), 0) + np.where(bs > 0, b / np.maximum(bs, 1e-300), 0)).sum(0)
    chord_time = np.bincount(path[loud][path[loud] < 48], minlength=48).astype(np.float64)
    best, key = -np.inf, (-1, False)
    for minor in (False, True):
        prior = key_chord_log_prior(minor)
        for r in range(12):
            a = chroma[(r + np.arange(12)) % 12]
            score = np.corrcoef(a, MINOR_PROFILE if minor else MAJOR_PROFILE)[0, 1] if a.std() > 0 else 0.0
            if chord_time.sum() > 0:
                rel = (np.arange(48) // 12) * 12 + (np.arange(48) % 12 - r) % 12
                score += chord_weight * np.sum(chord_time * prior[rel]) / chord_time.sum()
            if score > best:
                best, key = score, (r, minor)
    return key


def key_change_prior(root, minor, weight=1.0):
    """log p(chord | key) for a change, as the engine's keyChangePrior (N at 0.05)."""
    prior = key_chord_log_prior(minor)
    lp = np.empty(49)
    for c in range(48):
        lp[(c // 12) * 12 + (c % 12 + root) % 12] = weight * prior[c]
    lp[48] = weight * np.log(0.05)
    return lp - np.log(np.sum(np.exp(lp)))


def duration_stays(songs, power):
    """Self-transition per state: 1 - (1 - STAY) x (mean segment length of all / of its type) ^ power, the
    mean lengths from the references (0: STAY for every state)."""
    lengths = [[] for _ in range(5)]
    for s in songs:
        for (a, b), l in zip(s['iv'], s['lab']):
            c = label_class(l)
            if c >= 0:
                lengths[4 if c == 48 else c // 12].append(b - a)
    mean_all = np.mean(np.concatenate([np.array(x) for x in lengths]))
    per = np.array([(mean_all / np.mean(x)) ** power if x else 1.0 for x in lengths])
    return 1 - (1 - STAY) * np.concatenate([np.repeat(per[:4], 12), per[4:]])


def decodings():
    """The decodings --cv compares: every combination of TRANSITION_WEIGHT (0: no learned prior),
    TRANSITION_SMOOTH, KEY_WEIGHT (0: no key-led second decoding) and DURATION_POWER in the environment
    (comma-separated lists; defaults 0, 1, 0, 0: the plain decoder)."""
    values = lambda name, default: [float(v) for v in os.environ.get(name, default).split(',')]  # noqa: E731
    return [dict(tw=tw, smooth=sm, kw=kw, dp=dp, stay=st, kl=kl, kb=kb, on=on, off=off, down=down, reach=int(reach), off1=off1, dreach=int(dreach),
                 sk=int(sk), sb=sb, sd=sd, ss=ss)
            for tw in values('TRANSITION_WEIGHT', '0')
            for sm in values('TRANSITION_SMOOTH', '1') for kw in values('KEY_WEIGHT', '0')
            for dp in values('DURATION_POWER', '0') for st in values('STAYS', str(STAY))
            for kl in values('KEY_LEARNED', '0') for kb in values('KEY_BIGRAM', '0')
            for on in values('ON_BEAT', '0') for off in values('OFF_BEAT', '0') for down in values('DOWNBEAT', '0')
            for reach in values('BEAT_REACH', '1') for off1 in values('OFF_BEAT_FIRST', '-1')
            for dreach in values('DOWNBEAT_REACH', '1')
            for sk in values('SEGD_COUNTS', '0') for sb in values('SEGD_BAR', '0')
            for sd in values('SEGD_DURATION', '0') for ss in values('SEGD_SCALE', '1')
            if not (tw == 0 and sm != values('TRANSITION_SMOOTH', '1')[0])]


def key_counts(songs):
    """Counts of the chords changed into, relative to the song's key (the key as key_of finds it from the
    song's frames and its reference chords), per mode: K[minor, type * 12 + degree or 48]."""
    K = np.zeros((2, 49))
    for s in songs:
        y = np.where(s['y'] >= 0, s['y'], 48)
        root, minor = key_of(s['F'], y)
        seq = [c for c in (label_class(l) for l in s['lab']) if c >= 0]
        seq = [c for i, c in enumerate(seq) if i == 0 or c != seq[i - 1]]
        for c in seq:
            K[int(minor), 48 if c == 48 else (c // 12) * 12 + (c % 12 - root) % 12] += 1
    return K


def key_bigram_counts(songs):
    """Counts of the chord after each chord, both as degrees of the song's key (type * 12 + root above the
    key's root, or 48; the key as key_counts finds it), per mode: B[minor, before, after]."""
    B = np.zeros((2, 49, 49))
    for s in songs:
        y = np.where(s['y'] >= 0, s['y'], 48)
        root, minor = key_of(s['F'], y)
        degree = lambda c: 48 if c == 48 else (c // 12) * 12 + (c % 12 - root) % 12  # noqa: E731
        seq = [c for c in (label_class(l) for l in s['lab']) if c >= 0]
        seq = [c for i, c in enumerate(seq) if i == 0 or c != seq[i - 1]]
        for a, b in zip(seq, seq[1:]):
            B[int(minor), degree(a), degree(b)] += 1
    return B


def key_bigram_prior(B, rel, root, minor, beta):
    """log p(next | chord left, key): the key's counts of degree pairs backed off to the relative prior rel
    (weight beta in counts), turned to the song's key."""
    P0 = np.exp(rel)  # rel on root 0 is the same prior seen in the key of C
    P = (B[int(minor)] + beta * P0) / (B[int(minor)].sum(1, keepdims=True) + beta)
    # Changes from and into N as in the relative prior (a song's last chord, mostly its tonic, would
    # otherwise be drawn in before every N).
    P[:48, :48] *= ((1 - P0[:48, 48]) / np.maximum(1 - P[:48, 48], 1e-300))[:, None]
    P[:48, 48] = P0[:48, 48]
    P[48] = P0[48]
    L = np.log(np.maximum(P, 1e-300))
    np.fill_diagonal(L, -np.inf)
    turn = np.array([48 if c == 48 else (c // 12) * 12 + (c % 12 - root) % 12 for c in range(49)])
    return L[np.ix_(turn, turn)]


def learned_key_prior(K, root, minor, weight, smooth=1.0):
    P = K[int(minor)] + smooth
    lp = np.empty(49)
    L = weight * np.log(P / P.sum())
    for c in range(48):
        lp[(c // 12) * 12 + (c % 12 + root) % 12] = L[c]
    lp[48] = L[48]
    return lp - np.log(np.sum(np.exp(lp)))


def beat_frames(song):
    """True on the frames of the song's beats."""
    m = np.zeros(len(song['F']), dtype=bool)
    b = song['beats']
    m[b[(b >= 0) & (b < len(m))]] = True
    return m


def bar_places(song, places):
    """Per frame the place in the bar of the beat on it (0 the downbeat, 1, 2, 3; places - 1 for a later place or
    a beat before the first downbeat); frames off the beats places - 1 too (unused)."""
    n = len(song['F'])
    at = np.full(n, places - 1)
    b, down = np.sort(song['beats']), np.sort(song['downbeats'])
    for f in b:
        k = np.searchsorted(down, f + 1) - 1
        if k >= 0 and 0 <= f < n:
            at[f] = min(places - 1, int(np.sum((b >= down[k] - 1) & (b < f - 1))))
    return at


def crossed_counts(songs, counts, places=5):
    """From the references: on each beat frame of the songs, how many beats the chord sounding has crossed since
    it began (the beat frames in [its start, the frame before], capped at counts - 1) and its place in the bar,
    N[c, place], and how many of them have a reference change within 2 frames, C[c, place]; and the reference
    chords' lengths in beat frames (whole chords inside a song, capped at counts - 1), L[c]."""
    N, C, L = np.zeros((counts, places)), np.zeros((counts, places)), np.zeros(counts)
    for s in songs:
        if 'beats' not in s:
            continue
        y, bm, at = s['y'], beat_frames(s), bar_places(s, places)
        n = len(y)
        change = np.zeros(n, dtype=bool)
        change[np.flatnonzero(np.diff(y)) + 1] = True
        near = np.convolve(change, np.ones(5), 'same') > 0
        starts, cum = np.flatnonzero(change), np.concatenate([[0], np.cumsum(bm)])
        for f in np.flatnonzero(bm):
            if 3 <= f <= n - 3:
                k = np.searchsorted(starts, f - 3, side='right') - 1
                c = min(counts - 1, cum[f] - cum[starts[k] if k >= 0 else 0])
                N[c, at[f]] += 1
                C[c, at[f]] += near[f]
        ends = np.concatenate([starts[1:], [n]])
        for a, b in zip(starts[:-1], ends[:-1]):
            L[min(counts - 1, cum[b] - cum[a])] += 1
    return N, C, L


def crossed_scales(N, C, L, bar_power, duration_power):
    """The change scales by beats crossed: on the beat frames bar_power x log(change rate at (c, place) / the
    table's median), the rate backed off to that of c alone with the weight of 4 beats; off the beats
    duration_power x log(hazard of a chord length of c beats x the mean length) (the last count's hazard 0.25)."""
    rate_c = (C.sum(1) + 1) / (N.sum(1) + 2)
    H = (C + 4 * rate_c[:, None]) / (N + 4)
    on = bar_power * (np.log(H) - np.log(np.median(H)))
    P = (L + 1) / (L + 1).sum()
    hazard = P / np.cumsum(P[::-1])[::-1]
    hazard[-1] = 0.25
    off = duration_power * np.log(np.maximum(hazard * np.sum(P * np.arange(len(P))), 1e-6))
    return on, off


def viterbi_crossed(E, stay, move, change_at, beats, at, on, off):
    """viterbi with each chord's state split by the beats it has crossed (0 .. K-1, the last 'or more'): a change
    into frame t leaves (chord, c) with the change probability scaled by exp(on[c, place of t]) on a beat frame,
    by exp(change_at[t] + off[c]) elsewhere (capped at 0.5), and enters (chord', 0); c counts up on the frame
    after each beat frame. move: log p(next | previous, change) as viterbi's."""
    T, K = E.shape
    counts = on.shape[0]
    M = move.copy()
    np.fill_diagonal(M, -np.inf)
    back = np.zeros((T, counts, K), dtype=np.int32)
    d = np.full((counts, K), -np.inf)
    d[1 if beats[0] and counts > 1 else 0] = E[0]
    cols, index = np.arange(K), np.arange(counts * K).reshape(counts, K)
    for t in range(1, T):
        q = np.minimum(0.5, (1 - stay) * np.exp(on[:, at[t]] if beats[t] else change_at[t] + off))[:, None]
        leave = d + np.log(q)
        from_c = np.argmax(leave, axis=0)
        cand = leave[from_c, cols][:, None] + M
        from_k = np.argmax(cand, axis=0)
        moved = cand[from_k, cols]
        kept = d + np.log1p(-q)
        if beats[t - 1]:
            nd, nb = np.full((counts, K), -np.inf), np.zeros((counts, K), dtype=np.int32)
            nd[1:], nb[1:] = kept[:-1], index[:-1]
            last = kept[-1] > nd[-1]
            nd[-1], nb[-1] = np.where(last, kept[-1], nd[-1]), np.where(last, index[-1], nb[-1])
        else:
            nd, nb = kept, index.copy()
        take = moved > nd[0]
        nd[0], nb[0] = np.where(take, moved, nd[0]), np.where(take, from_c[from_k] * K + from_k, nb[0])
        d = nd + E[t][None, :]
        d -= d.max()
        back[t] = nb
    path = np.empty(T, dtype=np.int64)
    s = int(np.argmax(d))
    for t in range(T - 1, -1, -1):
        path[t] = s % K
        s = back[t].ravel()[s]
    return path


def decode(E, song, train, d, cache):
    """Decodes one song with decoding d, its learned parts estimated from the train songs (cache: a dict
    kept per fold)."""
    key = ('counts',)
    if key not in cache:
        cache[key] = transition_counts(train)
    stays = d['stay']
    if d['dp']:
        if ('dur', d['dp']) not in cache:
            cache[('dur', d['dp'])] = duration_stays(train, d['dp'])
        stays = cache[('dur', d['dp'])]
    rel = None
    if d['tw']:
        if ('rel', d['tw'], d['smooth']) not in cache:
            cache[('rel', d['tw'], d['smooth'])] = transition_prior(cache[key], d['smooth'], d['tw'])
        rel = cache[('rel', d['tw'], d['smooth'])]
    F = song['F']
    E = E * d['ss'] if d['ss'] != 1 else E
    first = dict(d, off=d['off1']) if d['off1'] >= 0 else d  # the first decoding's own OFF_BEAT_FIRST
    path = viterbi(E, stays, rel, change_at(song, first, False))
    if d['kw'] or d['kb']:
        root, minor = key_of(F, np.where(song['y'] >= 0, song['y'], 48) if DIAG_KEY == 'reference' else path)
        if DIAG_KEY == 'tonic':  # the root and third of the reference chord of the most time
            y = song['y'][(song['y'] >= 0) & (song['y'] < 48)]
            c = int(np.argmax(np.bincount((y // 12 % 2) * 12 + y % 12, minlength=24)))
            root, minor = c % 12, c >= 12
        elif DIAG_KEY.isdigit():  # one key for every song: root DIAG_KEY % 12, minor from 12 up
            root, minor = int(DIAG_KEY) % 12, int(DIAG_KEY) >= 12
        if d['kb']:
            if ('bigram',) not in cache:
                cache[('bigram',)] = key_bigram_counts(train)
            base = transition_prior(cache[key], d['smooth'], 1.0)
            def keyed(root, minor):
                M = d['tw'] * key_bigram_prior(cache[('bigram',)], base, root, minor, d['kb'])
                M = M + key_change_prior(root, minor, d['kw'])[None, :] if d['kw'] > 0 else M
                np.fill_diagonal(M, -np.inf)
                M -= np.log(np.sum(np.exp(M), axis=1, keepdims=True))
                if d['sk'] and 'beats' in song:  # the second decoding's states count the beats crossed
                    if ('crossed', d['sk']) not in cache:
                        cache[('crossed', d['sk'])] = crossed_counts(train, d['sk'])
                    on, off = crossed_scales(*cache[('crossed', d['sk'])], d['sb'], d['sd'])
                    return viterbi_crossed(E, d['stay'], M, change_at(song, d, True), beat_frames(song),
                                           bar_places(song, on.shape[1]), on, off)
                return viterbi(E, stays, M, change_at(song, d, True))
            path = keyed(root, minor)
            if DIAG_KEY == 'again':  # the key found again on the key-led chords, and decoded once more if it moved
                again = key_of(F, path)
                if again != (root, minor):
                    path = keyed(*again)
            return weak_sevenths_to_major(path, E)
        if d['kl']:
            if ('keys',) not in cache:
                cache[('keys',)] = key_counts(train)
            lp = learned_key_prior(cache[('keys',)], root, minor, d['kw'])
        else:
            lp = key_change_prior(root, minor, d['kw'])
        M = np.tile(lp, (49, 1)) if rel is None else rel + lp[None, :]
        np.fill_diagonal(M, -np.inf)
        M -= np.log(np.sum(np.exp(M), axis=1, keepdims=True))
        path = viterbi(E, stays, M, change_at(song, d, True))
    return weak_sevenths_to_major(path, E)


def weak_sevenths_to_major(path, E):
    """With QUAL_SEVENTH=m: each decoded dominant-seventh segment whose mean score over its frames (E) of
    the seventh less that of the major chord on its root is below m is decoded as that major chord
    (the engine's seventhMargin); without it the path as it is."""
    if not os.environ.get('QUAL_SEVENTH'):
        return path
    margin, path = float(os.environ['QUAL_SEVENTH']), path.copy()
    for a, b in zip(*segments_of(path)):
        c = path[a]
        if 24 <= c < 36 and np.mean(E[a:b, c] - E[a:b, c - 24]) < margin:
            path[a:b] = c - 24
    return path


def segments_of(path):
    change = np.flatnonzero(np.diff(path)) + 1
    return np.concatenate([[0], change]), np.concatenate([change, [len(path)]])


def labels_of(path):
    starts, ends = segments_of(path)
    iv = np.array([[max(0.0, (a - 0.5) * HOP), (b - 0.5) * HOP] for a, b in zip(starts, ends)])
    lab = ['N' if path[a] == 48 else NAMES[path[a] % 12] + ':' + TYPES[path[a] // 12] for a in starts]
    return iv, lab


def evaluate(songs, paths):
    total = {m: [0.0, 0.0] for m in score_realdev.METRICS + ('nshare',)}
    seg = seconds = 0.0
    for s, path in zip(songs, paths):
        iv, lab = labels_of(path)
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            r = score_realdev.score(s['iv'], s['lab'], iv, lab)
        length = float(s['iv'].max() - s['iv'].min())
        for m in total:
            total[m][0] += r[m][0]
            total[m][1] += r[m][1]
        seg += r['seg'] * length
        seconds += length
    return ('root %.3f majmin %.3f sevenths %.3f seg %.3f N %.3f' %
            tuple([total[m][0] / total[m][1] for m in score_realdev.METRICS] +
                  [seg / seconds, total['nshare'][0] / total['nshare'][1]]))


def segment_rows(set_name, s, E, path):
    """Per decoded segment: the engine's probability of its chord (equal priors, one observation per 0.2 s)
    and the share of its time (within the reference span) that majmin counts right."""
    per_obs = max(1.0, 0.2 / HOP)
    iv, lab = labels_of(path)
    starts, ends = segments_of(path)
    rows = []
    lo, hi = float(s['iv'].min()), float(s['iv'].max())
    for (a, b), (t0, t1), label in zip(zip(starts, ends), iv, lab):
        total = E[a:b].sum(0) / per_obs
        p = np.exp(total - total.max())
        prob = 100.0 * p[path[a]] / p.sum()
        t0, t1 = max(t0, lo), min(t1, hi)
        if t1 - t0 <= 1e-3:
            continue
        r_iv, r_lab = mir_eval.util.adjust_intervals(s['iv'], s['lab'], t0, t1, 'N', 'N')
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            comp = mir_eval.chord.majmin(r_lab, [label] * len(r_lab))
        d = r_iv[:, 1] - r_iv[:, 0]
        ok = (comp >= 0) & (d > 0)
        if d[ok].sum() <= 0:
            continue
        rows.append('%s\t%s\t%.3f\t%.3f\t%.4f\t%.4f' % (set_name, s['name'], t0, t1, prob,
                                                          float(np.sum(comp[ok] * d[ok]) / d[ok].sum())))
    return rows


def type_offsets(share):
    """The change of the emission scores (49) when each chord type's prior weight is QUAL_PRIOR's (Maj, Min,
    Maj7, Min7; comma-separated) instead of PRIOR: SCALE x (PRIOR - weight) x log(type share / 12)."""
    w = np.array([float(v) for v in os.environ.get('QUAL_PRIOR', ','.join([str(PRIOR)] * 4)).split(',')])
    return np.concatenate([np.repeat(SCALE * (PRIOR - w) * np.log(share[:4] / 12), 12), [0.0]])


def emissions(p, share, song, third=None, register=None):
    """The decoder's scores of the pair p, of the third network alone (p None), or of both: the pair's scores
    weighed PAIR_WEIGHT times the third's (each network's scores finished, silent or empty frames N, before
    they are averaged, as the engine's addBeatScores); with the register network too, it weighed
    REGISTER_WEIGHT (the engine's addRegisterScores)."""
    F = song['F']
    prior = np.concatenate([np.repeat(np.log(share[:4] / 12), 12), [0.0]])
    E = None if p is None else quiet_to_n(SCALE * (scores(p, *song_features(song)) - PRIOR * prior), F)
    if register is not None:
        ER = strided(quiet_to_n(SCALE * (scores(register, *register_features(song)) - PRIOR * prior), F), F,
                     REGISTER_STRIDE)
    if third is None:
        return ER if E is None and register is not None else E
    E3 = quiet_to_n(SCALE * (scores(third, *beat_features(song)) - PRIOR * prior), F)
    if E is None:
        return E3
    if register is None:
        return (PAIR_WEIGHT * E + E3) / (PAIR_WEIGHT + 1)
    return (PAIR_WEIGHT * E + E3 + REGISTER_WEIGHT * ER) / (PAIR_WEIGHT + 1 + REGISTER_WEIGHT)


def strided(E, F, k):
    """The scores E of every k-th frame alone (frames 0, k, 2k, ...), those between taken on the straight line
    between their two neighbours' (after the last, the last's), then silent or empty frames made N."""
    if k <= 1:
        return E
    n, out = len(E), E.copy()
    at = np.arange(0, n, k)
    for j in range(1, k):
        f = at + j
        ok = f < n
        nxt = np.minimum(at + k, at[-1])  # the next scored frame (after the last: itself)
        a = np.where(nxt > at, j / k, 0.0)[:, None]
        out[f[ok]] = ((1 - a) * E[at] + a * E[nxt])[ok]
    return quiet_to_n(out, F)


def quiet_to_n(E, F):
    """Silent or empty frames made N whatever the model says."""
    quiet = (F[:, 25] > 0) | (F[:, :12].sum(1) <= 0)
    if quiet.any():
        top = E[quiet].max(1)
        E[quiet, 48] = top
        E[quiet, :48] = np.minimum(E[quiet, :48], top[:, None] - 10)
    return E


def constants(p, share, out, third=None, register=None):
    row = lambda a: '{' + ', '.join('%.4f' % x for x in a) + '}'  # noqa: E731
    d = unpack(p)

    def blocks(name, M):
        count = M.shape[1] // 12
        out.write('const float %s[%d][%d][12] = {\n' % (name, len(M), count))
        for m in M.reshape(len(M), count, 12):
            out.write('    {' + ',\n     '.join(row(m[k]) for k in range(count)) + '},\n')
        out.write('};\n')

    def member_constants(name, m, count, comment):
        # A further member of the same form (the third, the register network): its constants named k<name>...
        out.write(comment)
        out.write('constexpr int k%sFeatureBlocks = %d;\n' % (name, count))
        blocks('k%sWeights' % name, m['W'])
        out.write('const float k%sTypeBias[kChordTypes] = %s;\n' % (name, row(m['b'])))
        out.write('const float k%sNoChordWeights[%d] = %s;\n' % (name, count + 3, row(m['v'])))
        out.write('const float k%sNoChordBias = %.4f;\n' % (name, m['bN'][0]))
        out.write('constexpr int k%sHiddenUnits = %d;\n' % (name, len(m['c'])))
        blocks('k%sHiddenWeights' % name, m['A'])
        out.write('const float k%sHiddenBias[k%sHiddenUnits] = %s;\n' % (name, name, row(m['c'])))
        out.write('const float k%sHiddenOut[kChordTypes][k%sHiddenUnits] = {%s};\n' %
                  (name, name, ', '.join(row(v) for v in m['V'])))
    out.write("// The accurate engine's chord model, written by eval/fit_emission.py (do not edit by hand).\n")
    out.write('// kWeights[type][feature block][interval above the root]: blocks treble share, treble log level, bass\n'
              '// share, bass log level of the frame, then the same of the chroma averaged over kContextFrames frames,\n'
              '// of the treble and bass over the kSideFrames frames before and of those over the kSideFrames after.\n')
    blocks('kWeights', d['W'])
    out.write('const float kTypeBias[kChordTypes] = %s;\n' % row(d['b']))
    out.write('// N: tonality, silent, no notes, then the mean of each feature block.\n')
    out.write('const float kNoChordWeights[%d] = %s;\n' % (BLOCKS + 3, row(d['v'])))
    out.write('const float kNoChordBias = %.4f;\n' % d['bN'][0])
    out.write('// Share of frames of each chord type (Maj, Min, Maj7, Min7) and of N in the fitted real recordings.\n')
    out.write('const double kTypeShare[kChordTypes + 1] = %s;\n' % row(share))
    out.write('// Hidden units: input weights on the features turned to the root (as kWeights), biases, and the\n'
              '// weight of each unit in the score of each chord type.\n')
    out.write('constexpr int kHiddenUnits = %d;\n' % len(d['c']))
    blocks('kHiddenWeights', d['A'])
    out.write('const float kHiddenBias[kHiddenUnits] = %s;\n' % row(d['c']))
    out.write('const float kHiddenOut[kChordTypes][kHiddenUnits] = {%s};\n' % ', '.join(row(v) for v in d['V']))
    if third is None:
        return
    member_constants('Beat', unpack(third, BEAT_BLOCKS), BEAT_BLOCKS,
                     '// The third network (offline decoding only, with the song\'s beats): the same form on %d feature blocks,\n'
                     '// those of the frame and around it as kWeights, then the same of the mean treble and bass chroma of the\n'
                     '// beat the frame lies in, of the beat before and of the beat after.\n' % BEAT_BLOCKS)
    if register is None:
        return
    member_constants('Register', unpack(register, REGISTER_BLOCKS), REGISTER_BLOCKS,
                     '// The register network (offline decoding only): the same form on %d feature blocks, share and log level\n'
                     '// of the note saliences summed per pitch class in four registers (below C3, C3..B3, C4..B4, C5 up) of the\n'
                     '// frame, then the same of their means over kContextFrames frames.\n' % REGISTER_BLOCKS)


def transition_constants(songs, out):
    """The learned chord-transition prior (TRANSITION_SMOOTH, default 1) as the engine compiles it in."""
    C = transition_counts(songs)
    smooth = float(os.environ.get('TRANSITION_SMOOTH', '1').split(',')[0])
    L = transition_prior(C, smooth, 1.0)
    out.write("// The accurate engine's chord-transition prior, written by eval/fit_emission.py --write-transitions\n"
              "// (do not edit by hand): log p(next chord | chord before, a change) from %d changes between the\n"
              "// reference chords of the fitted real recordings, counts plus %g, the chords after N pooled over\n"
              "// their roots. kChordAfter[type before: Maj, Min, Maj7, Min7, N][type * 12 + root interval above the\n"
              "// chord before (from N: the root itself), or kNoChord]; the chord itself -inf (no change).\n"
              % (int(C.sum()), smooth))
    out.write('const float kChordAfter[kChordTypes + 1][kChordStates] = {\n')
    for t in range(5):
        a = 48 if t == 4 else t * 12  # the chord before on root 0
        row = [L[a, relative_inverse(a, r)] for r in range(49)]
        text = ['-INFINITY' if not np.isfinite(x) else '%.4f' % x for x in row]
        out.write('    {' + ',\n     '.join(', '.join(text[i:i + 12]) for i in range(0, 49, 12)) + '},\n')
    out.write('};\n')
    beta = float(os.environ.get('KEY_BIGRAM', '10').split(',')[0])
    B = key_bigram_counts(songs)
    out.write("// log p(next chord | chord before, key, a change), both chords as degrees of the key (type * 12 + root\n"
              "// above the key's root, or kNoChord), for a major and a minor key: the same changes counted by the\n"
              "// song's key (found as detectKey finds it, from the song's chroma and reference chords), backed off to\n"
              "// kChordAfter with the weight of %g changes. kKeyChordAfter[minor][degree before][degree after].\n" % beta)
    out.write('const float kKeyChordAfter[2][kChordStates][kChordStates] = {\n')
    for minor in (False, True):
        out.write('    {\n')
        for row in key_bigram_prior(B, L, 0, minor, beta):
            text = ['-INFINITY' if not np.isfinite(x) else '%.4f' % x for x in row]
            out.write('        {' + ',\n         '.join(', '.join(text[i:i + 12]) for i in range(0, 49, 12)) + '},\n')
        out.write('    },\n')
    out.write('};\n')


def duration_constants(songs, out, counts=9, places=5):
    """The change scales by beats crossed (crossed_counts, crossed_scales) as the engine compiles them in, at
    the powers 1: the engine multiplies them by its durationBarPower and durationLengthPower."""
    N, C, L = crossed_counts(songs, counts, places)
    on, off = crossed_scales(N, C, L, 1.0, 1.0)
    out.write("// The accurate engine's change scales by the beats a chord has crossed, written by eval/fit_emission.py\n"
              "// --write-durations (do not edit by hand), from the reference chords of the fitted real recordings on\n"
              "// their tracked beats (%d beats, %d whole chords; an explicit chord duration in beats, after Chen, Shen, Chen\n"
              "// & Chang 2012). kDurationOnBeat[beats crossed 0 .. %d, the last 'or more'][place of the beat in the bar: 0\n"
              "// the downbeat, 1, 2, 3, 4 a later one or before the first downbeat]: log of the references' change rate\n"
              "// there (backed off to that of the count alone with the weight of 4 beats) against the table's median;\n"
              "// kDurationOffBeat[beats crossed]: log of the hazard of a chord length of that many beats times the mean\n"
              "// length (the last count's hazard 0.25). Both at the power 1.\n"
              % (int(N.sum()), int(L.sum()), counts - 1))
    out.write('constexpr int kDurationCounts = %d;\nconstexpr int kDurationPlaces = %d;\n' % (counts, places))
    out.write('const double kDurationOnBeat[kDurationCounts][kDurationPlaces] = {\n')
    for row in on:
        out.write('    {' + ', '.join('%.9f' % x for x in row) + '},\n')
    out.write('};\nconst double kDurationOffBeat[kDurationCounts] = {' + ', '.join('%.9f' % x for x in off) + '};\n')


def relative_inverse(a, r):
    """The state b with relative(a, b) == r."""
    if a == 48 or r == 48:
        return r
    return (r // 12) * 12 + (r % 12 + a % 12) % 12


def options(argv):
    sets, flags, i = {}, set(), 0
    while i < len(argv):
        a = argv[i]
        if a in ('--train', '--test', '--renders', '--hard'):
            sets.setdefault(a[2:], []).append((argv[i + 1], argv[i + 2]))
            i += 3
        elif a in ('--write', '--segments', '--paths', '--emissions', '--write-transitions', '--write-durations'):
            sets[a[2:]] = argv[i + 1]
            i += 2
        elif a == '--cv':
            flags.add('cv')
            i += 1
        else:
            sys.exit('fit_emission.py: unknown argument ' + a)
    if 'train' not in sets or 'renders' not in sets:
        sys.exit('fit_emission.py: --train FRAMES REFS and --renders FRAMES REFS are needed')
    return sets, flags


def main():
    sets, flags = options(sys.argv[1:])
    real = {k: [s for f, r in sets.get(k, []) for s in load(f, r, True)] for k in ('train', 'test')}
    rend = [s for f, r in sets['renders'] for s in load(f, r, False)]
    hard = [s for f, r in sets.get('hard', []) for s in load(f, r, False)]
    if 'cv' in flags:
        both = real['train'] + real['test']
        keep = sets.get('paths')  # a folder for each song's path and each disc's segments: resumable, shareable
        if keep:
            os.makedirs(keep, exist_ok=True)
        discs = sorted(set(s['disc'] for s in both))
        if os.environ.get('CV_ORDER') == 'reverse':
            discs.reverse()
        if os.environ.get('CV_DISCS'):  # these discs only (comma-separated), so that runs can share the folds
            discs = [d for d in discs if d in os.environ['CV_DISCS'].split(',')]
        cached = sets.get('emissions')  # a folder for each song's emission scores: one fit, many decodings
        if cached:
            os.makedirs(cached, exist_ok=True)
        plans = decodings()
        paths, rows = [{} for _ in plans], []
        for disc in discs:
            songs = [s for s in both if s['disc'] == disc]
            if keep and all(os.path.exists(os.path.join(keep, s['name'] + '.npy')) for s in songs):
                continue
            train = [s for s in both if s['disc'] != disc]
            files = [os.path.join(cached, s['name'] + '.npy') for s in songs] if cached else []
            if files and all(os.path.exists(f) for f in files):
                Es = [np.load(f) for f in files]
            elif REGISTER:  # the register network alone
                p = fit_one([train, rend], [1.0, RENDER_WEIGHT], REGISTER_BLOCKS, REGISTER_BLOCKS, 'register')
                share = type_share(train)
                Es = [emissions(None, share, s, register=p) for s in songs]
                for f, E in zip(files, Es):
                    np.save(f, E.astype(np.float32))
            elif BEAT_BLOCKS:  # the third network alone
                p, share = fit_one([train, rend], [1.0, RENDER_WEIGHT], BEAT_BLOCKS, BEAT_BLOCKS), type_share(train)
                Es = [emissions(None, share, s, p) for s in songs]
                for f, E in zip(files, Es):
                    np.save(f, E.astype(np.float32))
            else:
                p, share = fit([train, rend], [1.0, RENDER_WEIGHT]), type_share(train)
                Es = [emissions(p, share, s) for s in songs]
                for f, E in zip(files, Es):
                    np.save(f, E.astype(np.float32))
            Es = [E.astype(np.float64) for E in Es]
            if os.environ.get('PAIR_EMISSIONS'):  # the mean of the three networks: the pair's scores twice
                pair = [np.load(os.path.join(os.environ['PAIR_EMISSIONS'], s['name'] + '.npy')).astype(np.float64)
                        for s in songs]
                Es = [(PAIR_WEIGHT * P + E) / (PAIR_WEIGHT + 1) for P, E in zip(pair, Es)]
            if os.environ.get('CONV_EMISSIONS'):  # and a member of the beats' spectrum (eval/fit_conv.py)
                w, total = float(os.environ.get('CONV_WEIGHT', 1)), PAIR_WEIGHT + 1 if os.environ.get('PAIR_EMISSIONS') else 1
                conv = [np.load(os.path.join(os.environ['CONV_EMISSIONS'], s['name'] + '.npy')).astype(np.float64)
                        for s in songs]
                if os.environ.get('CONV_ADD') == '1':  # added to the others' mean instead of averaged with it
                    Es = [E + w * C for E, C in zip(Es, conv)]
                else:
                    Es = [(total * E + w * C) / (total + w) for E, C in zip(Es, conv)]
            if REGISTER:  # (cached scores of every frame too: made strided as the engine's)
                Es = [strided(E, s['F'], REGISTER_STRIDE) for s, E in zip(songs, Es)]
            if os.environ.get('MEMBERS'):  # the mean with other members' emissions: DIR:WEIGHT,DIR:WEIGHT
                members = [(m.rsplit(':', 1)[0], float(m.rsplit(':', 1)[1])) for m in os.environ['MEMBERS'].split(',')]
                total = REGISTER_WEIGHT + sum(w for _, w in members)
                Es = [(REGISTER_WEIGHT * E + sum(w * np.load(os.path.join(m, s['name'] + '.npy')).astype(np.float64)
                                                 for m, w in members)) / total for s, E in zip(songs, Es)]
                if os.environ.get('REP') == '1':  # recurrence smoothing of the mean (eval/recurrence.py)
                    Es = [recurrence.smooth(E, s['F'], s['beats']) for s, E in zip(songs, Es)]
            if DIAG_PRIOR or DIAG_TYPE_BIAS.any():  # more of the type prior removed, or a bonus per type, on the mean
                share = type_share(train)
                shift = np.concatenate([np.repeat(-SCALE * DIAG_PRIOR * np.log(share[:4] / 12) + DIAG_TYPE_BIAS, 12), [0.0]])
                Es = [E + shift[None, :] for E in Es]
            if os.environ.get('QUAL_PRIOR'):  # a prior weight per chord type instead of PRIOR for all four
                Es = [E + type_offsets(type_share(train)) for E in Es]
            disc_rows, cache = [], {}
            for s, E in zip(songs, Es):
                for i, d in enumerate(plans):
                    paths[i][s['name']] = decode(E, s, train, d, cache)
                disc_rows += segment_rows('test' if s in real['test'] else 'train', s, E, paths[0][s['name']])
            rows += disc_rows
            if keep:
                with open(os.path.join(keep, disc + '.segments'), 'w') as out:
                    out.write('\n'.join(disc_rows) + '\n')
                for s in songs:
                    np.save(os.path.join(keep, s['name'] + '.npy'), paths[0][s['name']])
            print(disc, 'done', file=sys.stderr, flush=True)
        if keep:  # every disc's results, also those another run decoded
            for s in both:
                if s['name'] not in paths[0] and os.path.exists(os.path.join(keep, s['name'] + '.npy')):
                    paths[0][s['name']] = np.load(os.path.join(keep, s['name'] + '.npy'))
            rows = [l.rstrip('\n') for d in discs if os.path.exists(os.path.join(keep, d + '.segments'))
                    for l in open(os.path.join(keep, d + '.segments')) if l.strip()]
        for d, found in zip(plans, paths):
            if len(plans) > 1:
                print('decoding: transition weight %g, smoothing %g, key weight %g%s, duration power %g, stay %g%s%s' %
                      (d['tw'], d['smooth'], d['kw'], ' (learned)' if d['kl'] else '', d['dp'], d['stay'],
                       ', key bigram %g' % d['kb'] if d['kb'] else '',
                       ', beats on %g off %g (first %g) down %g reach %d (downbeats %d)' % (d['on'], d['off'], d['off1'] if d['off1'] >= 0 else d['off'], d['down'], d['reach'], d['dreach']) if d['on'] or d['off'] or d['down'] else '') +
                      (', beats crossed %d (bar %g, duration %g)' % (d['sk'], d['sb'], d['sd']) if d['sk'] else '') +
                      (', scores x %g' % d['ss'] if d['ss'] != 1 else ''))
            for name, songs in (('both sets', both), ('train', real['train']), ('test', real['test'])):
                songs = [s for s in songs if s['name'] in found]
                if songs:
                    print('leave one disc out, %s (%d songs):' % (name, len(songs)),
                          evaluate(songs, [found[s['name']] for s in songs]), flush=True)
        if 'segments' in sets:
            with open(sets['segments'], 'w') as out:
                out.write('\n'.join(rows) + '\n')
        return
    if 'write-transitions' in sets:  # the transition prior alone (no fit): from the --train references
        with open(sets['write-transitions'] + '.part', 'w') as out:
            transition_constants(real['train'], out)
        os.replace(sets['write-transitions'] + '.part', sets['write-transitions'])
        return
    if 'write-durations' in sets:  # the change scales by beats crossed alone (no fit): from the --train references
        with open(sets['write-durations'] + '.part', 'w') as out:
            duration_constants(real['train'], out)
        os.replace(sets['write-durations'] + '.part', sets['write-durations'])
        return
    p, share = fit([real['train'], rend], [1.0, RENDER_WEIGHT]), type_share(real['train'])
    third = fit_one([real['train'], rend], [1.0, RENDER_WEIGHT], BEAT_BLOCKS, BEAT_BLOCKS) if BEAT_BLOCKS else None
    register = (fit_one([real['train'], rend], [1.0, RENDER_WEIGHT], REGISTER_BLOCKS, REGISTER_BLOCKS, 'register')
                if REGISTER and third is not None else None)
    if 'write' in sets:  # written whole or not at all: an interrupted run leaves the file as it was
        with open(sets['write'] + '.part', 'w') as out:
            constants(p, share, out, third, register)
        os.replace(sets['write'] + '.part', sets['write'])
    else:
        constants(p, share, sys.stdout, third, register)
    for name, songs in (('train (in sample)', real['train']), ('test (held out)', real['test']),
                        ('renders (in sample)', rend), ('hard renders', hard)):
        if songs:
            print(name + ':', evaluate(songs, [viterbi(emissions(p, share, s, third, register), STAY) for s in songs]))


if __name__ == '__main__':
    main()

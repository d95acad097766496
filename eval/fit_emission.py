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
       the discs found there (CV_ORDER=reverse: the discs in reverse order, so two runs can share the work)
 4. HIDDEN=32 in the environment: more hidden units; FIT_ITER=300: fewer optimiser steps (default 500);
    RENDER_WEIGHT=2: the renders weigh twice the real songs in the fit (default 1: equally)

The model scores 48 chords (Maj, Min, Maj7 = dominant seventh, Min7 on 12 roots) and N with a softmax. Per
frame the treble and bass chroma, and their means over WINDOW frames around it, give eight feature blocks of
twelve (share of the chroma sum, log(1 + 10 x / max) / log 11); a chord's score is its type's weights times
the blocks turned to its root, plus the type's bias, plus its type's output weights times HIDDEN rectified
hidden units of the same turned blocks (HIDDEN=0 in the environment: the plain logistic regression), so the
twelve roots share all weights. N is scored from the tonality, the silent and empty flags and the means of
the eight blocks. The hidden layer starts from a fixed random draw (SEED), so a fit repeats exactly. All roots
are scored at once as X @ expand(W) (expand turns the weights to every root). Decoding (as the engine does
it): emissionScale * (score - typePriorWeight * log(type share / 12)), silent or empty frames N, Viterbi with
one self-transition.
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

HOP = 221 / 11025
TYPES = ['maj', 'min', '7', 'min7']
NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
STEP, L2, GAIN, WINDOW = int(os.environ.get('FIT_STEP', 12)), 1e-3, 10.0, 9
HIDDEN, L2_HIDDEN, SEED = int(os.environ.get('HIDDEN', 16)), 1e-3, 0
ITERATIONS = int(os.environ.get('FIT_ITER', 500))
RENDER_WEIGHT = float(os.environ.get('RENDER_WEIGHT', 1.0))  # the renders' weight against the real songs' 1
BLOCKS = 8
SCALE, PRIOR, STAY = 0.2, 0.4, 0.99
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
        songs.append(dict(name=name, F=F, y=frame_classes(iv, lab, len(F)), iv=iv, lab=lab,
                          disc=name.split('_')[0]))
    return songs


def song_features(s):
    """The song's features, computed once and kept with the song (every fold of --cv uses them)."""
    if 'XH' not in s:
        s['XH'] = features(s['F'])
    return s['XH']


def features(F):
    blocks = []
    for width in (1, WINDOW):
        for c in (F[:, :12].astype(np.float64), F[:, 12:24].astype(np.float64)):
            if width > 1:
                c = uniform_filter1d(c, width, axis=0, mode='nearest')
            blocks.append(c / np.maximum(c.sum(1, keepdims=True), 1e-9))
            blocks.append(np.log1p(GAIN * c / np.maximum(c.max(1, keepdims=True), 1e-9)) / np.log1p(GAIN))
    X = np.concatenate(blocks, axis=1)
    empty = (F[:, :12].sum(1, keepdims=True) <= 0).astype(np.float64)
    H = np.concatenate([F[:, 24:26].astype(np.float64), empty, X.reshape(len(X), BLOCKS, 12).mean(2)], axis=1)
    return X, H


# expand(W)[k * 12 + j, m * 12 + r] = W[m, k * 12 + (j - r) % 12]: the weights of each root in one matrix, so
# that the scores of all roots are one product X @ expand(W).
TURN = np.array([[(j - r) % 12 for r in range(12)] for j in range(12)])


def expand(W):
    m = W.shape[0]
    return W.reshape(m, BLOCKS, 12)[:, :, TURN].transpose(1, 2, 0, 3).reshape(12 * BLOCKS, m * 12)


def fold(G, m):
    """The gradient of W from the gradient G of expand(W) (the transpose of expand)."""
    Gb = G.reshape(BLOCKS, 12, m, 12)
    out = np.zeros((m, BLOCKS, 12))
    for r in range(12):
        out += Gb[:, :, :, r][:, ROLL[r], :].transpose(2, 0, 1)
    return out.reshape(m, 12 * BLOCKS)


# The parameters in one vector: chord weights, type biases, N weights and bias, then the hidden layer
# (input weights, biases, output weights per type).
PARTS = [('W', (4, 12 * BLOCKS)), ('b', (4,)), ('v', (BLOCKS + 3,)), ('bN', (1,)),
         ('A', (HIDDEN, 12 * BLOCKS)), ('c', (HIDDEN,)), ('V', (4, HIDDEN))]
NP = sum(int(np.prod(shape)) for _, shape in PARTS)


def unpack(p):
    out, i = {}, 0
    for name, shape in PARTS:
        m = int(np.prod(shape))
        out[name] = p[i:i + m].reshape(shape)
        i += m
    return out


def scores(p, X, H, keep=None):
    """Scores n x 49 (chords type * 12 + root, then N); keep (a dict) receives the hidden activations."""
    d, n = unpack(p), len(X)
    S = X @ expand(d['W']).astype(np.float32)
    if HIDDEN:
        Z = (X @ expand(d['A']).astype(np.float32)).reshape(n, HIDDEN, 12) + d['c'].astype(np.float32)[None, :, None]
        Hh = np.maximum(Z, 0)
        # the hidden units' part of every chord score, V @ Hh per frame, as one product over all frames and roots
        Ht = np.ascontiguousarray(Hh.transpose(0, 2, 1)).reshape(n * 12, HIDDEN)
        S = S + (Ht @ d['V'].T.astype(np.float32)).reshape(n, 12, 4).transpose(0, 2, 1).reshape(n, 48)
        if keep is not None:
            keep['Hh'], keep['Ht'] = Hh, Ht
    S = S.astype(np.float64) + np.repeat(d['b'], 12)[None, :]
    return np.concatenate([S, (H @ d['v'] + d['bN'][0])[:, None]], axis=1)


def fit(sets, weights=None):
    Xs, Hs, ys, ws = [], [], [], []
    for songs, weight in zip(sets, weights or [1.0] * len(sets)):
        n0 = len(ys)
        for s in songs:
            X, H = song_features(s)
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
        d, keep = unpack(p), {}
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

    p0 = np.zeros(NP)
    if HIDDEN:  # a fixed random start, so that a fit can be repeated
        rng, d = np.random.default_rng(SEED), unpack(p0)
        d['A'][:] = rng.normal(0, 0.3, d['A'].shape)
        d['V'][:] = rng.normal(0, 0.1, d['V'].shape)
    return minimize(objective, p0, jac=True, method='L-BFGS-B', options=dict(maxiter=ITERATIONS)).x


def type_share(songs):
    y = np.concatenate([s['y'] for s in songs])
    q = np.bincount(y[y >= 0] // 12, minlength=5) + 1.0
    return q / q.sum()


def viterbi(E, stay):
    T, K = E.shape
    log_stay, log_move = np.log(stay), np.log((1 - stay) / (K - 1))
    back = np.zeros((T, K), dtype=np.int16)
    d = E[0].copy()
    for t in range(1, T):
        b = np.argmax(d)
        keep = d + log_stay >= d[b] + log_move
        back[t] = np.where(keep, np.arange(K), b)
        d = np.where(keep, d + log_stay, d[b] + log_move) + E[t]
        d -= d.max()
    path = np.empty(T, dtype=np.int64)
    s = int(np.argmax(d))
    for t in range(T - 1, -1, -1):
        path[t] = s
        s = back[t, s]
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


def emissions(p, share, song):
    F = song['F']
    prior = np.concatenate([np.repeat(np.log(share[:4] / 12), 12), [0.0]])
    E = SCALE * (scores(p, *song_features(song)) - PRIOR * prior)
    quiet = (F[:, 25] > 0) | (F[:, :12].sum(1) <= 0)
    if quiet.any():
        top = E[quiet].max(1)
        E[quiet, 48] = top
        E[quiet, :48] = np.minimum(E[quiet, :48], top[:, None] - 10)
    return E


def constants(p, share, out):
    row = lambda a: '{' + ', '.join('%.4f' % x for x in a) + '}'  # noqa: E731
    d = unpack(p)

    def blocks(name, M):
        out.write('const float %s[%d][%d][12] = {\n' % (name, len(M), BLOCKS))
        for m in M.reshape(len(M), BLOCKS, 12):
            out.write('    {' + ',\n     '.join(row(m[k]) for k in range(BLOCKS)) + '},\n')
        out.write('};\n')
    out.write("// The accurate engine's chord model, written by eval/fit_emission.py (do not edit by hand).\n")
    out.write('// kWeights[type][feature block][interval above the root]: blocks treble share, treble log level, bass\n'
              '// share, bass log level of the frame, then the same of the chroma averaged over kContextFrames frames.\n')
    blocks('kWeights', d['W'])
    out.write('const float kTypeBias[kChordTypes] = %s;\n' % row(d['b']))
    out.write('// N: tonality, silent, no notes, then the mean of each feature block.\n')
    out.write('const float kNoChordWeights[%d] = %s;\n' % (BLOCKS + 3, row(d['v'])))
    out.write('const float kNoChordBias = %.4f;\n' % d['bN'][0])
    out.write('// Share of frames of each chord type (Maj, Min, Maj7, Min7) and of N in the fitted real recordings.\n')
    out.write('const double kTypeShare[kChordTypes + 1] = %s;\n' % row(share))
    out.write('// Hidden units: input weights on the features turned to the root (as kWeights), biases, and the\n'
              '// weight of each unit in the score of each chord type.\n')
    out.write('constexpr int kHiddenUnits = %d;\n' % HIDDEN)
    blocks('kHiddenWeights', d['A'])
    out.write('const float kHiddenBias[kHiddenUnits] = %s;\n' % row(d['c']))
    out.write('const float kHiddenOut[kChordTypes][kHiddenUnits] = {%s};\n' % ', '.join(row(v) for v in d['V']))


def options(argv):
    sets, flags, i = {}, set(), 0
    while i < len(argv):
        a = argv[i]
        if a in ('--train', '--test', '--renders', '--hard'):
            sets.setdefault(a[2:], []).append((argv[i + 1], argv[i + 2]))
            i += 3
        elif a in ('--write', '--segments', '--paths'):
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
        paths, rows = {}, []
        for disc in discs:
            songs = [s for s in both if s['disc'] == disc]
            if keep and all(os.path.exists(os.path.join(keep, s['name'] + '.npy')) for s in songs):
                continue
            train = [s for s in both if s['disc'] != disc]
            p, share = fit([train, rend], [1.0, RENDER_WEIGHT]), type_share(train)
            disc_rows = []
            for s in songs:
                E = emissions(p, share, s)
                paths[s['name']] = viterbi(E, STAY)
                disc_rows += segment_rows('test' if s in real['test'] else 'train', s, E, paths[s['name']])
            rows += disc_rows
            if keep:
                with open(os.path.join(keep, disc + '.segments'), 'w') as out:
                    out.write('\n'.join(disc_rows) + '\n')
                for s in songs:
                    np.save(os.path.join(keep, s['name'] + '.npy'), paths[s['name']])
            print(disc, 'done', file=sys.stderr, flush=True)
        if keep:  # every disc's results, also those another run decoded
            for s in both:
                if s['name'] not in paths and os.path.exists(os.path.join(keep, s['name'] + '.npy')):
                    paths[s['name']] = np.load(os.path.join(keep, s['name'] + '.npy'))
            rows = [l.rstrip('\n') for d in discs if os.path.exists(os.path.join(keep, d + '.segments'))
                    for l in open(os.path.join(keep, d + '.segments')) if l.strip()]
        for name, songs in (('both sets', both), ('train', real['train']), ('test', real['test'])):
            songs = [s for s in songs if s['name'] in paths]
            if songs:
                print('leave one disc out, %s (%d songs):' % (name, len(songs)),
                      evaluate(songs, [paths[s['name']] for s in songs]))
        if 'segments' in sets:
            with open(sets['segments'], 'w') as out:
                out.write('\n'.join(rows) + '\n')
        return
    p, share = fit([real['train'], rend], [1.0, RENDER_WEIGHT]), type_share(real['train'])
    if 'write' in sets:  # written whole or not at all: an interrupted run leaves the file as it was
        with open(sets['write'] + '.part', 'w') as out:
            constants(p, share, out)
        os.replace(sets['write'] + '.part', sets['write'])
    else:
        constants(p, share, sys.stdout)
    for name, songs in (('train (in sample)', real['train']), ('test (held out)', real['test']),
                        ('renders (in sample)', rend), ('hard renders', hard)):
        if songs:
            print(name + ':', evaluate(songs, [viterbi(emissions(p, share, s), STAY) for s in songs]))


if __name__ == '__main__':
    main()

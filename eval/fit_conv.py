#!/usr/bin/python3
"""Fits the accurate engine's spectrum network and writes it as src/accurate/BeatConvWeights.inc.

Use:
 1. build/realdev_eval --dump-spectrum --dump-frames --dump-bars build/realdev/songs /tmp/spectra/realdev   (and
    realtrain; --wav build/eval/songs /tmp/spectra/rend for the renders): per frame the tuned log-frequency
    spectrogram the notes come from (SONG.spectrum), the chord model's inputs (SONG.frames) and the beats
    (SONG.bars; the tracked beats the engine decodes with: a dump with bars.fastBeat=0 bars.slowBeat=1000
    bars.dottedHalf=0, given as BEATS_FROM=DIR, as fit_emission.py takes them)
 2. fit_conv.py --spectra /tmp/spectra --write src/accurate/BeatConvWeights.inc --train /tmp/frames/realtrain
        ../shared/realtrain --test /tmp/frames/realdev ../shared/realdev --renders /tmp/frames/rend
        build/eval/songs/ref
       fits on every labelled beat of the --train real songs and the renders (the two weighted equally;
       RENDER_WEIGHT as fit_emission.py), realdev held out, and writes the constants (the same data give the
       same file, byte for byte); SONG.spectrum is read from --spectra DIR/FOLDER, FOLDER the frames folder's name
 3. ... --cv OUT_DIR instead of --write: leave one disc out over the --train and --test real songs, each
       disc's songs scored by a model fitted without that disc, their per-frame emission scores (frames x 49,
       as fit_emission.py --emissions keeps them) written to OUT_DIR/SONG.npy (a disc found there is skipped;
       CV_DISCS=A,B those discs only); fit_emission.py --cv ... CONV_EMISSIONS=OUT_DIR CONV_WEIGHT=0.5 decodes
       the mean of the members with these (the engine weighs them 0.625 against the pair's 3, the third's 1 and
       the register network's 4: spectrumNetworkWeight 0.625 / 8.625)
 4. CONV_FILTERS=16, CONV_KERNEL=36 (semitones), CONV_GAIN=100, CONV_CONTEXT=1 (0: the beat alone, no
    neighbours), CONV_SUB=1 (2: half-beats), CONV_ITER=300, CONV_L2=1e-4 in the environment: variants tried

The model (after Humphrey & Bello 2012, "Rethinking automatic chord recognition with convolutional neural
networks", convolution over a constant-Q spectrum, made small and pitch-equivariant): per beat the mean spectrum
of its frames, summed to semitones (A1..C7, 64), compressed log(1 + CONV_GAIN x / max) / log(1 + CONV_GAIN); the
beats before and after are two more channels. CONV_FILTERS rectified filters of CONV_KERNEL semitones slide along
pitch (the spectrum padded with zeros above, so that 36 positions remain, three per pitch class); the chord of
root r is scored from the filters' mean response at the positions of pitch class r (the twelve roots share every
weight): per type a weighted sum plus a bias; N from the mean and the largest of the root responses. Softmax
over 48 chords and N, each beat's loss the cross-entropy of its labelled frames; L2 on the filters and the output
weights; L-BFGS from a fixed random start (SEED 0). Emission as fit_emission.py's: 0.2 x (score - 0.4 x log(type
share / 12)), each frame its beat's, silent or empty frames N.
"""
import os
import sys

import numpy as np
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_emission as fe  # noqa: E402

FILTERS = int(os.environ.get('CONV_FILTERS', 16))
KERNEL = int(os.environ.get('CONV_KERNEL', 36))
GAIN = float(os.environ.get('CONV_GAIN', 100))
CONTEXT = os.environ.get('CONV_CONTEXT', '1') == '1'
SUB = int(os.environ.get('CONV_SUB', 1))
ITERATIONS = int(os.environ.get('CONV_ITER', 300))
L2 = float(os.environ.get('CONV_L2', 1e-4))
SEED = 0
SEMITONES, LOWEST, POSITIONS = 64, 33, 36
# position p of the kernel's lowest semitone: MIDI LOWEST + p, pitch class (LOWEST + p) % 12
PC = (LOWEST + np.arange(12)) % 12
ORDER = np.argsort(PC)  # ORDER[r]: the position (mod 12) of root r


def beat_starts(n, beats):
    starts = np.unique(np.concatenate([[0], np.asarray(beats, dtype=np.int64)]))
    return starts[(starts >= 0) & (starts < n)]


def beat_inputs(s, spectra_dir, folder):
    """Per beat the compressed semitone spectrum (channels x 64), per frame its beat, per beat its label counts
    (kept with the song)."""
    if 'conv' in s:
        return s['conv']
    n = len(s['F'])
    S = np.fromfile(os.path.join(spectra_dir, folder, s['name'] + '.spectrum'), dtype=np.float32).reshape(n, -1)
    semis = S.reshape(n, SEMITONES, 3).sum(2).astype(np.float64)
    starts = beat_starts(n, s['beats'])
    if SUB > 1:  # each beat cut into SUB equal spans
        ends = np.concatenate([starts[1:], [n]])
        starts = np.unique(np.concatenate([starts + (ends - starts) * j // SUB for j in range(SUB)]))
    bounds = np.concatenate([starts, [n]])
    cs = np.concatenate([np.zeros((1, SEMITONES)), np.cumsum(semis, 0)])
    M = (cs[bounds[1:]] - cs[bounds[:-1]]) / (bounds[1:] - bounds[:-1])[:, None]
    X = np.log1p(GAIN * M / np.maximum(M.max(1, keepdims=True), 1e-12)) / np.log1p(GAIN)
    if CONTEXT:
        X = np.stack([X, X[np.maximum(np.arange(len(X)) - 1, 0)], X[np.minimum(np.arange(len(X)) + 1, len(X) - 1)]], 1)
    else:
        X = X[:, None, :]
    k = np.searchsorted(starts, np.arange(n), side='right') - 1
    Y = np.zeros((len(starts), 49))
    ok = s['y'] >= 0
    np.add.at(Y, (k[ok], s['y'][ok]), 1.0)
    s['conv'] = X.astype(np.float32), k, Y
    return s['conv']


def windows(X):
    """n x channels x 64 -> n x POSITIONS x (channels * KERNEL): the kernel's inputs at every position."""
    n, ch, _ = X.shape
    pad = np.zeros((n, ch, POSITIONS + KERNEL - 1), dtype=np.float32)
    pad[:, :, :SEMITONES] = X[:, :, :POSITIONS + KERNEL - 1]
    idx = np.arange(POSITIONS)[:, None] + np.arange(KERNEL)[None, :]
    return np.ascontiguousarray(pad[:, :, idx].transpose(0, 2, 1, 3)).reshape(n, POSITIONS, ch * KERNEL)


def parts(ch):
    return [('A', (FILTERS, ch * KERNEL)), ('c', (FILTERS,)), ('V', (4, FILTERS)), ('b', (4,)),
            ('u', (2 * FILTERS,)), ('bN', (1,))]


def unpack(p, ch):
    out, i = {}, 0
    for name, shape in parts(ch):
        m = int(np.prod(shape))
        out[name] = p[i:i + m].reshape(shape)
        i += m
    return out


def forward(p, P, ch):
    d = unpack(p, ch)
    n = len(P)
    Z = (P.reshape(-1, P.shape[2]) @ d['A'].T.astype(np.float32)).reshape(n, POSITIONS, FILTERS) + d['c'].astype(np.float32)
    H = np.maximum(Z, 0)
    Q = H.reshape(n, POSITIONS // 12, 12, FILTERS).mean(1)[:, ORDER, :].astype(np.float64)  # n x root x filter
    S = np.einsum('nrk,tk->ntr', Q, d['V']).reshape(n, 48) + np.repeat(d['b'], 12)[None, :]
    arg = Q.argmax(1)  # n x filter
    top = np.take_along_axis(Q, arg[:, None, :], 1)[:, 0, :]
    N = Q.mean(1) @ d['u'][:FILTERS] + top @ d['u'][FILTERS:] + d['bN'][0]
    return np.concatenate([S, N[:, None]], 1), (d, Z, Q, arg)


def scores(p, X):
    return forward(p, windows(X), X.shape[1])[0]


def fit(sets, weights):
    """The network fitted on the labelled beats of sets of songs (beat_inputs done), each set weighed as given."""
    Ps, Ys, ws = [], [], []
    for songs, weight in zip(sets, weights):
        n0 = len(Ys)
        for s in songs:
            X, _, Y = s['conv']
            keep = Y.sum(1) > 0
            Ps.append(windows(X[keep]))
            Ys.append(Y[keep])
        count = sum(Y.sum() for Y in Ys[n0:])
        ws += [np.full(len(Y), weight / count) for Y in Ys[n0:]]
    P, Y, w = np.concatenate(Ps), np.concatenate(Ys), np.concatenate(ws)
    w /= w.sum()
    ch = P.shape[2] // KERNEL
    n, m = len(Y), Y.sum(1)
    PF = P.reshape(-1, P.shape[2])

    def objective(p):
        S, (d, Z, Q, arg) = forward(p, P, ch)
        S -= S.max(1, keepdims=True)
        E = np.exp(S)
        E /= E.sum(1, keepdims=True)
        loss = -np.sum(w[:, None] * Y * np.log(E + 1e-12)) + L2 * (np.sum(d['A'] ** 2) + np.sum(d['V'] ** 2))
        G = w[:, None] * (m[:, None] * E - Y)
        G48 = G[:, :48].reshape(n, 4, 12)
        g = dict(V=np.einsum('ntr,nrk->tk', G48, Q) + 2 * L2 * d['V'], b=G48.sum((0, 2)),
                 u=np.concatenate([Q.mean(1).T @ G[:, 48], np.take_along_axis(Q, arg[:, None, :], 1)[:, 0, :].T @ G[:, 48]]),
                 bN=[G[:, 48].sum()])
        dQ = np.einsum('ntr,tk->nrk', G48, d['V']) + G[:, 48, None, None] * d['u'][None, None, :FILTERS] / 12
        np.add.at(dQ, (np.arange(n)[:, None], arg, np.arange(FILTERS)[None, :]), G[:, 48, None] * d['u'][None, FILTERS:])
        dH = np.empty((n, 12, FILTERS))
        dH[:, ORDER, :] = dQ / (POSITIONS // 12)
        dZ = (np.broadcast_to(dH[:, None], (n, POSITIONS // 12, 12, FILTERS)).reshape(n, POSITIONS, FILTERS)
              * (Z > 0)).astype(np.float32)
        dZF = dZ.reshape(-1, FILTERS)
        g['A'] = (dZF.T @ PF).astype(np.float64) + 2 * L2 * d['A']
        g['c'] = dZF.sum(0).astype(np.float64)
        return loss, np.concatenate([np.asarray(g[k], dtype=np.float64).ravel() for k, _ in parts(ch)])

    rng = np.random.default_rng(SEED)
    d = unpack(np.zeros(sum(int(np.prod(s)) for _, s in parts(ch))), ch)
    p0 = np.concatenate([rng.normal(0, 0.2, d['A'].shape).ravel(), np.zeros(FILTERS),
                         rng.normal(0, 0.1, d['V'].shape).ravel(), np.zeros(4 + 2 * FILTERS + 1)])
    return minimize(objective, p0, jac=True, method='L-BFGS-B', options=dict(maxiter=ITERATIONS)).x


def emissions(p, share, s):
    X, k, _ = s['conv']
    prior = np.concatenate([np.repeat(np.log(share[:4] / 12), 12), [0.0]])
    E = fe.SCALE * (scores(p, X) - fe.PRIOR * prior)
    return fe.quiet_to_n(E[k].copy(), s['F'])


def constants(p, ch, out):
    """The fitted network as the engine compiles it in (BeatConvWeights.inc)."""
    d = unpack(p, ch)
    row = lambda a: '{' + ', '.join('%.5f' % x for x in a) + '}'  # noqa: E731
    out.write("// The accurate engine's spectrum network, written by eval/fit_conv.py --write (do not edit by hand).\n")
    out.write('constexpr int kSpectrumFilters = %d;   // rectified filters along pitch\n' % FILTERS)
    out.write('constexpr int kSpectrumKernel = %d;    // semitones each filter spans, from its lowest\n' % KERNEL)
    out.write('constexpr int kSpectrumChannels = %d;   // the beat, then the beat before and the beat after\n' % ch)
    out.write('constexpr float kSpectrumGain = %.1ff;  // log(1 + gain x / max) / log(1 + gain)\n' % GAIN)
    out.write('// kSpectrumFilterWeights[filter][channel * kSpectrumKernel + semitone above the lowest]\n')
    out.write('const float kSpectrumFilterWeights[kSpectrumFilters][kSpectrumChannels * kSpectrumKernel] = {\n')
    for r in d['A']:
        out.write('    ' + row(r) + ',\n')
    out.write('};\n')
    out.write('const float kSpectrumFilterBias[kSpectrumFilters] = %s;\n' % row(d['c']))
    out.write('// A chord type\'s weight on each filter\'s mean response at its root\'s positions, and its bias.\n')
    out.write('const float kSpectrumOut[kChordTypes][kSpectrumFilters] = {%s};\n' % ', '.join(row(v) for v in d['V']))
    out.write('const float kSpectrumTypeBias[kChordTypes] = %s;\n' % row(d['b']))
    out.write('// N: the weights on each filter\'s mean over the twelve roots, then on its largest, and the bias.\n')
    out.write('const float kSpectrumNoChord[2 * kSpectrumFilters] = %s;\n' % row(d['u']))
    out.write('const float kSpectrumNoChordBias = %.5f;\n' % d['bN'][0])


def main():
    a = sys.argv[1:]
    spectra = a[a.index('--spectra') + 1]
    out = a[a.index('--cv') + 1] if '--cv' in a else None
    sets = {}
    for i, x in enumerate(a):
        if x in ('--train', '--test', '--renders'):
            sets[x[2:]] = (a[i + 1], a[i + 2])
    folder = lambda path: os.path.basename(os.path.normpath(path))  # noqa: E731
    real = {}
    for k in ('train', 'test'):
        real[k] = fe.load(sets[k][0], sets[k][1], True)
        for s in real[k]:
            beat_inputs(s, spectra, folder(sets[k][0]))
    rend = fe.load(sets['renders'][0], sets['renders'][1], False)
    for s in rend:
        beat_inputs(s, spectra, folder(sets['renders'][0]))
    if out is None:  # the shipped fit: realtrain and the renders, realdev held out
        p = fit([real['train'], rend], [1.0, fe.RENDER_WEIGHT])
        path = a[a.index('--write') + 1]
        with open(path + '.part', 'w') as f:
            constants(p, 3 if CONTEXT else 1, f)
        os.replace(path + '.part', path)
        return
    both = real['train'] + real['test']
    discs = sorted(set(s['disc'] for s in both))
    if os.environ.get('CV_DISCS'):
        discs = [d for d in discs if d in os.environ['CV_DISCS'].split(',')]
    os.makedirs(out, exist_ok=True)
    for disc in discs:
        songs = [s for s in both if s['disc'] == disc]
        if all(os.path.exists(os.path.join(out, s['name'] + '.npy')) for s in songs):
            continue
        train = [s for s in both if s['disc'] != disc]
        p = fit([train, rend], [1.0, fe.RENDER_WEIGHT])
        share = fe.type_share(train)
        for s in songs:
            np.save(os.path.join(out, s['name'] + '.npy'), emissions(p, share, s).astype(np.float32))
        print(disc, 'done', file=sys.stderr, flush=True)


if __name__ == '__main__':
    main()

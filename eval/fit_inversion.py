#!/usr/bin/python3
"""Fits and scores the accurate engine's bass decision (ChordRefiner: which chord tone is a segment's bass).

Use:
 1. build/realdev_eval --dump-chroma --dump-bars --dump-beats build/realtrain/songs DIR/realtrain   (the same
    for realdev into DIR/realdev, and with --wav for the renders: build/eval/songs into DIR/rend,
    build/eval/hard/songs into DIR/hard, after bash eval/run_eval.sh and run_eval.sh --hard)
 2. fit_inversion.py --set realtrain DIR/realtrain ../shared/realtrain --set realdev DIR/realdev ../shared/realdev
        --set rend DIR/rend build/eval/songs/ref --set hard DIR/hard build/eval/hard/songs/ref --fit rend,hard
        [--cv] [--write src/accurate/InversionModel.inc]
    (the shipped file: this command with --write; a reference folder holds NAME.lab, or the renders' NAME.txt)
    --cv: leave one disc out over the two real sets (each disc decided by a model fitted on the other 12 discs
    and the --fit sets), one line per L2 weight: majmin_inv / sevenths_inv / majmin over both real sets, then
    per set (the other sets decided by a model fitted on all real songs and the --fit sets), against root
    position everywhere and the rule before (6 x the root's bass, half the bass). L2 below is the weight picked
    there: 1e-2 scores 0.0004 more over the real songs but 0.02 less on the renders of seeds 7 and 17.
    Without --cv: fits on realtrain and the --fit sets (realdev held out), prints every set's scores with the
    fitted model, and --write writes the constants (the same dumps give the same file, byte for byte).
The decision, per decoded segment (not N) and per chord tone other than the root (its class: third, fifth,
seventh, by the interval; the flat fifth counts as a fifth): p = 1 / (1 + exp(-w_class . x)), x the features of
features() below, computed from the segment's summed bass and treble chroma and the bass summed over its first
beat (the frames up to the first beat more than 2 frames after its start, or the whole segment); the tone of the
largest p becomes the bass when p > 0.5. Fitted per class by logistic regression weighted by the seconds that
turning that tone into the bass wins (label 1) or loses (label 0) by majmin_inv against root position, so p > 0.5
is the choice that maximises the expected time right; L2 on the weights keeps inversions rare where the chroma
says little. Deterministic: no random starts (L-BFGS from zeros), so the same dumps give the same file.
"""
import argparse
import os
import sys
import warnings

import numpy as np
import mir_eval
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score as render_score  # noqa: E402
from vocabulary import to_harte  # noqa: E402

HOP = 221.0 / 11025.0          # the stored frames' hop (realdev, realtrain, and realdev_eval --wav)
CLASSES = ('third', 'fifth', 'seventh')
NAMES = ('bass share', 'root bass share', 'log ratio', 'first-beat share', 'first-beat root share',
         'first-beat log ratio', 'treble share', 'log seconds', 'bias')
L2 = 1e-3
RENDER_WEIGHT = float(os.environ.get('RENDER_WEIGHT', '2'))
REAL = ('realdev', 'realtrain')     # the sets left out a disc at a time by --cv
PLAIN = ["1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"]


def tone_class(interval):
    """The class of a chord tone by its interval above the root (-1: the root or no class)."""
    return {3: 0, 4: 0, 6: 1, 7: 1, 9: 2, 10: 2, 11: 2}.get(interval, -1)


def features(bass, first, treble, seconds, interval):
    """The features of one candidate tone: bass, first-beat bass and treble chroma summed over the segment
    (index 0 = the root), as ChordRefiner.cpp computes them."""
    tb = max(float(np.sum(bass)), 1e-9)
    tf = max(float(np.sum(first)), 1e-9)
    tt = max(float(np.sum(treble)), 1e-9)
    b, b0 = bass[interval] / tb, bass[0] / tb
    f, f0 = first[interval] / tf, first[0] / tf
    return [b, b0, np.log((b + 0.01) / (b0 + 0.01)), f, f0, np.log((f + 0.01) / (f0 + 0.01)), treble[interval] / tt,
            np.log(max(seconds, 0.02)), 1.0]


def comparisons(metric, refs, est):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        return getattr(mir_eval.chord, metric)(list(refs), [est] * len(refs))


def read_song(estdir, refdir, name):
    chroma = np.fromfile(os.path.join(estdir, name + '.chroma'), dtype=np.float32).reshape(-1, 24)
    segs = [(float(a), float(b)) for _, a, b, _ in
            (l.split() for l in open(os.path.join(estdir, name + '.bars')) if l.startswith('chord '))]
    path = os.path.join(estdir, name + '.beats')
    beats = np.loadtxt(path, ndmin=1) if os.path.getsize(path) > 0 else np.zeros(0)
    beat_frames = np.round(beats / HOP).astype(int)
    _, est = mir_eval.io.load_labeled_intervals(os.path.join(estdir, name + '.lab'))
    est = [to_harte(l) for l in est]
    if os.path.exists(os.path.join(refdir, name + '.lab')):
        ref_iv, ref_lab = mir_eval.io.load_labeled_intervals(os.path.join(refdir, name + '.lab'))
    else:  # a rendered song's reference (NAME.txt, time and chord per line), ending where the song ends
        ref_iv, ref_lab = render_score.intervals(render_score.read_labels(os.path.join(refdir, name + '.txt')),
                                                 segs[-1][1])
    if len(est) != len(segs):
        raise RuntimeError('%s: %d labels, %d segments' % (name, len(est), len(segs)))
    lo, hi = ref_iv.min(), ref_iv.max()
    rows = []
    for (start, end), label in zip(segs, est):
        if label == 'N':
            continue
        root, bitmap, current = mir_eval.chord.encode(label)
        # frame f is centred on f x hop and its block starts half a hop earlier (blockRanges)
        f0, f1 = int(round(start / HOP + 0.5)), min(len(chroma), int(round(end / HOP + 0.5)))
        if f1 <= f0:
            continue
        after = beat_frames[beat_frames > f0 + 2]
        g1 = min(f1, after[0]) if len(after) else f1
        bass = np.roll(chroma[f0:f1, 12:].astype(np.float64).sum(0), -root)
        first = np.roll(chroma[f0:g1, 12:].astype(np.float64).sum(0), -root)
        treble = np.roll(chroma[f0:f1, :12].astype(np.float64).sum(0), -root)
        # the reference pieces under the segment (clipped to the reference span)
        refs, durs = [], []
        for (a, b), l in zip(ref_iv, ref_lab):
            x, y = max(a, start, lo), min(b, end, hi)
            if y > x:
                refs.append(l)
                durs.append(y - x)
        if not refs:
            continue
        durs = np.array(durs)
        base = label.split('/')[0]
        scores = {}
        for interval in [0] + [i for i in range(1, 12) if bitmap[i] and tone_class(i) >= 0]:
            lab = base if interval == 0 else base + '/' + PLAIN[interval]
            for metric in ('majmin_inv', 'sevenths_inv', 'majmin'):
                c = comparisons(metric, refs, lab)
                scores[(metric, interval)] = (float(np.sum(durs[c > 0] * c[c > 0])), float(np.sum(durs[c >= 0])))
        rows.append(dict(start=start, bass=bass, first=first, treble=treble, seconds=end - start, current=current,
                         scores=scores))
    return rows


def read_set(name, estdir, refdir):
    songs = []
    for fn in sorted(os.listdir(refdir)):
        if fn.endswith(('.lab', '.txt')) and os.path.exists(os.path.join(estdir, fn[:-4] + '.bars')):
            songs.append(dict(set=name, name=fn[:-4], disc=fn.split('_')[0], segs=read_song(estdir, refdir, fn[:-4])))
    return songs


def candidates(seg):
    """(interval, class, features) of each chord tone the decision may make the bass."""
    out = []
    for (metric, interval) in seg['scores']:
        if metric == 'majmin_inv' and interval:
            out.append((interval, tone_class(interval),
                        features(seg['bass'], seg['first'], seg['treble'], seg['seconds'], interval)))
    return out


def fit(songs, l2):
    """Per class: the weighted logistic regression's weights (array CLASSES x features); the songs of sets
    not in REAL weigh RENDER_WEIGHT times their seconds."""
    X = [[] for _ in CLASSES]
    Y = [[] for _ in CLASSES]
    W = [[] for _ in CLASSES]
    for song in songs:
        for seg in song['segs']:
            right0 = seg['scores'][('majmin_inv', 0)][0]
            for interval, k, x in candidates(seg):
                gain = seg['scores'][('majmin_inv', interval)][0] - right0
                if gain != 0.0:
                    X[k].append(x)
                    Y[k].append(1.0 if gain > 0 else 0.0)
                    W[k].append(abs(gain) * (1.0 if song['set'] in REAL else RENDER_WEIGHT))
    weights = np.zeros((len(CLASSES), len(NAMES)))
    for k in range(len(CLASSES)):
        if not X[k]:
            continue
        x, y, w = np.array(X[k]), np.array(Y[k]), np.array(W[k])
        w = w / w.sum()

        def objective(p):
            z = x @ p
            s = 1.0 / (1.0 + np.exp(-z))
            reg = l2 * np.sum(p[:-1] ** 2)
            g = x.T @ (w * (s - y))
            g[:-1] += 2.0 * l2 * p[:-1]
            return float(np.sum(w * (np.logaddexp(0.0, z) - y * z)) + reg), g
        weights[k] = minimize(objective, np.zeros(len(NAMES)), jac=True, method='L-BFGS-B',
                              options=dict(maxiter=500)).x
    return weights


def decide(seg, weights):
    """The bass interval the model picks (0: root position)."""
    best, pick = 0.5, 0
    for interval, k, x in candidates(seg):
        p = 1.0 / (1.0 + np.exp(-float(np.dot(weights[k], x))))
        if p > best:
            best, pick = p, interval
    return pick


def old_rule(seg):
    """The rule before: the chord tone of most bass at 6 x the root's and half the bass chroma."""
    tones = [i for (m, i) in seg['scores'] if m == 'majmin_inv' and i]
    if not tones:
        return 0
    pick = max(tones, key=lambda i: seg['bass'][i])
    total = np.sum(seg['bass'])
    return pick if total > 0 and seg['bass'][pick] >= 6 * seg['bass'][0] and seg['bass'][pick] >= 0.5 * total else 0


def tally(songs, choose):
    """majmin_inv, sevenths_inv, majmin over the songs' segments with each segment's bass from choose(seg)."""
    out = {}
    for metric in ('majmin_inv', 'sevenths_inv', 'majmin'):
        right = total = 0.0
        for song in songs:
            for seg in song['segs']:
                b = choose(seg)
                r, n = seg['scores'][(metric, b)]
                right += r
                total += n
        out[metric] = right / max(total, 1e-9)
    return out


def show(label, songs, choose):
    """One line: majmin_inv / sevenths_inv / majmin over both real sets together, then per set."""
    parts = []
    groups = [('real', [s for s in songs if s['set'] in REAL])]
    for name in dict.fromkeys(s['set'] for s in songs):
        groups.append((name, [s for s in songs if s['set'] == name]))
    for name, group in groups:
        if group:
            t = tally(group, choose)
            parts.append('%s %.4f/%.4f/%.4f' % (name, t['majmin_inv'], t['sevenths_inv'], t['majmin']))
    print('%-28s %s' % (label, '  '.join(parts)))


def write_inc(path, weights, fit_sets):
    lines = ['// The bass decision of the richer chords (ChordRefiner.cpp), written by eval/fit_inversion.py (do not',
             '// edit by hand): per class of chord tone (third, fifth, seventh) the weights of the features',
             '// (' + ', '.join(NAMES) + ')',
             '// of a logistic regression fitted on the decoded segments of ' + ' and '.join(fit_sets) + '.',
             'const double kInversionWeights[3][%d] = {' % len(NAMES)]
    for k in range(len(CLASSES)):
        lines.append('    {' + ', '.join('%.6f' % v for v in weights[k]) + '},  // ' + CLASSES[k])
    lines.append('};')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--set', nargs=3, action='append', metavar=('NAME', 'ESTDIR', 'REFDIR'), required=True)
    ap.add_argument('--fit', default=None)
    ap.add_argument('--cv', action='store_true')
    ap.add_argument('--write')
    args = ap.parse_args()
    songs = []
    for name, estdir, refdir in args.set:
        songs += read_set(name, estdir, refdir)
    show('root position', songs, lambda seg: 0)
    show('rule before (6 x, 0.5)', songs, old_rule)
    show('as decoded (est files)', songs, lambda seg: seg['current'] if ('majmin', seg['current']) in seg['scores'] else 0)
    extra = args.fit.split(',') if args.fit else []
    if args.cv:
        real = [s for s in songs if s['set'] in REAL]
        other = [s for s in songs if s['set'] in extra]
        for l2 in (1e-4, 1e-3, 1e-2):
            picks = {}
            for disc in sorted(set(s['disc'] for s in real)):
                weights = fit([s for s in real if s['disc'] != disc] + other, l2)
                for s in real:
                    if s['disc'] == disc:
                        for seg in s['segs']:
                            picks[id(seg)] = decide(seg, weights)
            weights = fit(real + other, l2)  # the other sets decided by a model of all the fitted songs
            for s in songs:
                if s['set'] not in REAL:
                    for seg in s['segs']:
                        picks[id(seg)] = decide(seg, weights)
            show('leave one disc out, L2 %g' % l2, songs, lambda seg: picks[id(seg)])
        return
    fit_sets = ['realtrain'] + extra
    weights = fit([s for s in songs if s['set'] in fit_sets], L2)
    show('fitted on ' + '+'.join(fit_sets), songs, lambda seg: decide(seg, weights))
    for k in range(len(CLASSES)):
        print('%-8s' % CLASSES[k], ' '.join('%s %.3f' % (n, v) for n, v in zip(NAMES, weights[k])))
    if args.write:
        write_inc(args.write, weights, fit_sets)


if __name__ == '__main__':
    main()

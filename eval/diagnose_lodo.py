#!/usr/bin/python3
"""Where the majmin errors of a leave-one-disc-out decoding lie: per song, per kind of error, per tuning, per key,
and what oracles would give.

Use:
 1. SEGARGS="--paths /tmp/paths_main" lodo.sh LOG REPO     (fit_emission.py --cv --paths DIR: each song's
       decoded path, frames x 1, states 0..47 the chords, 48 N)
 2. diagnose_lodo.py --frames DIR --paths /tmp/paths_main [--member NAME DIR ...] [--key-oracle DIR] [--argmax MEMBERS]
       prints the tables of eval/README.md "Where majmin is lost, leaving one disc out": the 15 songs that lose
       the most majmin time and their share of the lost time; the lost time by kind (right root wrong third,
       relative major / minor, roots a fifth apart, a semitone apart, other roots, N for a chord, a chord for N;
       within 0.2 s of a reference change or inside; in reference segments wholly wrong (< 10 % right) or
       partly); the songs tuned 30 to 50 cents off (../shared/realtrain/alignment.tsv) and whether a path moved
       a semitone would score better; the songs whose key (detectKey on the decoded path) differs from the key
       of their references; the oracles: the best member per song (--member NAME DIR: that member's decoded
       paths), the decoding with the reference key (--key-oracle DIR: paths of DIAG_KEY=reference), the
       argmax of the mean emissions per frame (--argmax DIR:W,... as lodo.sh's MEMBERS, the register
       network's scores, kept every third frame, first: REGDIR:RW,DIR:W,...), the best per song of several decodings (--best-of NAME
       DIR1,DIR2,...: e.g. those of DIAG_KEY=0..23, each key given to every song).
Everything is read from the folders lodo.sh uses (frames, references, beats); nothing is written. --frames DIR
(required) holds the frame dumps' realtrain/ and realdev/ folders (realdev_eval --dump-frames), --shared DIR (default
../shared beside the project) the two sets' references.
Scores are mir_eval's majmin over the reference span, weighted by time (score_realdev.score), the kinds on a
10 ms grid (their sum matches the lost time to within 0.1 %).
"""
import os
import sys
import warnings

import numpy as np
import mir_eval

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_emission as fe  # noqa: E402
import score_realdev  # noqa: E402

GRID = 0.01
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def song_score(s, path):
    iv, lab = fe.labels_of(path)
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        r = score_realdev.score(s['iv'], s['lab'], iv, lab)
    return r['majmin'], r


def label_at(iv, lab, t):
    i = np.searchsorted(iv[:, 0], t, side='right') - 1
    i = np.clip(i, 0, len(lab) - 1)
    inside = (t >= iv[i, 0]) & (t < iv[i, 1])
    return i, inside


def kinds(s, path):
    """Lost majmin time by kind on a GRID: dict kind -> seconds, plus the total counted time."""
    lo, hi = float(s['iv'].min()), float(s['iv'].max())
    t = np.arange(lo, hi, GRID) + GRID / 2
    ri, rin = label_at(s['iv'], s['lab'], t)
    f = np.clip(np.round(t / fe.HOP).astype(int), 0, len(path) - 1)
    est = path[f]
    # the reference reduced to a state as majmin sees it: root, and the triad (maj / min) or N; -1 out of gamut
    ref_lab = np.array(s['lab'], dtype=object)[ri]
    ref_lab[~rin] = 'N'
    cache = {}
    names = ['N' if c == 48 else fe.NAMES[c % 12] + ':' + fe.TYPES[c // 12] for c in range(49)]
    comp = np.empty(len(t))
    for i, (a, b) in enumerate(zip(ref_lab, est)):
        k = (a, b)
        if k not in cache:
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                cache[k] = mir_eval.chord.majmin([a], [names[b]])[0]
        comp[i] = cache[k]
    ok = comp >= 0
    bounds = np.array([b for (a0, a1), (b0, b1), la, lb in zip(s['iv'][:-1], s['iv'][1:], s['lab'][:-1], s['lab'][1:])
                       for b in [b0] if la != lb])
    near = np.zeros(len(t), bool)
    if len(bounds):
        j = np.searchsorted(bounds, t)
        d = np.minimum(np.abs(t - bounds[np.clip(j - 1, 0, len(bounds) - 1)]), np.abs(t - bounds[np.clip(j, 0, len(bounds) - 1)]))
        near = d <= 0.2
    wrong = ok & (comp < 1)
    # per reference segment: share right (merged runs of the same label)
    seg_id = ri.copy()
    right = np.bincount(seg_id[ok], weights=comp[ok], minlength=len(s['lab']))
    total = np.bincount(seg_id[ok], minlength=len(s['lab'])).astype(float)
    share = np.where(total > 0, right / np.maximum(total, 1), 1)
    whole = share[seg_id] < 0.1
    out = {}

    def add(name, m):
        out[name] = out.get(name, 0.0) + GRID * float(np.sum(m))
    ref_root = np.full(len(t), -1)
    ref_min = np.zeros(len(t), bool)
    rootcache = {}
    for i, a in enumerate(ref_lab):
        if a not in rootcache:
            try:
                r, bits, _ = mir_eval.chord.encode(a)
                rootcache[a] = (r, bits[3] == 1 and bits[4] != 1)
            except Exception:
                rootcache[a] = (-1, False)
        ref_root[i], ref_min[i] = rootcache[a]
    en = est == 48
    rn = ref_root < 0
    er, emin = est % 12, (est // 12) % 2 == 1
    iv_ = (er - ref_root) % 12
    add('N for a chord', wrong & ~rn & en)
    add('a chord for N', wrong & rn & ~en)
    c = wrong & ~rn & ~en
    add('right root, wrong third', c & (iv_ == 0))
    rel = c & (((~ref_min) & emin & (iv_ == 9)) | (ref_min & ~emin & (iv_ == 3)))
    add('relative major / minor', rel)
    add('roots a fifth apart', c & ~rel & ((iv_ == 5) | (iv_ == 7)))
    add('roots a semitone apart', c & ~rel & ((iv_ == 1) | (iv_ == 11)))
    add('other roots', c & ~rel & (iv_ != 0) & ~np.isin(iv_, [1, 5, 7, 11]))
    add('@near', wrong & near)
    add('@inside', wrong & ~near)
    add('@whole', wrong & whole)
    add('@partly', wrong & ~whole)
    add('@whole, inside', wrong & whole & ~near)
    add('@partly, near', wrong & ~whole & near)
    add('@counted', ok)
    return out


def load_paths(d, songs):
    return {s['name']: np.load(os.path.join(d, s['name'] + '.npy')) for s in songs
            if os.path.exists(os.path.join(d, s['name'] + '.npy'))}


def ref_path(s):
    return np.where(s['y'] >= 0, s['y'], 48)


def main():
    args = sys.argv[1:]
    opts, members, best_of, i = {}, [], [], 0
    while i < len(args):
        if args[i] in ('--member', '--best-of'):
            (members if args[i] == '--member' else best_of).append((args[i + 1], args[i + 2]))
            i += 3
        else:
            opts[args[i][2:]] = args[i + 1]
            i += 2
    if 'frames' not in opts:
        sys.exit('diagnose_lodo.py: --frames DIR is needed (the folder of the realtrain/ and realdev/ frame dumps)')
    frames = opts['frames']
    shared = opts.get('shared', os.path.join(ROOT, '..', 'shared'))
    songs = [s for name in ('realtrain', 'realdev')
             for s in fe.load(os.path.join(frames, name), os.path.join(shared, name), True)]
    dev = {os.path.basename(p)[:-4] for p in os.listdir(os.path.join(shared, 'realdev')) if p.endswith('.lab')}
    main_paths = load_paths(opts['paths'], songs)
    res = {}
    for s in songs:
        (c, n), r = song_score(s, main_paths[s['name']])
        res[s['name']] = (c, n, r)
    C = sum(v[0] for v in res.values())
    N = sum(v[1] for v in res.values())
    lost = N - C
    print('majmin %.4f over %.0f s; lost %.0f s (%.1f %%)' % (C / N, N, lost, 100 * lost / N))
    print('\n## worst songs (lost majmin seconds)')
    order = sorted(songs, key=lambda s: res[s['name']][1] - res[s['name']][0], reverse=True)
    acc = 0.0
    for s in order[:15]:
        c, n, r = res[s['name']]
        acc += n - c
        print('%-48s %s majmin %.3f seg %.3f lost %5.1f s  %4.1f %% (cumulative %4.1f %%)' % (
            s['name'], 'dev  ' if s['name'] in dev else 'train', c / n, r['seg'], n - c, 100 * (n - c) / lost, 100 * acc / lost))

    print('\n## kinds (share of the lost time)')
    K = {}
    for s in songs:
        for k, v in kinds(s, main_paths[s['name']]).items():
            K[k] = K.get(k, 0.0) + v
    grid_lost = sum(v for k, v in K.items() if not k.startswith('@'))
    print('grid lost %.0f s of %.0f s counted (%.4f majmin)' % (grid_lost, K['@counted'], 1 - grid_lost / K['@counted']))
    for k, v in K.items():
        if k != '@counted':
            print('%-28s %6.0f s  %5.1f %% of lost  %5.2f %% of all' % (k.lstrip('@'), v, 100 * v / grid_lost, 100 * v / K['@counted']))

    print('\n## tuning (songs 30..50 cents off by alignment.tsv)')
    tun = {}
    for l in open(os.path.join(shared, 'realtrain', 'alignment.tsv')):
        p = l.rstrip('\n').split('\t')
        if p[0] != 'song':
            tun[p[0]] = int(p[3])
    shift_gain = []
    for s in songs:
        c, n, _ = res[s['name']]
        path = main_paths[s['name']]
        best = (c / n, 0)
        for m in (-1, 1):
            moved = np.where(path < 48, (path // 12) * 12 + (path % 12 + m) % 12, 48)
            (c2, n2), _ = song_score(s, moved)
            best = max(best, (c2 / n2, m))
        shift_gain.append((s['name'], c / n, best))
        if abs(tun.get(s['name'], 0)) >= 30 or best[1] != 0:
            key = fe.key_of(s['F'], path)
            print('%-48s tuning %+3d  majmin %.3f  moved a semitone best %+d (%.3f)' % (
                s['name'], tun.get(s['name'], 0), c / n, best[1], best[0]))

    print('\n## key (detectKey on the decoded path vs on the reference chords)')
    kl = kc = kn = 0.0
    wrong_keys = []
    for s in songs:
        c, n, _ = res[s['name']]
        k_est = fe.key_of(s['F'], main_paths[s['name']])
        k_ref = fe.key_of(s['F'], ref_path(s))
        if k_est != k_ref:
            wrong_keys.append(s['name'])
            kl += n - c
            kc += c
            kn += n
            kind = ('relative' if (k_est[1] != k_ref[1] and (k_est[0] - k_ref[0]) % 12 == (3 if k_est[1] is False else 9))
                    else 'parallel' if k_est[0] == k_ref[0] else 'fifth' if (k_est[0] - k_ref[0]) % 12 in (5, 7)
                    else 'other')
            print('%-48s est %s%s ref %s%s (%s) majmin %.3f lost %.1f s' % (
                s['name'], fe.NAMES[k_est[0]], 'm' if k_est[1] else '', fe.NAMES[k_ref[0]], 'm' if k_ref[1] else '',
                kind, c / n, n - c))
    print('%d songs with another key: majmin %.3f, %.0f s lost = %.1f %% of all lost' % (
        len(wrong_keys), kc / max(kn, 1), kl, 100 * kl / lost))

    print('\n## oracles')

    def pooled(paths_of):
        c = n = 0.0
        for s in songs:
            (a, b), _ = song_score(s, paths_of(s))
            c, n = c + a, n + b
        return c / n
    print('decoded (main)                %.4f' % (C / N))
    if members:
        mp = [(nm, load_paths(d, songs)) for nm, d in members]
        per = {}
        for nm, P in mp:
            if len(P) == len(songs):
                per[nm] = {s['name']: song_score(s, P[s['name']])[0] for s in songs}
                cc = sum(v[0] for v in per[nm].values())
                print('member %-22s %.4f' % (nm, cc / N))
        best = sum(max([res[s['name']][0]] + [per[nm][s['name']][0] for nm in per]) for s in songs)
        bestm = sum(max(per[nm][s['name']][0] for nm in per) for s in songs)
        print('best member per song          %.4f (with the ensemble too: %.4f)' % (bestm / N, best / N))
    if 'key-oracle' in opts:
        P = load_paths(opts['key-oracle'], songs)
        if len(P) == len(songs):
            print('decoding with the reference key %.4f' % pooled(lambda s: P[s['name']]))
    for nm, dirs in best_of:  # the best per song of many decodings (e.g. each of the 24 keys given)
        ps = [load_paths(d, songs) for d in dirs.split(',')]
        ps = [q for q in ps if len(q) == len(songs)]
        best = sum(max(song_score(s, q[s['name']])[0][0] for q in ps) for s in songs)
        print('best per song of %-12s %.4f (%d decodings)' % (nm, best / N, len(ps)))
    print('best semitone move per song   %.4f' % (sum(b[0] * res[nm][1] for nm, _, b in shift_gain) / N))
    if 'argmax' in opts:
        parts = [(m.rsplit(':', 1)[0], float(m.rsplit(':', 1)[1])) for m in opts['argmax'].split(',')]
        (reg, rw), ms = parts[0], parts[1:]

        def mean_em(s):
            E = rw * fe.strided(np.load(os.path.join(reg, s['name'] + '.npy')).astype(np.float64), s['F'], 3)
            for d, w in ms:
                E = E + w * np.load(os.path.join(d, s['name'] + '.npy')).astype(np.float64)
            return E / (rw + sum(w for _, w in ms))
        print('emissions argmax per frame    %.4f' % pooled(lambda s: np.argmax(mean_em(s), 1)))
        print('reference-majmin upper bound (best state per frame)  %.4f' % pooled(ref_path))


if __name__ == '__main__':
    main()

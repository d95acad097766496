#!/usr/bin/python3
"""Scores Harte chord estimates against the realdev references with mir_eval.

Use:
 1. score_realdev.py REFDIR ESTDIR [--quiet]
 2. prints one line per song and the totals:
      song  seconds  root  majmin  sevenths  seg  N-share  majmin_inv  sevenths_inv  mirex  tetrads
    root, majmin, sevenths and the measures that also look at the bass (majmin_inv, sevenths_inv) or at every
    quality (mirex: at least three shared notes; tetrads: the whole chord) are weighted by duration over all
    songs (reference chords outside a measure's vocabulary do not count), seg = min(overseg, underseg) averaged over the songs weighted by length,
    N-share = the share of reference chord time (reference not N) that the estimate labels N.
REFDIR holds NAME.lab (the references), ESTDIR NAME.lab (start end label, Harte or this toolkit's chord
names, read through vocabulary.py). The estimate is scored over the
reference span only: cut there, and padded with N where it is short. A missing estimate counts as all N.
"""
import os
import sys
import warnings

import numpy as np
import mir_eval

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vocabulary import to_harte  # noqa: E402

METRICS = ('root', 'majmin', 'sevenths')
MORE = ('majmin_inv', 'sevenths_inv', 'mirex', 'tetrads')


def score(ref_iv, ref_labels, est_iv, est_labels):
    est_iv, est_labels = mir_eval.util.adjust_intervals(est_iv, est_labels, ref_iv.min(), ref_iv.max(),
                                                        mir_eval.chord.NO_CHORD, mir_eval.chord.NO_CHORD)
    iv, rl, el = mir_eval.util.merge_labeled_intervals(ref_iv, ref_labels, est_iv, est_labels)
    durations = mir_eval.util.intervals_to_durations(iv)
    out = {}
    for m in METRICS + MORE:
        comp = getattr(mir_eval.chord, m)(rl, el)
        ok = comp >= 0
        out[m] = (float(np.sum(comp[ok] * durations[ok])), float(np.sum(durations[ok])))
    chord = np.array([l != 'N' for l in rl])
    est_n = np.array([l == 'N' for l in el])
    out['nshare'] = (float(np.sum(durations[chord & est_n])), float(np.sum(durations[chord])))
    merged_ref = mir_eval.chord.merge_chord_intervals(ref_iv, ref_labels)
    merged_est = mir_eval.chord.merge_chord_intervals(est_iv, est_labels)
    out['seg'] = min(mir_eval.chord.overseg(merged_ref, merged_est), mir_eval.chord.underseg(merged_ref, merged_est))
    return out


def main():
    refdir, estdir = sys.argv[1], sys.argv[2]
    quiet = '--quiet' in sys.argv[3:]
    total = {m: [0.0, 0.0] for m in METRICS + MORE + ('nshare',)}
    seg_sum = seconds = 0.0
    if not quiet:
        print('%-45s %7s %8s %8s %8s %8s %8s %11s %12s %8s %8s' % (('song', 'seconds') + METRICS +
                                                                   ('seg', 'N-share') + MORE))
    names = sorted(n[:-4] for n in os.listdir(refdir) if n.endswith('.lab'))
    for name in names:
        ref_iv, ref_labels = mir_eval.io.load_labeled_intervals(os.path.join(refdir, name + '.lab'))
        path = os.path.join(estdir, name + '.lab')
        if os.path.exists(path) and os.path.getsize(path) > 0:
            est_iv, est_labels = mir_eval.io.load_labeled_intervals(path)
            est_labels = [to_harte(l) for l in est_labels]
        else:
            est_iv, est_labels = np.array([[ref_iv.min(), ref_iv.max()]]), ['N']
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            r = score(ref_iv, ref_labels, est_iv, est_labels)
        length = float(ref_iv.max() - ref_iv.min())
        for m in total:
            total[m][0] += r[m][0]
            total[m][1] += r[m][1]
        seg_sum += r['seg'] * length
        seconds += length
        if not quiet:
            print('%-45s %7.1f ' % (name, length) + ' '.join('%8.3f' % (r[m][0] / max(r[m][1], 1e-9))
                                                             for m in METRICS) +
                  ' %8.3f %8.3f' % (r['seg'], r['nshare'][0] / max(r['nshare'][1], 1e-9)) +
                  ' %11.3f %12.3f %8.3f %8.3f' % tuple(r[m][0] / max(r[m][1], 1e-9) for m in MORE))
    print('%-45s %7.1f ' % ('ALL (duration-weighted)', seconds) +
          ' '.join('%8.3f' % (total[m][0] / total[m][1]) for m in METRICS) +
          ' %8.3f %8.3f' % (seg_sum / seconds, total['nshare'][0] / total['nshare'][1]) +
          ' %11.3f %12.3f %8.3f %8.3f' % tuple(total[m][0] / total[m][1] for m in MORE))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Calibrates the accurate engine's segment confidence and measures how well it is calibrated.

Use:
 1. calibrate_confidence.py --fit SEGMENTS.tsv [--write src/accurate/ConfidenceMap.inc]
       SEGMENTS.tsv as fit_emission.py --cv --segments writes it (set, song, start, end, raw probability of the
       decoded chord in percent, share of the segment's time right by majmin; segments decoded by models fitted
       without their disc): fits p = 1 / (1 + exp(-(A * raw + L * ln(seconds) + B))) (raw the posterior as a
       fraction) by duration-weighted maximum likelihood, prints A, L and B (the engine's kConfidencePosterior,
       kConfidenceLength and kConfidenceOffset; --write writes them as the file the engine compiles in), then the
       reliability tables before and after, per set, and with the map itself fitted without each disc.
       The posterior enters linearly, not as its log-odds: most segments have a posterior near 1 (log-odds up
       to 9) while their share right levels off near 0.9, which a map linear in the log-odds can only follow
       by squeezing every segment into 50-95 % (0.05 against 0.01 for this map, leaving one disc out)
 2. calibrate_confidence.py --engine REFDIR ESTDIR [REFDIR ESTDIR ...]
       the engine's own segments (realdev_eval --dump-confidence writes ESTDIR/SONG.conf: start, end,
       confidence in percent per line) scored against REFDIR/SONG.lab: the reliability table of what ships
The reliability table: segments in ten bins of confidence (0-10 %, ..., 90-100 %), per bin the segments' time,
their mean confidence and the share of their time that is right (majmin; reference time outside majmin's
vocabulary left out); the expected calibration error is the time-weighted mean of |confidence - right| over
the bins.
"""
import os
import sys
import warnings

import numpy as np
import mir_eval
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vocabulary import to_harte  # noqa: E402


def design(raw, seconds):
    """The map's inputs: the posterior (0..1), log of the length (0.02 to 1e6 s, as the engine), 1."""
    return np.stack([np.clip(raw, 0.0, 1.0), np.log(np.clip(seconds, 0.02, 1e6)), np.ones(len(raw))], axis=1)


def apply_map(coef, raw, seconds):
    return 1 / (1 + np.exp(-(design(raw, seconds) @ coef)))


def fit_map(raw, right, weight, seconds):
    """Duration-weighted logistic regression of the share right on the map's inputs (Newton's method with
    step halving: the loss is convex, so the result does not depend on a start or a random draw)."""
    X, w = design(raw, seconds), weight / weight.sum()

    def loss(c):
        z = X @ c
        return float(np.sum(w * (np.logaddexp(0, z) - right * z)))
    coef = np.zeros(3)
    for _ in range(100):
        q = 1 / (1 + np.exp(-np.clip(X @ coef, -50, 50)))
        g = X.T @ (w * (q - right))
        H = (X * (w * q * (1 - q))[:, None]).T @ X + 1e-9 * np.eye(3)
        step, now = np.linalg.solve(H, g), loss(coef)
        while loss(coef - step) > now and np.max(np.abs(step)) > 1e-12:
            step = step / 2
        coef = coef - step
        if np.max(np.abs(step)) < 1e-10:
            break
    return coef


def write_map(coef, path):
    with open(path + '.part', 'w') as out:
        out.write("// The segment confidence's calibration map, written by eval/calibrate_confidence.py (do not edit by\n"
                  "// hand): confidence = 1 / (1 + exp(-(kConfidencePosterior x posterior (0..1) + kConfidenceLength x\n"
                  "// ln(seconds) + kConfidenceOffset))), fitted on the segments of realdev and realtrain decoded by models\n"
                  "// fitted without their disc.\n")
        for name, value in zip(('kConfidencePosterior', 'kConfidenceLength', 'kConfidenceOffset'), coef):
            out.write('const double %s = %.4f;\n' % (name, value))
    os.replace(path + '.part', path)


def table(conf, right, weight, title):
    print(title)
    print('| confidence | segments | hours | mean confidence | right |')
    print('|---|---|---|---|---|')
    ece, total = 0.0, weight.sum()
    for b in range(10):
        m = (conf >= b / 10) & ((conf < (b + 1) / 10) | (b == 9))
        if not m.any():
            print('| %d-%d %% | 0 | 0 | - | - |' % (10 * b, 10 * b + 10))
            continue
        w = weight[m]
        c, r = np.sum(w * conf[m]) / w.sum(), np.sum(w * right[m]) / w.sum()
        ece += w.sum() / total * abs(c - r)
        print('| %d-%d %% | %d | %.2f | %.3f | %.3f |' % (10 * b, 10 * b + 10, m.sum(), w.sum() / 3600, c, r))
    print('expected calibration error %.3f (segments %d, %.2f hours)' % (ece, len(conf), total / 3600))
    return ece


def read_segments(path):
    rows = [l.rstrip('\n').split('\t') for l in open(path) if l.strip()]
    sets = np.array([r[0] for r in rows])
    discs = np.array([r[1].split('_')[0] for r in rows])
    t0, t1, raw, right = (np.array([float(r[i]) for r in rows]) for i in (2, 3, 4, 5))
    return sets, discs, raw / 100.0, right, t1 - t0


def engine_segments(ref_dir, est_dir):
    confs, rights, weights = [], [], []
    for name in sorted(n[:-4] for n in os.listdir(ref_dir) if n.endswith('.lab')):
        path = os.path.join(est_dir, name + '.conf')
        if not os.path.exists(path):
            continue
        ref_iv, ref_lab = mir_eval.io.load_labeled_intervals(os.path.join(ref_dir, name + '.lab'))
        lo, hi = float(ref_iv.min()), float(ref_iv.max())
        for line in open(path):
            f = line.split('\t')
            t0, t1, conf, label = max(float(f[0]), lo), min(float(f[1]), hi), float(f[2]) / 100, to_harte(f[3].strip())
            if t1 - t0 <= 1e-3:
                continue
            r_iv, r_lab = mir_eval.util.adjust_intervals(ref_iv, ref_lab, t0, t1, 'N', 'N')
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                comp = mir_eval.chord.majmin(r_lab, [label] * len(r_lab))
            d = r_iv[:, 1] - r_iv[:, 0]
            ok = (comp >= 0) & (d > 0)
            if d[ok].sum() <= 0:
                continue
            confs.append(conf)
            rights.append(float(np.sum(comp[ok] * d[ok]) / d[ok].sum()))
            weights.append(float(d[ok].sum()))
    return np.array(confs), np.array(rights), np.array(weights)


def main():
    if len(sys.argv) in (3, 5) and sys.argv[1] == '--fit' and (len(sys.argv) == 3 or sys.argv[3] == '--write'):
        sets, discs, raw, right, weight = read_segments(sys.argv[2])
        coef = np.round(fit_map(raw, right, weight, weight), 4)  # as written, so the tables show what ships
        print('kConfidencePosterior = %.4f, kConfidenceLength = %.4f, kConfidenceOffset = %.4f' % tuple(coef))
        if len(sys.argv) == 5:
            write_map(coef, sys.argv[4])
        cal = apply_map(coef, raw, weight)
        table(raw, right, weight, 'before (the raw segment posterior), both sets')
        table(cal, right, weight, 'after, both sets')
        for name in sorted(set(sets)):
            m = sets == name
            table(cal[m], right[m], weight[m], 'after, %s' % name)
        held = np.zeros(len(raw))  # each disc's segments through a map fitted without that disc
        for disc in sorted(set(discs)):
            m = discs == disc
            held[m] = apply_map(fit_map(raw[~m], right[~m], weight[~m], weight[~m]), raw[m], weight[m])
        table(held, right, weight, 'after, the map fitted without each disc, both sets')
        return
    if len(sys.argv) >= 4 and sys.argv[1] == '--engine' and len(sys.argv) % 2 == 0:
        parts = [engine_segments(sys.argv[i], sys.argv[i + 1]) for i in range(2, len(sys.argv), 2)]
        conf, right, weight = (np.concatenate([p[k] for p in parts]) for k in range(3))
        table(conf, right, weight, 'the engine\'s confidence')
        return
    sys.exit(__doc__)


if __name__ == '__main__':
    main()

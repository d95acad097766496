#!/usr/bin/env python3
"""Score recognised chord label files against the reference labels with mir_eval.

Use:
 1. score.py REFDIR ESTDIR [KEYS.tsv]
 2. prints one line: majmin sevenths seg key songs, then the measures that also look at the bass and the richer
    qualities, as "majmin=0.912 sevenths=0.874 seg=0.901 key=0.94 songs=16 root=0.931 majmin_inv=0.880
    sevenths_inv=0.845 mirex=0.921 tetrads=0.850"

REFDIR holds the reference files NAME.txt (time<TAB>label lines in this toolkit's names or in Harte
syntax, the last line's time ends the song),
ESTDIR the recognised files of the same names (first line the key line "0<TAB>Cdur" or "0<TAB>-1").
Scores are weighted by song length (mir_eval's chord measures: majmin, sevenths, and seg = the
smaller of under- and over-segmentation). The key score is the share of songs whose key line names
the reference key of KEYS.tsv (only counted when the key line is not -1). Chord names (every quality of the
vocabulary, inversions "CMaj/E") become Harte labels through vocabulary.py.
"""
import os
import sys

import numpy as np
import mir_eval

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vocabulary import to_harte  # noqa: E402

MEASURES = ("root", "majmin", "sevenths", "seg", "majmin_inv", "sevenths_inv", "mirex", "tetrads")


def read_labels(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if len(line) < 2 or line.startswith("#"):
                continue
            parts = line.split("\t", 1)
            if len(parts) < 2:
                continue
            rows.append((float(parts[0].replace(",", ".", 1)), parts[1]))
    return rows


def intervals(rows, end):
    starts = [t for t, _ in rows]
    ends = starts[1:] + [end]
    keep = [(s, e, l) for s, e, (_, l) in zip(starts, ends, rows) if e > s]
    iv = np.array([[s, e] for s, e, _ in keep]) if keep else np.zeros((0, 2))
    return iv, [to_harte(l) for _, _, l in keep]


def read_keys(path):
    keys = {}
    if path and os.path.exists(path):
        for line in open(path):
            p = line.split("\t")
            if len(p) > 1:
                keys[p[0]] = p[1]
    return keys


def score_dir(refdir, estdir, keys, verbose=False):
    """Length-weighted MEASURES over all reference files, and the key share (None when no estimated file has a
    key line)."""
    totals = {m: 0.0 for m in MEASURES}
    weight = 0.0
    key_ok = key_n = 0
    names = sorted(n[:-4] for n in os.listdir(refdir) if n.endswith(".txt"))
    for name in names:
        ref = read_labels(os.path.join(refdir, name + ".txt"))
        end = ref[-1][0]
        ref_iv, ref_lab = intervals(ref[:-1], end)
        est_path = os.path.join(estdir, name + ".txt")
        est = read_labels(est_path) if os.path.exists(est_path) else []
        keyline = None
        if est and est[0][0] == 0.0 and (est[0][1].endswith("dur") or est[0][1].endswith("moll")
                                         or est[0][1] == "-1"):
            keyline = est[0][1]
            est = est[1:]
        if not est:
            est = [(0.0, "N")]
        est_iv, est_lab = intervals([r for r in est if r[0] < end], end)
        scores = mir_eval.chord.evaluate(ref_iv, ref_lab, est_iv, est_lab)
        for k in totals:
            totals[k] += scores[k] * end
        weight += end
        if name in keys and keyline not in (None, "-1"):
            key_n += 1
            key_ok += keyline == keys[name]
        if verbose:
            print("%s majmin=%.3f sevenths=%.3f seg=%.3f key=%s/%s" % (name, scores["majmin"], scores["sevenths"],
                                                                      scores["seg"], keyline, keys.get(name)))
    result = {k: v / weight for k, v in totals.items()}
    result["key"] = key_ok / key_n if key_n else None
    result["songs"] = len(names)
    return result


def main():
    refdir, estdir = sys.argv[1], sys.argv[2]
    keys = read_keys(sys.argv[3] if len(sys.argv) > 3 else None)
    r = score_dir(refdir, estdir, keys, bool(os.environ.get("SCORE_VERBOSE")))
    print("majmin=%.3f sevenths=%.3f seg=%.3f key=%s songs=%d " % (
        r["majmin"], r["sevenths"], r["seg"], "-" if r["key"] is None else "%.3f" % r["key"], r["songs"]) +
        " ".join("%s=%.3f" % (m, r[m]) for m in MEASURES if m not in ("majmin", "sevenths", "seg")))


if __name__ == "__main__":
    main()

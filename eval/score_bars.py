#!/usr/bin/env python3
"""Scores the bars the accurate engine found: beats, downbeats, tempo, meter and key regions on rendered
songs, and on real recordings the share of reference chord changes that fall on a found downbeat.

Use:
 1. score_bars.py renders REF_DIR EST_DIR [--name renders]
      REF_DIR/SONG.beats ("time<TAB>place", 1 = downbeat), SONG.meter (time signature, then "start<TAB>bpm"
      lines), SONG.keys ("start<TAB>end<TAB>Ddur"), as gen_songs.py writes them; EST_DIR/SONG.bars as
      realdev_eval --dump-bars writes them. Prints one line per song and the totals:
      beat F and downbeat F (mir_eval.beat.f_measure, 70 ms window, the whole song), tempo right within 4%
      and within 4% up to a factor of 2 or 3 (share of the song's duration, per tempo span), meter right,
      and the share of the duration of modulating songs with the right key.
 2. score_bars.py real REF_DIR EST_DIR [REF_DIR EST_DIR ...]
      REF_DIR/SONG.lab (Harte reference chords); for each song the share of reference chord changes within
      70 ms of a found downbeat, of any found beat, and of a downbeat placed one beat late; per song and in total.
"""
import argparse
import os
import sys

import numpy as np
import mir_eval

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
WINDOW = 0.07


def read_bars(path):
    out = {"meter": "-", "tempo": 0.0, "spans": [], "keys": [], "beats": [], "bar": [], "place": [], "chords": []}
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "time_signature":
                out["meter"] = p[1]
            elif p[0] == "tempo":
                out["tempo"] = float(p[1])
            elif p[0] == "tempo_span":
                out["spans"].append((float(p[1]), float(p[2])))
            elif p[0] == "key":
                out["keys"].append((float(p[1]), float(p[2]), int(p[3]), p[4] == "minor"))
            elif p[0] == "beat":
                out["beats"].append(float(p[1]))
                out["bar"].append(int(p[2]))
                out["place"].append(int(p[3]))
            elif p[0] == "chord":
                out["chords"].append((float(p[1]), float(p[2]), int(p[3])))
    return out


def downbeats_of(est):
    return np.array([t for t, k in zip(est["beats"], est["place"]) if k == 1])


def read_truth(stem):
    beats, places = [], []
    with open(stem + ".beats") as f:
        for line in f:
            t, k = line.split()
            beats.append(float(t))
            places.append(int(k))
    with open(stem + ".meter") as f:
        lines = [l.split() for l in f if l.strip()]
    meter = lines[0][0]
    spans = [(float(a), float(b)) for a, b in lines[1:]]
    return np.array(beats), np.array(places), meter, spans, read_keys(stem + ".keys")


def read_keys(path):
    """A song's key regions as gen_songs.py writes them ("start<TAB>end<TAB>Ddur"): (start, end, root, minor)."""
    keys = []
    with open(path) as f:
        for line in f:
            a, e, name = line.split()
            minor = name.endswith("moll")
            keys.append((float(a), float(e), NAMES.index(name[:-4] if minor else name[:-3]), minor))
    return keys


def tempo_at(spans, t):
    bpm = spans[0][1] if spans else 0.0
    for start, b in spans:
        if start <= t + 1e-9:
            bpm = b
    return bpm


def renders(args):
    rows, tot = [], {"beatF": [], "downF": [], "tempo1": 0.0, "tempo2": 0.0, "dur": 0.0, "meter": [],
                     "keyRight": 0.0, "keyDur": 0.0}
    for name in sorted(f[:-6] for f in os.listdir(args.ref) if f.endswith(".beats")):
        est_path = os.path.join(args.est, name + ".bars")
        if not os.path.exists(est_path):
            print("missing estimate: " + est_path, file=sys.stderr)
            continue
        beats, places, meter, spans, keys = read_truth(os.path.join(args.ref, name))
        est = read_bars(est_path)
        eb = np.array(est["beats"])
        beat_f = mir_eval.beat.f_measure(beats, eb, f_measure_threshold=WINDOW)
        down_f = mir_eval.beat.f_measure(beats[places == 1], downbeats_of(est), f_measure_threshold=WINDOW)
        # Tempo: each truth span's middle, the estimated tempo there.
        end = beats[-1] if len(beats) else 0.0
        right1 = right2 = 0.0
        est_spans = est["spans"] or [(0.0, est["tempo"])]
        for i, (start, bpm) in enumerate(spans):
            stop = spans[i + 1][0] if i + 1 < len(spans) else end
            e = tempo_at(est_spans, 0.5 * (start + stop))
            ok1 = e > 0 and abs(e / bpm - 1) <= 0.04
            ok2 = e > 0 and any(abs(e * f / bpm - 1) <= 0.04 for f in (1, 2, 3, 0.5, 1 / 3.0))
            right1 += (stop - start) * ok1
            right2 += (stop - start) * ok2
        dur = max(end - spans[0][0], 1e-9)
        # Keys: on modulating songs the share of the duration with the right key.
        key_share = None
        if len(keys) > 1:
            right = 0.0
            total = keys[-1][1] - 2.0 - keys[0][0]
            for a, e, root, minor in keys:
                for ea, ee, er, em in est["keys"]:
                    lo, hi = max(a, ea), min(e, ee, keys[-1][1] - 2.0)
                    if hi > lo and er == root and em == minor:
                        right += hi - lo
            key_share = right / total
            tot["keyRight"] += right
            tot["keyDur"] += total
        tot["beatF"].append(beat_f)
        tot["downF"].append(down_f)
        tot["tempo1"] += right1
        tot["tempo2"] += right2
        tot["dur"] += dur
        tot["meter"].append(est["meter"] == meter)
        rows.append("%s\t%s/%s\t%.1f/%.1f\tbeatF %.3f\tdownF %.3f\ttempo %.2f %.2f\tkey %s" % (
            name, meter, est["meter"], spans[0][1], est["tempo"], beat_f, down_f, right1 / dur, right2 / dur,
            "-" if key_share is None else "%.3f" % key_share))
    print("\n".join(rows))
    if not rows:
        return 1
    key = "%.3f" % (tot["keyRight"] / tot["keyDur"]) if tot["keyDur"] > 0 else "-"
    print("| set | songs | beat F | downbeat F | tempo (4%) | tempo (x2, x3) | meter | key (modulating) |")
    print("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %s |" % (
        args.name, len(rows), np.mean(tot["beatF"]), np.mean(tot["downF"]), tot["tempo1"] / tot["dur"],
        tot["tempo2"] / tot["dur"], np.mean(tot["meter"]), key))
    return 0


def changes_of(lab):
    intervals, labels = mir_eval.io.load_labeled_intervals(lab)
    out = []
    for i in range(1, len(labels)):
        if labels[i] != labels[i - 1]:
            out.append(intervals[i][0])
    return np.array(out)


def share_near(changes, times):
    if len(changes) == 0:
        return 0.0
    if len(times) == 0:
        return 0.0
    times = np.sort(np.asarray(times))
    idx = np.clip(np.searchsorted(times, changes), 1, len(times) - 1)
    nearest = np.minimum(np.abs(times[idx] - changes), np.abs(times[idx - 1] - changes))
    return float(np.mean(nearest <= WINDOW))


def real(args):
    pairs = args.dirs
    if len(pairs) % 2:
        print("give REF_DIR EST_DIR pairs", file=sys.stderr)
        return 2
    rows, n, down, anyb, late = [], 0, 0.0, 0.0, 0.0
    for ref, est_dir in zip(pairs[0::2], pairs[1::2]):
        for f in sorted(os.listdir(ref)):
            if not f.endswith(".lab"):
                continue
            name = f[:-4]
            path = os.path.join(est_dir, name + ".bars")
            if not os.path.exists(path):
                continue
            est = read_bars(path)
            ch = changes_of(os.path.join(ref, f))
            beats = np.array(est["beats"])
            db = downbeats_of(est)
            idx = [i + 1 for i, k in enumerate(est["place"]) if k == 1 and i + 1 < len(beats)]
            lt = beats[idx] if idx else np.array([])
            a, b, c = share_near(ch, db), share_near(ch, beats), share_near(ch, lt)
            rows.append("%s\t%d changes\t%s\tdownbeat %.3f\tbeat %.3f\tone beat late %.3f" % (
                name, len(ch), est["meter"], a, b, c))
            n += len(ch)
            down += a * len(ch)
            anyb += b * len(ch)
            late += c * len(ch)
    print("\n".join(rows))
    if n == 0:
        return 1
    print("| songs | chord changes | on a found downbeat | on any found beat | on a downbeat one beat late |")
    print("| %d | %d | %.3f | %.3f | %.3f |" % (len(rows), n, down / n, anyb / n, late / n))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    r = sub.add_parser("renders")
    r.add_argument("ref")
    r.add_argument("est")
    r.add_argument("--name", default="renders")
    q = sub.add_parser("real")
    q.add_argument("dirs", nargs="+")
    args = ap.parse_args()
    return renders(args) if args.mode == "renders" else real(args)


if __name__ == "__main__":
    sys.exit(main())

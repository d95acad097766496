#!/usr/bin/env python3
"""How hard a set of songs is for chord recognition: the share of the chroma on the reference chord's tones.

Use:
 1. chord_share.py --realdev ../shared/realdev          stored spectrograms (NAME.npz) and NAME.lab
 2. chord_share.py --renders build/eval/hard/songs --dumper build/logfreq_dump
        every NAME.wav of the folder through the project's own front end (logfreq_dump), with the
        references ref/NAME.txt ("time<TAB>label" lines, toolkit names or Harte; the last line ends the song)
 3. --shift 4 moves the labels 4 s later: the share drops (0.279 on real recordings), so it measures chords
 4. prints "frames 215605 share 0.310 median 0.300 songs 29 per-song 0.24..0.37" (add -v for every song)

At every frame whose reference chord is not N, the magnitudes of the A1..C7 bins (3 per semitone, no tuning,
no compression) are folded into 12 pitch classes, and the share of that chroma on the chord's pitch classes
(mir_eval.chord.encode: root, intervals and bass) is taken; the figure is the mean over all frames of the
set. Real mixes (voices, drums, reverb, distortion, passing notes) give about 0.31, clean renders 0.45.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import mir_eval

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score  # noqa: E402

LOWEST_MIDI = 33          # A1, bin 1 of the 192 (bins 3k + 1 are semitone centres)
BINS = 192
PITCH_CLASS = np.array([int(round(LOWEST_MIDI + (b - 1) / 3.0)) % 12 for b in range(BINS)])
FOLD = np.zeros((BINS, 12))
FOLD[np.arange(BINS), PITCH_CLASS] = 1.0


def chord_mask(label, cache={}):
    """Twelve booleans: the pitch classes of a Harte label; None for N and X."""
    if label not in cache:
        root, bitmap, bass = mir_eval.chord.encode(label)
        if root < 0:
            cache[label] = None
        else:
            mask = np.zeros(12, dtype=bool)
            mask[(root + np.flatnonzero(bitmap)) % 12] = True
            mask[(root + bass) % 12] = True
            cache[label] = mask
    return cache[label]


def song_shares(mags, hop, intervals, labels, shift=0.0):
    """Per-frame shares of one song (frames with a chord and some energy), the labels moved by shift s."""
    chroma = mags @ FOLD
    times = np.arange(mags.shape[0]) * hop - shift
    out = []
    for (start, end), label in zip(intervals, labels):
        mask = chord_mask(label)
        if mask is None:
            continue
        sel = (times >= start) & (times < end)
        c = chroma[sel]
        total = c.sum(axis=1)
        keep = total > 0
        out.append(c[keep][:, mask].sum(axis=1) / total[keep])
    return np.concatenate(out) if out else np.zeros(0)


def realdev_songs(folder):
    for name in sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".npz")):
        d = np.load(os.path.join(folder, name + ".npz"))
        mags = d["logspec"][:, 36:228].astype(np.float32) / float(d["logspec_scale"])
        intervals, labels = mir_eval.io.load_labeled_intervals(os.path.join(folder, name + ".lab"))
        yield name, mags, float(d["hop_seconds"]), intervals, labels


def render_songs(folder, logspec):
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".wav"))
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([logspec, tmp] + [os.path.join(folder, n + ".wav") for n in names], check=True,
                             capture_output=True, text=True).stdout
        hops = {line.split("\t")[0]: float(line.split("\t")[2].split()[1]) for line in out.splitlines()}
        for name in names:
            ref = score.read_labels(os.path.join(folder, "ref", name + ".txt"))
            intervals, labels = score.intervals(ref[:-1], ref[-1][0])
            yield name, np.load(os.path.join(tmp, name + ".npy")), hops[name], intervals, labels


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--realdev")
    ap.add_argument("--renders")
    ap.add_argument("--dumper", default=os.path.join(HERE, "..", "build", "logfreq_dump"))
    ap.add_argument("--shift", type=float, default=0.0, help="move the labels by this many seconds (a check "
                    "that the figure measures the chords: it drops)")
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    songs = realdev_songs(args.realdev) if args.realdev else render_songs(args.renders, args.dumper)
    all_shares, per_song = [], []
    for name, mags, hop, intervals, labels in songs:
        s = song_shares(mags, hop, intervals, labels, args.shift)
        if len(s):
            all_shares.append(s)
            per_song.append(s.mean())
            if args.v:
                print("%-48s frames %6d share %.3f" % (name, len(s), s.mean()))
    shares = np.concatenate(all_shares)
    print("frames %d share %.3f median %.3f songs %d per-song %.2f..%.2f" % (
        len(shares), shares.mean(), np.median(shares), len(per_song), min(per_song), max(per_song)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Short songs in 4/4 whose bars are often split into two chords of two beats, with their bar truth: the kind of
bar a chord sheet writes "F . G ." (one bar), which the hard renders' bars of two (a chord of two beats that is a
bar of its own) resemble. fit_downbeats.py --perceptron trains on them beside the rendered sets, so that the
weights learn the bar of two from what marks it there (the drums) and not from the chord changes alone.

Use: gen_half_bars.py OUTDIR [--songs 16] [--seed 1]
Writes OUTDIR/halfNN.wav (44.1 kHz mono, 16 bit) and OUTDIR/bars/halfNN.beats ("time<TAB>place", 1 = downbeat)
and halfNN.meter ("4/4", then "0.000<TAB>bpm"), as gen_songs.py writes its truth. Each song: 90 to 140 BPM, a
major key, 6 to 12 bars, the first and last bar the tonic chord, every other bar one chord or (half of them) two
chords of two beats, drawn from I, ii, iii, IV, V, vi (no chord twice in a row); pure tones of four partials
(the root an octave down as the bass, the triad from middle C), a kick drum on every beat, faded out over the
last 0.1 s.
"""
import argparse
import os
import random
import wave

import numpy as np

RATE = 44100
MAJOR, MINOR = [0, 4, 7], [0, 3, 7]
DEGREES = [(0, MAJOR), (2, MINOR), (4, MINOR), (5, MAJOR), (7, MAJOR), (9, MINOR)]


def song(rng):
    """The samples, the beat length in seconds, the number of beats and the tempo of one song."""
    bpm = rng.randint(90, 140)
    beat = 60.0 / bpm
    key = rng.randrange(12)
    nbars = rng.randint(6, 12)
    chords = []   # (first beat, beats, degree)
    b, prev = 0, None
    for bar in range(nbars):
        kind = "tonic" if bar == 0 or bar == nbars - 1 else rng.choice(["one", "one", "pair", "pair"])
        for part in ([4] if kind in ("one", "tonic") else [2, 2]):
            if kind == "tonic":
                d = DEGREES[0]
            else:
                d = rng.choice(DEGREES)
                while d == prev:
                    d = rng.choice(DEGREES)
            prev = d
            chords.append((b, part, d))
            b += part
    beats = b
    s = np.zeros(int(beats * beat * RATE) + 1)
    for first, n, (deg, intervals) in chords:
        root = 48 + (key + deg) % 12
        notes = [root - 12 if root - 12 >= 36 else root] + [60 + ((key + deg + i - 60) % 12) for i in intervals]
        i = np.arange(int(first * beat * RATE), min(len(s), int((first + n) * beat * RATE)))
        for m in notes:
            for h in range(1, 5):
                f = 440.0 * 2 ** ((m - 69) / 12) * h
                s[i] += 0.04 * 0.6 ** (h - 1) * np.sin(2 * np.pi * f * i / RATE)
    # The kick: a sine falling from 180 to 60 Hz, 0.15 s.
    nk = int(0.15 * RATE)
    t = np.arange(nk) / RATE
    kick = 0.4 * np.exp(-t / 0.06) * np.sin(np.cumsum(2 * np.pi * (60 + 120 * np.exp(-t / 0.03)) / RATE))
    for k in range(beats):
        a = int(k * beat * RATE)
        e = min(len(s), a + nk)
        s[a:e] += kick[: e - a]
    fade = np.arange(len(s) - RATE // 10, len(s))
    s[fade] *= (len(s) - fade) / (RATE // 10)
    return s, beat, beats, bpm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--songs", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(os.path.join(args.outdir, "bars"), exist_ok=True)
    for k in range(args.songs):
        s, beat, beats, bpm = song(rng)
        name = "half%02d" % k
        with wave.open(os.path.join(args.outdir, name + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((np.clip(s, -1, 1) * 32767).astype("<i2").tobytes())
        with open(os.path.join(args.outdir, "bars", name + ".beats"), "w") as f:
            for b in range(beats):
                f.write("%.3f\t%d\n" % (b * beat, b % 4 + 1))
        with open(os.path.join(args.outdir, "bars", name + ".meter"), "w") as f:
            f.write("4/4\n0.000\t%.3f\n" % bpm)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

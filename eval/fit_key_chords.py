#!/usr/bin/env python3
"""Fits the key regions' chord profile: the share of time each decoded chord takes in major and in minor keys,
by its root's degree above the tonic and its type, over rendered songs whose keys are known.

Use:
 1. realdev_eval --dump-bars --wav SONGS EST ...   (the "chord START END STATE" lines; run_bars.py writes them)
 2. fit_key_chords.py REF_BARS EST [REF_BARS EST ...] [--out src/accurate/KeyChordProfile.inc]
      REF_BARS/SONG.keys ("start<TAB>end<TAB>Ddur", gen_songs.py), EST/SONG.bars; every decoded chord's time
      is counted in the key of the truth region it lies in (split where a region ends). Prints the profile
      (the 14 largest shares of each mode) and writes the .inc file that keyRegions reads.
    e.g. fit_key_chords.py build/eval/songs/bars build/eval/bars_est build/eval/barsongs/bars
         build/eval/barsongs_est build/eval/hard/songs/bars build/eval/hard_bars_est
         build/eval/hardbars/bars build/eval/hardbars_est
The states are those of ChordHMM.h: type * 12 + root (types Maj, Min, Maj7, Min7), 48 no chord (not counted).
Fails (exit 1) when no chord time was found.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from score_bars import read_bars, read_keys  # noqa: E402

TYPES = ["", "m", "7", "m7"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pairs", nargs="+")
    ap.add_argument("--out", default=os.path.join(HERE, "..", "src",
                                                  "accurate", "KeyChordProfile.inc"))
    args = ap.parse_args()
    if len(args.pairs) % 2:
        ap.error("REF_BARS EST pairs expected")
    time = [[0.0] * 48, [0.0] * 48]
    songs = 0
    for ref, est in zip(args.pairs[::2], args.pairs[1::2]):
        for name in sorted(os.listdir(ref)):
            if not name.endswith(".keys") or not os.path.exists(os.path.join(est, name[:-5] + ".bars")):
                continue
            songs += 1
            keys = read_keys(os.path.join(ref, name))
            for start, end, state in read_bars(os.path.join(est, name[:-5] + ".bars"))["chords"]:
                if not 0 <= state < 48:
                    continue
                for a, e, root, minor in keys:
                    overlap = min(end, e) - max(start, a)
                    if overlap > 0:
                        rel = (state // 12) * 12 + (state % 12 - root) % 12
                        time[int(minor)][rel] += overlap
    if sum(map(sum, time)) <= 0:
        print("fit_key_chords: no chord time found", file=sys.stderr)
        return 1
    lines = ["// The key regions' chord profile, written by eval/fit_key_chords.py (do not edit by hand): the share of",
             "// time of each decoded chord state (type * 12 + degree above the tonic; Maj, Min, Maj7, Min7) in major",
             "// and in minor keys, over the second decodings of %d rendered songs of seed 7 (the four sets of" % songs,
             "// run_bars.py) counted in the key the song was made in."]
    for mode, label in ((0, "Major"), (1, "Minor")):
        total = sum(time[mode])
        share = [t / total if total > 0 else 1.0 / 48 for t in time[mode]]
        top = sorted(range(48), key=lambda c: -share[c])[:14]
        print(label.lower(), " ".join("%d%s %.3f" % (c % 12, TYPES[c // 12], share[c]) for c in top))
        lines.append("const double kRegion%sChordShare[48] = {" % label)
        for row in range(4):
            lines.append("    " + ", ".join("%.5f" % share[row * 12 + d] for d in range(12)) + ",")
        lines.append("};")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

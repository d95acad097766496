"""A song's bass and treble chromagram with its chords above, as a PNG (matplotlib if installed).
usage: python3 chromagram.py SONG [OUT.png]"""
import sys

import corviso

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no picture (apt-get install python3-matplotlib)")
    sys.exit(0)

song = sys.argv[1]
out = sys.argv[2] if len(sys.argv) > 2 else "chromagram.png"
r = corviso.recognise(song)
c = r.chroma()
rows = [("treble", c.treble)] + ([("bass", c.bass)] if c.bass is not None else [])
fig, axes = plt.subplots(len(rows), 1, figsize=(12, 2.2 * len(rows) + 0.6), sharex=True, squeeze=False)
end = r.duration
for ax, (name, values) in zip(axes[:, 0], rows):
    # Frames as columns, pitch classes C (bottom) to B as rows; the colour is the engine's own value.
    ax.imshow(values.T, aspect="auto", origin="lower", cmap="magma", interpolation="nearest",
              extent=(c.times[0] if len(c.times) else 0, end, -0.5, 11.5))
    ax.set_yticks(range(12))
    ax.set_yticklabels(["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"], fontsize=7)
    ax.set_ylabel(name)
top = axes[0, 0]
for s in r.segments:
    top.axvline(s.start, color="white", linewidth=0.8)
    top.text((s.start + s.end) / 2, 12.0, s.symbol, ha="center", va="bottom", fontsize=9, clip_on=False)
axes[-1, 0].set_xlabel("seconds")
key = " - key %s" % r.key.name if r.key else ""
fig.suptitle("%s%s" % (song, key), y=0.995, fontsize=10)
fig.tight_layout()
fig.savefig(out, dpi=110)
print("wrote", out)

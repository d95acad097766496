#!/usr/bin/env python3
"""Evaluation harness: renders the generated songs, runs corviso in several modes, prints one table.

Use (run_eval.sh installs what is missing, builds, then calls this):
 1. run_eval.py BUILDDIR WORKDIR [--songs 16] [--seconds 60] [--seed 7] [--soundfont SF2]
 2. WORKDIR/songs: the MIDI files, their WAV renderings, ref/ (reference labels) and keys.tsv
    WORKDIR/est_<mode>: the label files corviso wrote in each mode
 3. The table goes to standard output and to WORKDIR/table.md.

Modes: the default analyzer without options and with -k -o, and the accurate mode without and with -k,
and with -k on beat-synchronous blocks from the frequency-band beat detector (-b 2).
Columns: corviso_eval's share of agreeing time over all songs (chord root and major/minor; the last
segment of each file is not compared, as corviso_eval does), mir_eval's majmin and sevenths scores and
segmentation quality (the smaller of under- and over-segmentation), all weighted by song length; the
share of songs whose key line names the right key; and the speed as seconds of audio per second of
processor time of corviso (all songs together, loading included). The last line times --accurate on one
3-minute 44.1 kHz song, the best of three runs.
"""
import argparse
import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score  # noqa: E402

MODES = [
    ("default", []),
    ("default -k -o", ["-k", "-o"]),
    ("--accurate", ["--accurate"]),
    ("--accurate -k", ["--accurate", "-k"]),
    ("--accurate -k -b 2", ["--accurate", "-k", "-b", "2"]),
]


def run(argv, log=None):
    """Runs argv (no shell); returns the processor seconds it used (user + system)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True, stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def render(songdir, soundfont):
    for name in sorted(os.listdir(songdir)):
        if not name.endswith(".mid"):
            continue
        mid = os.path.join(songdir, name)
        wav = mid[:-4] + ".wav"
        if os.path.exists(wav) and os.path.getmtime(wav) >= os.path.getmtime(mid):
            continue
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-O", "s16", "-T", "wav",
                        "-F", wav, soundfont, mid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def generate(songdir, songs, seconds, seed, soundfont):
    """Generates the songs unless those of the same parameters (soundfont included) are there."""
    marker = os.path.join(songdir, "params.txt")
    params = "%d %g %d %s\n" % (songs, seconds, seed, soundfont)
    if os.path.exists(marker) and open(marker).read() == params:
        return
    subprocess.run([sys.executable, os.path.join(HERE, "gen_songs.py"), songdir, "--songs", str(songs),
                    "--seconds", str(seconds), "--seed", str(seed)], check=True)
    for name in os.listdir(songdir):
        if name.endswith(".wav"):
            os.remove(os.path.join(songdir, name))
    with open(marker, "w") as f:
        f.write(params)


def audio_seconds(songdir):
    total = 0.0
    for name in os.listdir(os.path.join(songdir, "ref")):
        rows = score.read_labels(os.path.join(songdir, "ref", name))
        total += rows[-1][0]
    return total


def corviso_eval_share(build, estdir, refdir):
    out = subprocess.run([os.path.join(build, "corviso_eval"), "-m", "0", estdir, refdir], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[2] == "gesamt":
            return float(parts[1]) / 100.0
    return float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--songs", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--soundfont", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    songdir = os.path.join(work, "songs")
    os.makedirs(songdir, exist_ok=True)
    generate(songdir, args.songs, args.seconds, args.seed, args.soundfont)
    render(songdir, args.soundfont)
    refdir = os.path.join(songdir, "ref")
    keys = score.read_keys(os.path.join(songdir, "keys.tsv"))
    seconds = audio_seconds(songdir)
    corviso = os.path.join(build, "corviso")

    rows = []
    for label, options in MODES:
        estdir = os.path.join(work, "est_" + label.replace(" ", "").replace("-", "_"))
        os.makedirs(estdir, exist_ok=True)
        with open(os.path.join(estdir, "run.log"), "w") as log:
            cpu = run([corviso] + options + [songdir, estdir + "/"], log)
        share = corviso_eval_share(build, estdir, refdir)
        s = score.score_dir(refdir, estdir, keys)
        rows.append((label, share, s["majmin"], s["sevenths"], s["seg"], s["key"], seconds / cpu if cpu else 0.0))

    # Speed on one 3-minute song.
    longdir = os.path.join(work, "long")
    os.makedirs(longdir, exist_ok=True)
    generate(longdir, 1, 180.0, args.seed + 1000, args.soundfont)
    render(longdir, args.soundfont)
    wav = os.path.join(longdir, "song00.wav")
    long_seconds = audio_seconds(longdir)
    outdir = os.path.join(longdir, "out")
    os.makedirs(outdir, exist_ok=True)
    best = min(run([corviso, "--accurate", wav, outdir + "/"]) for _ in range(3))

    lines = ["| mode | corviso_eval | majmin | sevenths | seg | key | speed (x real time) |",
             "|---|---|---|---|---|---|---|"]
    for label, share, majmin, sevenths, seg, key, speed in rows:
        keytext = "%.3f" % key if key is not None else "-"
        lines.append("| `%s` | %.3f | %.3f | %.3f | %.3f | %s | %.0f |" % (label, share, majmin, sevenths, seg,
                                                                           keytext, speed))
    lines.append("")
    lines.append("%d songs, %.0f s of audio (seed %d, %s); `--accurate` on one %.0f s song: %.3f s of "
                 "processor time, %.0f x real time." % (args.songs, seconds, args.seed,
                                                         os.path.basename(args.soundfont), long_seconds,
                                                         best, long_seconds / best if best else 0.0))
    table = "\n".join(lines) + "\n"
    with open(os.path.join(work, "table.md"), "w") as f:
        f.write(table)
    sys.stdout.write(table)


if __name__ == "__main__":
    main()

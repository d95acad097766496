#!/usr/bin/env python3
"""Driver of run_bars.sh: makes and renders the song sets (run_eval.py's generator and renderers), runs
realdev_eval --dump-bars on each and scores with score_bars.py.

Use: run_bars.py BUILDDIR [--seed 7] [--songs 16] [--seconds 60] [--no-real] [--sets renders,bars,hard,hardbars]
     [NAME=VALUE ...]
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_eval  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"


def bars_set(songdir, songs, seconds, seed):
    marker = os.path.join(songdir, "params.txt")
    params = "%d %g %d %s bars2\n" % (songs, seconds, seed, SOUNDFONT)
    if os.path.exists(marker) and open(marker).read() == params:
        return
    shutil.rmtree(songdir, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(HERE, "gen_songs.py"), songdir, "--songs", str(songs),
                    "--seconds", str(seconds), "--seed", str(seed), "--bars"], check=True)
    with open(marker, "w") as f:
        f.write(params)


def hard_bars_set(songdir, songs, seconds, seed):
    marker = os.path.join(songdir, "params.txt")
    params = "%d %g %d %s hardbars1\n" % (songs, seconds, seed, SOUNDFONT)
    if os.path.exists(marker) and open(marker).read() == params:
        return
    shutil.rmtree(songdir, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(HERE, "gen_songs.py"), songdir, "--songs", str(songs),
                    "--seconds", str(seconds), "--seed", str(seed), "--hard", "--bars"], check=True)
    with open(marker, "w") as f:
        f.write(params)


def with_truth(songdir):
    """Songs made before their bars were written are made again."""
    if os.path.isdir(songdir) and not os.path.isdir(os.path.join(songdir, "bars")):
        marker = os.path.join(songdir, "params.txt")
        if os.path.exists(marker):
            os.remove(marker)


def run_engine(build, wavdir, est, overrides):
    shutil.rmtree(est, ignore_errors=True)
    subprocess.run([os.path.join(build, "realdev_eval"), "--dump-bars", "--wav", wavdir, est] + overrides,
                   check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--songs", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--no-real", action="store_true")
    ap.add_argument("--sets", default="renders,bars,hard,hardbars")
    args, overrides = ap.parse_known_args()
    build = os.path.abspath(args.build)
    work = os.path.join(build, "eval")
    sets = args.sets.split(",")
    score = [sys.executable, os.path.join(HERE, "score_bars.py")]
    if "renders" in sets:
        d = os.path.join(work, "songs")
        with_truth(d)
        run_eval.generate(d, args.songs, args.seconds, args.seed, SOUNDFONT)
        run_eval.render(d, SOUNDFONT)
        run_engine(build, d, os.path.join(work, "bars_est"), overrides)
        subprocess.run(score + ["renders", os.path.join(d, "bars"), os.path.join(work, "bars_est"),
                                "--name", "renders"], check=True)
    if "bars" in sets:
        d = os.path.join(work, "barsongs")
        bars_set(d, args.songs, args.seconds, args.seed)
        run_eval.render(d, SOUNDFONT)
        run_engine(build, d, os.path.join(work, "barsongs_est"), overrides)
        subprocess.run(score + ["renders", os.path.join(d, "bars"), os.path.join(work, "barsongs_est"),
                                "--name", "bar renders"], check=True)
    if "hard" in sets:
        d = os.path.join(work, "hard", "songs")
        with_truth(d)
        run_eval.generate(d, args.songs, args.seconds, args.seed, SOUNDFONT, hard=True)
        run_eval.render_hard(d, SOUNDFONT)
        run_engine(build, d, os.path.join(work, "hard_bars_est"), overrides)
        subprocess.run(score + ["renders", os.path.join(d, "bars"), os.path.join(work, "hard_bars_est"),
                                "--name", "hard renders"], check=True)
    if "hardbars" in sets:
        d = os.path.join(work, "hardbars")
        hard_bars_set(d, args.songs, args.seconds, args.seed)
        run_eval.render_hard(d, SOUNDFONT)
        run_engine(build, d, os.path.join(work, "hardbars_est"), overrides)
        subprocess.run(score + ["renders", os.path.join(d, "bars"), os.path.join(work, "hardbars_est"),
                                "--name", "hard bar renders"], check=True)
    if not args.no_real:
        pairs = []
        shared = os.path.join(HERE, "..", "..", "shared")  # the data folder beside the project
        for name, src in (("realdev", os.path.join(shared, "realdev")), ("realtrain", os.path.join(shared, "realtrain"))):
            src = os.environ.get(name.upper(), src)
            if not os.path.isdir(src):
                continue
            songs = os.path.join(build, name, "songs")
            os.makedirs(songs, exist_ok=True)
            for f in sorted(os.listdir(src)):
                if f.endswith(".npz") and not os.path.isdir(os.path.join(songs, f[:-4])):
                    subprocess.run(["unzip", "-q", "-o", os.path.join(src, f), "-d", os.path.join(songs, f[:-4] + ".part")],
                                   check=True)
                    os.rename(os.path.join(songs, f[:-4] + ".part"), os.path.join(songs, f[:-4]))
            est = os.path.join(build, name, "bars_est")
            shutil.rmtree(est, ignore_errors=True)
            subprocess.run([os.path.join(build, "realdev_eval"), "--dump-bars", songs, est] + overrides, check=True,
                           stdout=subprocess.DEVNULL)
            pairs += [src, est]
        if pairs:
            subprocess.run(score + ["real"] + pairs, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

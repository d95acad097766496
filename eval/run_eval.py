#!/usr/bin/env python3
"""Evaluation harness: renders the generated songs, runs corviso in several modes, prints one table.

Use (run_eval.sh installs what is missing, builds, then calls this):
 1. run_eval.py BUILDDIR WORKDIR [--songs 16] [--seconds 60] [--seed 7] [--soundfont SF2] [--hard]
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

With --hard the songs are those of gen_songs.py --hard (WORKDIR/hard/songs: stems mixed by render_hard,
reverb, compression, a 32 kbit/s MP3 round trip) and the table shows root, majmin, sevenths, seg and key of
the default method (-k -o) and of --accurate -k, with the share of the chroma on the reference chord's tones
(chord_share.py) that says how hard the set is (real recordings: 0.310).
"""
import argparse
import os
import resource
import subprocess
import sys
import wave

import numpy as np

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
# The hard renders (--hard): the original method with key and smoothing against the accurate mode.
HARD_MODES = [
    ("default -k -o", ["-k", "-o"]),
    ("--accurate -k", ["--accurate", "-k"]),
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


def read_wav_mono(path):
    """A 16-bit WAV as float mono samples in -1..1."""
    with wave.open(path, "rb") as w:
        channels, frames = w.getnchannels(), w.getnframes()
        data = np.frombuffer(w.readframes(frames), dtype="<i2").astype(np.float32) / 32768.0
    return data.reshape(-1, channels).mean(axis=1)


def write_wav_mono(path, signal, rate=44100):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(signal, -1.0, 1.0) * 32767).astype("<i2").tobytes())


def codec_delay(before, after, most=4000):
    """Samples by which after lags behind before (0..most), by cross-correlation over the loudest 8 s."""
    n = min(len(before), len(after) - most, 8 * 16000)
    if n <= 0:
        return 0
    step = max(1, n // 2)
    starts = range(0, len(before) - n - most + 1, step) if len(before) > n + most else [0]
    start = max(starts, key=lambda s: float(np.sum(before[s:s + n] ** 2)))
    x = before[start:start + n]
    size = 1 << int(np.ceil(np.log2(n + most)))
    corr = np.fft.irfft(np.conj(np.fft.rfft(x, size)) * np.fft.rfft(after[start:start + n + most], size), size)
    return int(np.argmax(corr[:most + 1]))


def render_hard(songdir, soundfont):
    """Mixes the stems of gen_songs.py --hard into songK.wav: the MIDI stems through fluidsynth, the guitar
    through a soft clipper (its drive), every stem at the RMS level of its gain, then reverb and compression
    (sox) and an MP3 round trip (16 kHz mono, 32 kbit/s, lame) back to a 44.1 kHz 16-bit WAV."""
    stems = os.path.join(songdir, "stems")
    for name in sorted(n[:-4] for n in os.listdir(stems) if n.endswith(".mix")):
        wav = os.path.join(songdir, name + ".wav")
        mix_file = os.path.join(stems, name + ".mix")
        if os.path.exists(wav) and os.path.getmtime(wav) >= os.path.getmtime(mix_file):
            continue
        settings = dict((k, float(v)) for k, v in (line.split() for line in open(mix_file)))
        tracks = {}
        for part in ("band", "drums", "gtr"):
            out = os.path.join(stems, name + "." + part + ".wav")
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-O", "s16", "-T", "wav",
                            "-F", out, soundfont, os.path.join(stems, name + "." + part + ".mid")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            tracks[part] = read_wav_mono(out)
        tracks["voice"] = read_wav_mono(os.path.join(stems, name + ".voice.wav"))
        g = tracks["gtr"] / max(1e-9, np.max(np.abs(tracks["gtr"])))
        tracks["gtr"] = np.tanh(settings["drive"] * g) / np.tanh(settings["drive"])
        length = max(len(x) for x in tracks.values())
        mix = np.zeros(length, dtype=np.float64)
        for part, x in tracks.items():
            loud = x[np.abs(x) > 1e-4]
            rms = np.sqrt(np.mean(loud ** 2)) if len(loud) else 1.0
            mix[:len(x)] += 0.1 * settings[part] * x / max(rms, 1e-9)
        raw = os.path.join(stems, name + ".mix.wav")
        write_wav_mono(raw, 0.9 * mix / max(1e-9, np.max(np.abs(mix))))
        wet = os.path.join(stems, name + ".wet.wav")
        subprocess.run(["sox", "-G", raw, wet, "reverb", str(int(settings["reverb"])), "50", "100", "100", "20", "2",
                        "compand", "0.005,0.2", "-60,-60,-40,-24,-20,-12,0,-6", "-2", "norm", "-1"], check=True)
        low = os.path.join(stems, name + ".16k.wav")
        subprocess.run(["sox", wet, "-r", "16000", "-c", "1", "-b", "16", low], check=True)
        mp3 = os.path.join(stems, name + ".mp3")
        subprocess.run(["lame", "--quiet", "-b", "32", "-m", "m", low, mp3], check=True)
        decoded = os.path.join(stems, name + ".dec.wav")
        subprocess.run(["lame", "--quiet", "--decode", mp3, decoded], check=True)
        # The decoder's output starts late by the codec delay (576 samples or so): cut it off, so that
        # the reference labels stay on time, and keep the length.
        before, after = read_wav_mono(low), read_wav_mono(decoded)
        lag = codec_delay(before, after)
        aligned = np.zeros(len(before), dtype=np.float32)
        part = after[lag:lag + len(before)]
        aligned[:len(part)] = part
        write_wav_mono(decoded, aligned, 16000)
        subprocess.run(["sox", decoded, "-r", "44100", "-b", "16", wav + ".part.wav"], check=True)
        os.replace(wav + ".part.wav", wav)


def generate(songdir, songs, seconds, seed, soundfont, hard=False):
    """Generates the songs unless those of the same parameters (soundfont included) are there."""
    marker = os.path.join(songdir, "params.txt")
    # "bass": the references name inversions with their bass (older folders are made again)
    params = "%d %g %d %s%s\n" % (songs, seconds, seed, soundfont, " hard" if hard else " bass")
    if os.path.exists(marker) and open(marker).read() == params:
        return
    subprocess.run([sys.executable, os.path.join(HERE, "gen_songs.py"), songdir, "--songs", str(songs),
                    "--seconds", str(seconds), "--seed", str(seed)] + (["--hard"] if hard else []), check=True)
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


def hard_main(args, build, work):
    """The hard renders: generate, mix, run the modes, score (root too), and measure the chroma share."""
    songdir = os.path.join(work, "songs")
    os.makedirs(songdir, exist_ok=True)
    generate(songdir, args.songs, args.seconds, args.seed, args.soundfont, hard=True)
    render_hard(songdir, args.soundfont)
    refdir = os.path.join(songdir, "ref")
    keys = score.read_keys(os.path.join(songdir, "keys.tsv"))
    seconds = audio_seconds(songdir)
    rows = []
    for label, options in HARD_MODES:
        estdir = os.path.join(work, "est_" + label.replace(" ", "").replace("-", "_"))
        os.makedirs(estdir, exist_ok=True)
        with open(os.path.join(estdir, "run.log"), "w") as log:
            cpu = run([os.path.join(build, "corviso")] + options + [songdir, estdir + "/"], log)
        s = score.score_dir(refdir, estdir, keys)
        rows.append((label, s, seconds / cpu if cpu else 0.0))
    share = subprocess.run([sys.executable, os.path.join(HERE, "chord_share.py"), "--renders", songdir,
                            "--dumper", os.path.join(build, "logfreq_dump")], check=True, capture_output=True,
                           text=True).stdout.strip()
    lines = ["| mode | root | majmin | majmin_inv | sevenths | seg | key | speed (x real time) |",
             "|---|---|---|---|---|---|---|---|"]
    for label, s, speed in rows:
        keytext = "%.3f" % s["key"] if s["key"] is not None else "-"
        lines.append("| `%s` | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %.0f |" % (
            label, s["root"], s["majmin"], s["majmin_inv"], s["sevenths"], s["seg"], keytext, speed))
    lines.append("")
    lines.append("%d hard songs, %.0f s of audio (seed %d, %s); chord-tone share of the chroma: %s" % (
        args.songs, seconds, args.seed, os.path.basename(args.soundfont), share))
    table = "\n".join(lines) + "\n"
    with open(os.path.join(work, "table.md"), "w") as f:
        f.write(table)
    sys.stdout.write(table)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--songs", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--soundfont", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    ap.add_argument("--hard", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    if args.hard:
        return hard_main(args, build, os.path.join(work, "hard"))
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
        rows.append((label, share, s["majmin"], s["majmin_inv"], s["sevenths"], s["seg"], s["key"],
                     seconds / cpu if cpu else 0.0))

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

    lines = ["| mode | corviso_eval | majmin | majmin_inv | sevenths | seg | key | speed (x real time) |",
             "|---|---|---|---|---|---|---|---|"]
    for label, share, majmin, majmin_inv, sevenths, seg, key, speed in rows:
        keytext = "%.3f" % key if key is not None else "-"
        lines.append("| `%s` | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %.0f |" % (
            label, share, majmin, majmin_inv, sevenths, seg, keytext, speed))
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

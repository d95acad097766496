#!/usr/bin/env python3
"""Generate the evaluation songs: MIDI chord progressions with reference chord labels.

Use:
 1. gen_songs.py OUTDIR [--songs 16] [--seconds 60] [--seed 7]
 2. For every song k it writes OUTDIR/songK.mid, OUTDIR/ref/songK.txt (chord labels:
    "time<TAB>label" lines, e.g. "12.500\tF#Min7", "N" for no chord, the last line's
    time ends the song) and one line "songK<TAB>Ddur" in OUTDIR/keys.tsv.
 3. render with fluidsynth (run_eval.sh does that), then compare with the labels.

Songs cover all twelve keys, major and minor, the chord types Maj (major), Min,
Maj7 (dominant seventh) and Min7, root position and inversions (labelled with their bass, "CMaj/E": the
bass line's note in a band, the voicing's lowest note otherwise), a single
instrument or a band (bass, drums, melody), 70 to 150 BPM, silence at the start
of some songs, a drum-only break in some band songs, and some detuned songs.

Every song's bars are written in OUTDIR/bars/ (BarTruth): songK.beats ("time<TAB>place", 1 =
downbeat; a chord of two beats is a bar of two), songK.keys ("start<TAB>end<TAB>Ddur") and songK.meter (the
time signature, then "start<TAB>bpm" per tempo). With --bars the songs are made for judging bars instead:
4/4, 3/4 and 6/8 (felt in dotted quarters, 50 to 80 of them per minute) in turn, a tempo change of 10 to 18%
near the middle of some, a modulation halfway in every second song; comped or arpeggiated chords of one or
two bars, a band (bass on the downbeat, drums in the meter's pattern, melody on the beats) in three of four.

With --hard the songs are made as hard as real mixes (hard_songs.py): for every song k it writes three
MIDI stems, OUTDIR/stems/songK.band.mid (keys and bass), songK.drums.mid and songK.gtr.mid (a strummed,
mostly distorted guitar), a sung-like lead OUTDIR/stems/songK.voice.wav (44.1 kHz mono: vowel formants,
vibrato, slides, notes outside the chord) and OUTDIR/stems/songK.mix (the mix gains and the guitar's drive,
"name value" lines) that run_eval.py --hard mixes, reverberates, compresses and sends through a
32 kbit/s MP3; the reference labels are Harte ("C:maj(9)", "A:min7/b3", "G:sus4"), true to what is
played, extended voicings and passing chords included. With --hard --bars the hard songs are made for judging
bars: 4/4, 3/4 and 6/8 in turn, tempo changes and modulations as with --bars, the drums in the meter's
pattern from each bar's start, chords of one or two bars or half bars in pairs, and now and then a 4/4 bar
cut to two beats.
"""
import argparse
import os
import random

import mido

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
INTERVALS = {"Maj": [0, 4, 7], "Min": [0, 3, 7], "Maj7": [0, 4, 7, 10], "Min7": [0, 3, 7, 10]}

# Diatonic chords as (degree in semitones above the tonic, type, weight).
MAJOR_CHORDS = [(0, "Maj", 5), (2, "Min", 3), (2, "Min7", 2), (4, "Min", 2), (4, "Min7", 1),
                (5, "Maj", 4), (7, "Maj", 4), (7, "Maj7", 4), (9, "Min", 3), (9, "Min7", 2),
                (0, "Maj7", 1), (2, "Maj7", 1), (10, "Maj", 1)]
MINOR_CHORDS = [(0, "Min", 5), (0, "Min7", 2), (5, "Min", 3), (5, "Min7", 2), (7, "Maj", 3),
                (7, "Maj7", 4), (8, "Maj", 3), (3, "Maj", 3), (10, "Maj", 3), (10, "Maj7", 1),
                (7, "Min", 1)]
MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11]
MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10, 11]

CHORD_PROGRAMS = [0, 4, 16, 19, 24, 25, 48, 61, 89]   # pianos, organs, guitars, strings, brass, pad
MELODY_PROGRAMS = [73, 56, 65, 71, 80, 11]              # flute, trumpet, sax, clarinet, lead, vibraphone
BASS_PROGRAMS = [32, 33, 34, 38]


def pick(rng, table):
    total = sum(w for _, _, w in table)
    r = rng.uniform(0, total)
    for deg, typ, w in table:
        r -= w
        if r <= 0:
            return deg, typ
    return table[-1][:2]


class Track:
    """Collects absolute-time (seconds) note events for one channel."""
    def __init__(self, channel, program):
        self.channel, self.program, self.events = channel, program, []

    def note(self, start, dur, pitch, vel):
        if 0 <= pitch <= 127 and dur > 0.01:
            self.events.append((start, 1, pitch, vel))
            self.events.append((start + dur, 0, pitch, 0))


def write_midi(path, tracks, bend):
    mid = mido.MidiFile(ticks_per_beat=480)
    tempo = 500000  # ticks are seconds * 960 at this tempo
    for tr in tracks:
        mt = mido.MidiTrack()
        mid.tracks.append(mt)
        mt.append(mido.MetaMessage("set_tempo", tempo=tempo, time=0))
        if tr.channel != 9:
            mt.append(mido.Message("program_change", channel=tr.channel, program=tr.program, time=0))
            if bend:
                mt.append(mido.Message("pitchwheel", channel=tr.channel, pitch=bend, time=0))
        last = 0
        for t, on, pitch, vel in sorted(tr.events, key=lambda e: (e[0], e[1])):
            tick = int(round(t * 960))
            kind = "note_on" if on else "note_off"
            mt.append(mido.Message(kind, channel=tr.channel, note=pitch, velocity=vel, time=tick - last))
            last = tick
    mid.save(path)


class BarTruth:
    """What a song's generator knows about its bars: (start, beats) of every bar, the beat length at each bar
    (one value, or one per bar for tempo changes) and the key regions (start, end, root, minor)."""
    def __init__(self, bars, beat, keys):
        self.bars, self.keys = bars, keys
        self.beat = beat if isinstance(beat, list) else [beat] * len(bars)

    def write(self, stem, meter):
        """STEM.beats: "time<TAB>place" per beat (1 = downbeat); STEM.keys: "start<TAB>end<TAB>Ddur" per
        region; STEM.meter: the time signature and the tempo spans ("start<TAB>bpm" lines)."""
        os.makedirs(os.path.dirname(stem), exist_ok=True)
        end = self.keys[-1][1] - 2.0    # every song ends in two seconds of silence
        with open(stem + ".beats", "w") as f:
            for (start, n), beat in zip(self.bars, self.beat):
                for j in range(n):
                    if start + j * beat < end - 1e-6:
                        f.write("%.3f\t%d\n" % (start + j * beat, j + 1))
        with open(stem + ".keys", "w") as f:
            for a, e, root, minor in self.keys:
                f.write("%.3f\t%.3f\t%s%s\n" % (a, e, NAMES[root], "moll" if minor else "dur"))
        with open(stem + ".meter", "w") as f:
            f.write(meter + "\n")
            last = None
            for (start, _), beat in zip(self.bars, self.beat):
                if last is None or abs(beat - last) > 1e-9:
                    f.write("%.3f\t%.3f\n" % (start, 60.0 / beat))
                    last = beat


def stacked_voicing(pcs, inversion, base):
    """The pitch classes stacked upwards from base (the inversion's lowest tone first); MIDI pitches."""
    order = pcs[inversion:] + pcs[:inversion]
    notes, prev = [], None
    for pc in order:
        p = base + ((pc - base) % 12) if prev is None else prev + 1 + ((pc - prev - 1) % 12)
        notes.append(p)
        prev = p
    return notes


def voicing(rng, root, typ, inversion):
    """Close voicing around middle C with the given inversion; returns MIDI pitches."""
    pcs = [(root + i) % 12 for i in INTERVALS[typ]]
    return stacked_voicing(pcs, inversion, 52 + rng.randint(0, 6))


def make_song(rng, idx, seconds, keyroot, minor, band, silence, detune):
    bpm = rng.randint(70, 150)
    beat = 60.0 / bpm
    bar = 4 * beat
    start = rng.uniform(1.5, 3.0) if silence else 0.0
    table = MINOR_CHORDS if minor else MAJOR_CHORDS
    scale = MINOR_SCALE if minor else MAJOR_SCALE
    chord_tr = Track(0, rng.choice(CHORD_PROGRAMS))
    tracks = [chord_tr]
    if band:
        bass_tr = Track(1, rng.choice(BASS_PROGRAMS))
        mel_tr = Track(2, rng.choice(MELODY_PROGRAMS))
        drum_tr = Track(9, 0)
        tracks += [bass_tr, mel_tr, drum_tr]
    pattern = rng.choice(["hold", "comp", "arp"])
    labels = [(0.0, "N")] if start > 0 else []
    bars = []   # (start, beats) of every bar: a chord of two beats is a bar of two
    t = start
    prev = None
    drum_break_done = not band or rng.random() < 0.5
    end = start + seconds
    # The song starts and ends on the tonic chord.
    first = True
    while t < end - bar * 0.5:
        if not drum_break_done and t > start + seconds * 0.45:
            # Two bars of drums only.
            labels.append((t, "N"))
            bars += [(t, 4), (t + bar, 4)]
            for b in range(8):
                bt = t + b * beat
                drum_tr.note(bt, 0.1, 36 if b % 2 == 0 else 38, 100)
                drum_tr.note(bt, 0.1, 42, 70)
                drum_tr.note(bt + beat / 2, 0.1, 42, 60)
            t += 2 * bar
            drum_break_done = True
            prev = None
            continue
        if first:
            deg, typ = 0, ("Min" if minor else "Maj")
            first = False
        else:
            deg, typ = pick(rng, table)
            while prev == (deg, typ):
                deg, typ = pick(rng, table)
        prev = (deg, typ)
        root = (keyroot + deg) % 12
        length = rng.choice([bar, bar, bar, 2 * bar, 2 * beat])
        length = min(length, end - t) if end - t > beat else length
        label = NAMES[root] + typ
        inv = rng.choice([0, 0, 1, 2]) if typ in ("Maj", "Min") else rng.choice([0, 0, 1, 2, 3])
        notes = voicing(rng, root, typ, inv)
        vel = rng.randint(75, 100)
        nbeats = int(round(length / beat))
        for b0 in range(0, nbeats, 4):
            bars.append((t + b0 * beat, min(4, nbeats - b0)))
        if pattern == "hold":
            for p in notes:
                chord_tr.note(t, length * 0.97, p, vel)
        elif pattern == "comp":
            for b in range(nbeats):
                for p in notes:
                    chord_tr.note(t + b * beat, beat * 0.8, p, vel - (0 if b % 2 == 0 else 10))
        else:
            seq = notes + [notes[0] + 12]
            step = beat / 2
            for k in range(nbeats * 2):
                chord_tr.note(t + k * step, step * 1.8, seq[k % len(seq)], vel)
        # The chord's bass: the bass line's note in a band, else the voicing's lowest note.
        bass_pc = (root + INTERVALS[typ][inv]) % 12
        if band:
            bass_pc = bass_pc if inv and rng.random() < 0.7 else root
            bp = 36 + ((bass_pc - 36) % 12)
            for b in range(0, nbeats, 2):
                bass_tr.note(t + b * beat, beat * 1.8, bp, 90)
                if b + 1 < nbeats and rng.random() < 0.4:
                    fifth = bp + 7 if bp + 7 < 55 else bp - 5
                    bass_tr.note(t + (b + 1) * beat, beat * 0.9, fifth, 80)
            for b in range(nbeats):
                bt = t + b * beat
                drum_tr.note(bt, 0.1, 36 if b % 2 == 0 else 38, 90)
                drum_tr.note(bt, 0.1, 42, 60)
                drum_tr.note(bt + beat / 2, 0.1, 42, 50)
            # Melody: chord tones on strong beats, scale tones between.
            ct = [(root + i) % 12 for i in INTERVALS[typ]]
            mt = t
            while mt < t + length - 0.05:
                d = rng.choice([beat, beat / 2, beat, 2 * beat])
                d = min(d, t + length - mt)
                on_beat = abs(((mt - t) / beat) - round((mt - t) / beat)) < 1e-6
                pc = rng.choice(ct) if on_beat or rng.random() < 0.5 else (keyroot + rng.choice(scale)) % 12
                mp = 72 + ((pc - 72) % 12)
                if rng.random() < 0.85:
                    mel_tr.note(mt, d * 0.9, mp, rng.randint(60, 85))
                mt += d
        if bass_pc != root:
            label += "/" + NAMES[bass_pc]
        if not labels or labels[-1][1] != label:
            labels.append((t, label))
        t += length
    # End: silence of two seconds after the last chord rings out.
    labels.append((t, "N"))
    total = t + 2.0
    programs = "/".join(str(tr.program) for tr in tracks if tr.channel != 9)
    truth = BarTruth(bars, beat, [(0.0, total, keyroot, minor)])
    return tracks, labels, total, "%d\t%s\t%s" % (bpm, pattern, programs), truth


BAR_CHORD_PROGRAMS = [0, 4, 16, 19, 24, 25, 61]   # no strings or pad: their slow attack hides the beats
METERS = {"4/4": (4, 1), "3/4": (3, 1), "6/8": (2, 3)}   # felt beats per bar, pulses per felt beat


def make_meter_song(rng, seconds, keyroot, minor, meter, band, tempo_change, modulate):
    """A song in 4/4, 3/4 or 6/8 (felt in two dotted quarters), with a tempo change and a modulation halfway
    when asked; returns tracks, labels, end time, info and its BarTruth."""
    per_bar, pulses = METERS[meter]
    bpm = rng.randint(50, 80) if meter == "6/8" else rng.randint(75, 150)
    beat = 60.0 / bpm
    chord_tr = Track(0, rng.choice(BAR_CHORD_PROGRAMS))
    tracks = [chord_tr]
    if band:
        bass_tr, mel_tr, drum_tr = Track(1, rng.choice(BASS_PROGRAMS)), Track(2, rng.choice(MELODY_PROGRAMS)), Track(9, 0)
        tracks += [bass_tr, mel_tr, drum_tr]
    pattern = rng.choice(["comp", "arp"])
    key, labels, bars, beats = keyroot, [], [], []
    keys = [[0.0, None, keyroot, minor]]
    t, prev, first = 0.0, None, True
    changed = moved = False
    while t < seconds:
        if tempo_change and not changed and t > seconds * 0.45:
            beat *= rng.choice([0.85, 0.9, 1.12, 1.18])
            changed = True
        if modulate and not moved and t > seconds * 0.6:
            key = (key + rng.choice([2, 5, 7, 10, 1])) % 12
            keys[-1][1] = t
            keys.append([t, None, key, minor])
            moved, prev, first = True, None, True
        if first:
            deg, typ = 0, ("Min" if minor else "Maj")
            first = False
        else:
            deg, typ = pick(rng, MINOR_CHORDS if minor else MAJOR_CHORDS)
            while prev == (deg, typ):
                deg, typ = pick(rng, MINOR_CHORDS if minor else MAJOR_CHORDS)
        prev = (deg, typ)
        root = (key + deg) % 12
        nbars = rng.choice([1, 1, 1, 2])
        notes = voicing(rng, root, typ, 0)
        vel = rng.randint(75, 100)
        label = NAMES[root] + typ
        if not labels or labels[-1][1] != label:
            labels.append((t, label))
        pulse = beat / pulses
        for b in range(nbars):
            bt = t + b * per_bar * beat
            bars.append((bt, per_bar))
            beats.append(beat)
            for k in range(per_bar * pulses):       # every pulse: eighths in 6/8, beats otherwise
                pt = bt + k * pulse
                accent = 12 if k == 0 else 0
                if pattern == "comp":
                    if k % pulses == 0 or meter == "6/8":
                        for p in notes:
                            chord_tr.note(pt, pulse * 0.8, p, min(120, vel - 12 + accent))
                else:
                    seq = notes + [notes[0] + 12]
                    chord_tr.note(pt, pulse * 1.8, seq[k % len(seq)], min(120, vel - 10 + accent))
            if band:
                bp = 36 + ((root - 36) % 12)
                bass_tr.note(bt, beat * (per_bar - 0.2 if meter != "4/4" else 1.8), bp, 95)
                if meter == "4/4":
                    bass_tr.note(bt + 2 * beat, beat * 1.8, bp + 7 if bp + 7 < 55 else bp - 5, 80)
                for k in range(per_bar * pulses):
                    pt = bt + k * pulse
                    if meter == "6/8":
                        drum = 36 if k == 0 else 38 if k == 3 else None
                    elif meter == "3/4":
                        drum = 36 if k == 0 else 38 if k == 2 else None
                    else:
                        drum = 36 if k in (0, 2) else 38
                    if drum:
                        drum_tr.note(pt, 0.1, drum, 100 if k == 0 else 85)
                    drum_tr.note(pt, 0.1, 42, 70 if k % pulses == 0 else 50)
                    if pulses == 1:
                        drum_tr.note(pt + pulse / 2, 0.1, 42, 45)
                ct = [(root + i) % 12 for i in INTERVALS[typ]]
                for k in range(per_bar):
                    if rng.random() < 0.8:
                        pc = rng.choice(ct)
                        mel_tr.note(bt + k * beat, beat * 0.9, 72 + ((pc - 72) % 12), rng.randint(60, 85))
        t += nbars * per_bar * beat
    labels.append((t, "N"))
    total = t + 2.0
    keys[-1][1] = total
    flags = ",".join(f for f, on in (("tempo", tempo_change), ("modulates", modulate)) if on)
    programs = "/".join(str(tr.program) for tr in tracks if tr.channel != 9)
    info = "%d\t%s\t%s\t%s\t%s" % (bpm, meter, pattern, programs, flags or "-")
    return tracks, labels, total, info, BarTruth(bars, beats, [tuple(k) for k in keys])


def generate_bars(outdir, songs, seconds, seed):
    """The bar songs: meters 4/4, 3/4 and 6/8 in turn, a tempo change in every third song, a modulation in
    every second; a band in three songs of four. keys.tsv: name, key, bpm, meter, pattern, programs, flags."""
    rng = random.Random(seed * 1000 + 23)
    os.makedirs(os.path.join(outdir, "ref"), exist_ok=True)
    lines = []
    for k in range(songs):
        keyroot, minor = rng.randrange(12), k % 3 == 2
        meter = ["4/4", "3/4", "6/8"][k % 3]
        tracks, labels, total, info, truth = make_meter_song(rng, seconds, keyroot, minor, meter, k % 4 != 3,
                                                             k % 3 == 1 or k % 6 == 3, k % 2 == 1)
        name = "song%02d" % k
        write_midi(os.path.join(outdir, name + ".mid"), tracks, 0)
        with open(os.path.join(outdir, "ref", name + ".txt"), "w") as f:
            for tm, lab in labels:
                f.write("%.3f\t%s\n" % (tm, lab))
            f.write("%.3f\tN\n" % total)
        truth.write(os.path.join(outdir, "bars", name), meter)
        lines.append("%s\t%s%s\t%s\n" % (name, NAMES[keyroot], "moll" if minor else "dur", info))
    with open(os.path.join(outdir, "keys.tsv"), "w") as f:
        f.writelines(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--songs", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--hard", action="store_true")
    ap.add_argument("--bars", action="store_true")
    ap.add_argument("--detune", default="", help="cents, comma-separated: song k detuned by the (k mod n)-th "
                    "(e.g. 45,-45,50,-50: tunings near a half-semitone), instead of every fifth song 20 cents flat")
    args = ap.parse_args()
    detunes = [float(c) for c in args.detune.split(",") if c.strip()]
    if args.hard:
        import hard_songs
        hard_songs.generate(args.outdir, args.songs, args.seconds, args.seed, bars=args.bars)
        return
    if args.bars:
        generate_bars(args.outdir, args.songs, args.seconds, args.seed)
        return
    rng = random.Random(args.seed)
    os.makedirs(os.path.join(args.outdir, "ref"), exist_ok=True)
    keylines = []
    roots = list(range(12))
    rng.shuffle(roots)
    for k in range(args.songs):
        keyroot = roots[k % 12]
        minor = k % 3 == 1
        band = k % 4 != 0
        silence = k % 3 == 0
        detune = k % 5 == 2 if not detunes else detunes[k % len(detunes)] != 0
        tracks, labels, total, bpm, truth = make_song(rng, k, args.seconds, keyroot, minor, band, silence, detune)
        # 20 cents flat (or the --detune cents) with the usual bend range of 2 semitones
        cents = detunes[k % len(detunes)] if detunes else -20.0 if detune else 0.0
        bend = max(-8192, min(8191, int(round(8192 * cents / 200))))
        name = "song%02d" % k
        write_midi(os.path.join(args.outdir, name + ".mid"), tracks, bend)
        with open(os.path.join(args.outdir, "ref", name + ".txt"), "w") as f:
            for tm, lab in labels:
                f.write("%.3f\t%s\n" % (tm, lab))
            f.write("%.3f\tN\n" % total)
        truth.write(os.path.join(args.outdir, "bars", name), "4/4")
        keylines.append("%s\t%s%s\t%s\t%s%s%s\n" % (name, NAMES[keyroot], "moll" if minor else "dur", bpm,
                                                 "band" if band else "solo", ",silence" if silence else "",
                                                 (",detuned" + (" %+g" % cents if detunes else "")) if detune else ""))
    with open(os.path.join(args.outdir, "keys.tsv"), "w") as f:
        f.writelines(keylines)


if __name__ == "__main__":
    main()

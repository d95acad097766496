#!/usr/bin/env python3
"""Songs as hard as real mixes, for gen_songs.py --hard (run_eval.py --hard renders and mixes them).

Use:
 1. gen_songs.py OUTDIR --hard [--songs 16] [--seconds 60] [--seed 7]   (calls generate below)
 2. For every song k: OUTDIR/stems/songK.band.mid (keys, bass, counter-line), songK.drums.mid, songK.gtr.mid
    (strummed guitar), songK.voice.wav (the sung lead, 44.1 kHz mono 16 bit), songK.mix (mix settings,
    "name value" lines), and OUTDIR/ref/songK.txt (Harte labels, "time<TAB>label", the last line's time ends the song) and the
    line "songK<TAB>Ddur<TAB>..." in keys.tsv.

What makes real recordings hard and is put in here:
 * a counter-line (trumpet, sax, lead synth, guitar or harmonica) of pentatonic fills of the key;
 * a sung-like lead above the band: a harmonic source shaped by the formants of five vowels, vibrato of
   5 to 6.5 Hz and 30 to 80 cents after a short delay, slides into notes and scoops from below, breath
   noise, and melody notes outside the chord (scale tones, chromatic neighbours), loud in the mix;
 * a strummed guitar (strings 8 to 18 ms apart, down and up strokes, muted ghost strokes), mostly
   distorted (run_eval.py drives it through a soft clipper) with open-string colour tones;
 * loud drums: kick, snare, open and closed hi-hats, crash cymbals at phrase starts, a ride in some songs,
   tom fills before some bars;
 * extended voicings labelled with their true chord: add9 (maj(9)), 6 (maj6), sus4 (resolving to the
   triad), dominant 9th (9), min(9), min7, 7; inversions labelled with their bass (C:maj/3); passing
   chords of one or two beats between the main ones;
 * detuning of every song by -35 to +35 cents (pitch bend, and the voice with it);
 * the lead's last note of a chord held now and then a beat into the next one;
 * in run_eval.py: reverb (sox, 40 to 80% reverberance, +2 dB wet) and compression on the mix, then an MP3 round trip (16 kHz mono, 32 kbit/s,
   back to 44.1 kHz WAV), as the real-recording set's sources were made.
"""
import math
import os
import random
import wave

import numpy as np

import gen_songs
from gen_songs import NAMES, Track, write_midi

SR = 44100

# Chord qualities: semitones above the root, and the Harte shorthand (or interval list).
QUALITIES = {
    "maj": [0, 4, 7], "min": [0, 3, 7], "7": [0, 4, 7, 10], "min7": [0, 3, 7, 10],
    "maj(9)": [0, 4, 7, 14], "maj6": [0, 4, 7, 9], "sus4": [0, 5, 7], "9": [0, 4, 7, 10, 14],
    "min(9)": [0, 3, 7, 14],
}
# Harte names of the bass intervals an inversion can have.
BASS_DEGREE = {3: "b3", 4: "3", 7: "5", 10: "b7"}

# (degree above the tonic, quality, weight) of the main chords of a major and a minor key.
MAJOR_TABLE = [(0, "maj", 5), (0, "maj(9)", 2), (0, "maj6", 1), (0, "sus4", 1), (2, "min", 2), (2, "min7", 2),
               (4, "min", 2), (5, "maj", 4), (5, "maj(9)", 1), (5, "maj6", 1), (7, "maj", 3), (7, "7", 3),
               (7, "9", 1), (7, "sus4", 1), (9, "min", 3), (9, "min7", 2), (9, "min(9)", 1), (2, "7", 1),
               (10, "maj", 1)]
MINOR_TABLE = [(0, "min", 5), (0, "min7", 2), (0, "min(9)", 1), (5, "min", 3), (5, "min7", 1), (7, "maj", 2),
               (7, "7", 3), (7, "sus4", 1), (8, "maj", 3), (8, "maj(9)", 1), (3, "maj", 3), (3, "maj6", 1),
               (10, "maj", 3), (10, "9", 1)]
# Vowel formants (Hz) and bandwidths: a, e, i, o, u of a singing voice.
VOWELS = [((800, 80), (1150, 90), (2900, 120)), ((400, 60), (1600, 80), (2700, 120)),
          ((300, 50), (2100, 90), (3000, 120)), ((450, 70), (800, 80), (2830, 100)),
          ((325, 50), (700, 60), (2530, 170))]


def pick(rng, table):
    return gen_songs.pick(rng, table)


def harte(root, quality, bass_interval=0):
    label = NAMES[root] + ":" + quality
    return label + ("/" + BASS_DEGREE[bass_interval] if bass_interval else "")


def guitar_voicing(root, intervals):
    """Up to six strings of chord tones from the root between E2 and D#3 up, at least a minor third apart."""
    notes = [40 + ((root - 40) % 12)]
    pcs = [(root + i) % 12 for i in intervals]
    for pc in (pcs[1:] + pcs[:1]) * 3:
        p = notes[-1] + 3 + ((pc - notes[-1] - 3) % 12)
        if len(notes) == 6 or p > 76:
            break
        notes.append(p)
    return notes


def keys_voicing(rng, root, intervals, inversion):
    pcs = [(root + i) % 12 for i in intervals]
    return gen_songs.stacked_voicing(pcs, inversion, 53 + rng.randint(0, 7))


def synth_voice(notes, total, cents, rng):
    """The sung lead: notes (start, dur, midi, vowel, slide_from) as a float32 signal at SR."""
    out = np.zeros(int(total * SR) + SR, dtype=np.float32)
    for start, dur, midi, vowel, slide_from in notes:
        n = int(dur * SR)
        if n < 64:
            continue
        t = np.arange(n) / SR
        pitch = np.full(n, float(midi))
        if slide_from is not None:       # glide from the previous note (or a scoop from below)
            glide = min(0.12, dur * 0.4)
            g = t < glide
            pitch[g] = slide_from + (midi - slide_from) * (0.5 - 0.5 * np.cos(np.pi * t[g] / glide))
        rate, depth = rng.uniform(5.0, 6.5), rng.uniform(0.3, 0.8)
        onset = np.clip((t - 0.18) / 0.25, 0.0, 1.0)
        pitch += depth * onset * np.sin(2 * np.pi * rate * t + rng.uniform(0, 6.28))
        f0 = 440.0 * 2.0 ** ((pitch + cents / 100.0 - 69) / 12.0)
        phase = 2 * np.pi * np.cumsum(f0) / SR
        env = np.minimum(1.0, t / 0.04) * np.minimum(1.0, (dur - t) / 0.06)
        env *= 1.0 + 0.15 * np.sin(2 * np.pi * rng.uniform(2, 4) * t)
        formants = VOWELS[vowel]
        sig = np.zeros(n)
        fmean = float(np.mean(f0))
        for h in range(1, int(5000 / fmean) + 1):
            fh = h * fmean
            gain = sum(1.0 / math.sqrt(1.0 + ((fh - F) / (bw / 2.0)) ** 2) for F, bw in formants)
            sig += (gain / h ** 0.7) * np.sin(h * phase)
        sig *= env / max(1e-9, np.max(np.abs(sig)))
        breath = np.convolve(np.random.default_rng(rng.randint(0, 1 << 30)).standard_normal(n), np.ones(4) / 4, "same")
        sig += 0.03 * breath * env
        i0 = int(start * SR)
        out[i0:i0 + n] += (0.5 * sig).astype(np.float32)
    return out


def write_wav(path, signal):
    pcm = np.clip(signal, -1.0, 1.0)
    data = (pcm * 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(data)


def make_hard_song(rng, seconds, keyroot, minor, silence):
    bpm = rng.randint(72, 150)
    beat = 60.0 / bpm
    bar = 4 * beat
    start = rng.uniform(1.0, 2.5) if silence else 0.0
    table = MINOR_TABLE if minor else MAJOR_TABLE
    scale = gen_songs.MINOR_SCALE if minor else gen_songs.MAJOR_SCALE
    keys = Track(0, rng.choice([0, 2, 4, 16, 17, 48, 50, 89]))
    riff = Track(2, rng.choice([56, 65, 81, 27, 22]))   # a counter-line: trumpet, sax, lead, guitar, harmonica
    pentatonic = [0, 3, 5, 7, 10] if minor else [0, 2, 4, 7, 9]
    bass = Track(1, rng.choice([33, 34, 38]))
    gtr = Track(3, rng.choice([29, 30, 30, 30, 25]))
    drums = Track(9, 0)
    ride = rng.random() < 0.4
    voice_notes = []
    labels = [(0.0, "N")] if start > 0 else []
    t, prev, first = start, None, True
    end = start + seconds
    bar_index = 0
    last_voice = None
    bars = []   # (start, beats) of every bar: a chord of two beats is a bar of two
    while t < end - bar * 0.5:
        if first:
            deg, quality = 0, "min" if minor else "maj"
            first = False
        else:
            deg, quality = pick(rng, table)
            while prev == (deg, quality):
                deg, quality = pick(rng, table)
        prev = (deg, quality)
        root = (keyroot + deg) % 12
        nbeats = rng.choice([4, 4, 4, 8, 2])
        for b0 in range(0, nbeats, 4):
            bars.append((t + b0 * beat, min(4, nbeats - b0)))
        # The chord's beats, with a passing chord on its last one or two beats now and then.
        segments = [(root, quality, nbeats)]
        if nbeats >= 4 and rng.random() < 0.35:
            pdeg, pq = pick(rng, table)
            pbeats = rng.choice([1, 2])
            segments = [(root, quality, nbeats - pbeats), ((keyroot + pdeg) % 12, pq, pbeats)]
        if quality == "sus4" and nbeats >= 4 and len(segments) == 1:   # a suspension resolves
            segments = [(root, "sus4", nbeats // 2), (root, "maj", nbeats - nbeats // 2)]
        for sroot, sq, sbeats in segments:
            if t >= end:
                break
            intervals = QUALITIES[sq]
            length = sbeats * beat
            triad = [i for i in intervals if i < 12]
            inv = rng.choice([0, 0, 0, 1, 2]) if len(triad) >= 3 and sq != "sus4" else 0
            bass_iv = triad[inv] if inv and triad[inv] in BASS_DEGREE else 0
            label = harte(sroot, sq, bass_iv)
            if not labels or labels[-1][1] != label:
                labels.append((t, label))
            # Keys: held or comped close voicing with the extension in it.
            kv = keys_voicing(rng, sroot, [i % 12 for i in intervals], 0)
            if rng.random() < 0.5:
                for p in kv:
                    keys.note(t, length * 0.95, p, rng.randint(55, 80))
            else:
                for b in range(sbeats):
                    for p in kv:
                        keys.note(t + b * beat + 0.5 * beat, beat * 0.4, p, rng.randint(50, 75))
            # Bass: the inversion's bass or the root, with fifths and approach notes.
            bpc = (sroot + bass_iv) % 12
            bp = 28 + ((bpc - 28) % 12)
            for b in range(sbeats):
                pitch = bp
                if b % 2 == 1 and rng.random() < 0.5:
                    pitch = bp + 7 if bp + 7 < 50 else bp - 5
                elif b == sbeats - 1 and rng.random() < 0.5:
                    pitch = bp + rng.choice([-1, 2, -2])   # approach note outside the chord
                bass.note(t + b * beat, beat * 0.9, pitch, rng.randint(90, 115))
            # Guitar: eighth-note strums, down on the beat, up between; some ghost (muted) strokes.
            gv = guitar_voicing(sroot, intervals)
            for e in range(sbeats * 2):
                if rng.random() < 0.15:
                    continue
                st = t + e * beat / 2
                down = e % 2 == 0
                strings = gv if down else list(reversed(gv[-4:]))
                gap = rng.uniform(0.008, 0.018)
                muted = rng.random() < 0.2
                for j, p in enumerate(strings):
                    gtr.note(st + j * gap, (0.06 if muted else beat / 2 * 0.95), p,
                             rng.randint(85, 120) if down else rng.randint(65, 95))
            # Drums: kick and snare loud, hats, crash on every fourth bar, fills.
            for b in range(sbeats):
                bt = t + b * beat
                drums.note(bt, 0.1, 36 if b % 2 == 0 else 38, rng.randint(110, 127))
                if b % 2 == 1 and rng.random() < 0.3:
                    drums.note(bt + beat / 2, 0.1, 36, 100)
                cym = 51 if ride else (46 if rng.random() < 0.25 else 42)
                drums.note(bt, 0.1, cym, rng.randint(85, 110))
                drums.note(bt + beat / 2, 0.1, cym, rng.randint(70, 95))
            if bar_index % 4 == 0:
                drums.note(t, 0.5, rng.choice([49, 57]), 120)
            if rng.random() < 0.2 and sbeats >= 2:
                for k, tom in enumerate([50, 48, 45, 43]):
                    drums.note(t + length - beat + k * beat / 4, 0.1, tom, 115)
            # Counter-line: pentatonic fills of the key over the chords, in the gaps of the voice.
            if rng.random() < 0.8:
                ft = t + rng.choice([0.5, 1.0, 1.5]) * beat
                while ft < t + length - beat / 4:
                    rp = 62 + ((keyroot + rng.choice(pentatonic) - 62) % 12) + rng.choice([0, 12])
                    riff.note(ft, beat * 0.45, rp, rng.randint(70, 100))
                    ft += rng.choice([0.5, 0.5, 1.0]) * beat
            # Voice: phrases over most bars; chord tones on strong beats, else scale tones and neighbours;
            # now and then the last note is held a beat into the next chord.
            ct = [(sroot + i) % 12 for i in intervals]
            vt = t
            while vt < t + length - 0.1:
                d = min(rng.choice([beat, beat / 2, beat / 2, 1.5 * beat, 2 * beat]), t + length - vt)
                if rng.random() < 0.2:          # a breath
                    vt += d
                    last_voice = None
                    continue
                on_beat = abs((vt - t) / beat - round((vt - t) / beat)) < 1e-6
                r = rng.random()
                if on_beat and r < 0.45:
                    pc = rng.choice(ct)
                elif r < 0.7:
                    pc = (keyroot + rng.choice(scale)) % 12
                else:
                    pc = (rng.choice(ct) + rng.choice([1, -1, 2])) % 12   # a neighbour outside the chord
                target = last_voice if last_voice is not None else 64
                mp = 57 + ((pc - 57) % 12)
                if abs(mp + 12 - target) < abs(mp - target) and mp + 12 <= 76:
                    mp += 12
                slide = None
                if last_voice is not None and rng.random() < 0.4:
                    slide = last_voice
                elif rng.random() < 0.2:
                    slide = mp - rng.choice([1, 2])      # scoop from below
                if vt + d >= t + length - 0.01 and rng.random() < 0.3:
                    d += beat           # held over the chord change
                voice_notes.append((vt, d * 0.95, mp, rng.randrange(len(VOWELS)), slide))
                last_voice = mp
                vt += d
            t += length
        bar_index += max(1, nbeats // 4)
    labels.append((t, "N"))
    total = t + 2.0
    info = "%d\thard\t%d/%d/%d/%d" % (bpm, keys.program, bass.program, riff.program, gtr.program)
    return (keys, bass, riff), drums, gtr, voice_notes, labels, total, info, gen_songs.BarTruth(
        bars, beat, [(0.0, total, keyroot, minor)])


def make_hard_meter_song(rng, seconds, keyroot, minor, silence, meter, tempo_change, modulate):
    """A hard song for judging bars: the band of make_hard_song in 4/4, 3/4 or 6/8 (felt in two dotted
    quarters), the drums in the meter's pattern from each bar's start, chords of one or two bars or of half a
    4/4 bar in pairs, now and then a 4/4 bar shortened to two beats (as bands do), a passing chord on a bar's
    last beat or two, a tempo change of 10 to 18% near the middle and a modulation at 60% when asked."""
    per_bar, pulses = gen_songs.METERS[meter]
    bpm = rng.randint(50, 80) if meter == "6/8" else rng.randint(76, 150)
    beat = 60.0 / bpm
    start = rng.uniform(1.0, 2.5) if silence else 0.0
    key = keyroot
    keys_track = Track(0, rng.choice([0, 2, 4, 16, 17, 48, 50, 89]))
    riff = Track(2, rng.choice([56, 65, 81, 27, 22]))
    bass = Track(1, rng.choice([33, 34, 38]))
    gtr = Track(3, rng.choice([29, 30, 30, 30, 25]))
    drums = Track(9, 0)
    ride = rng.random() < 0.4
    voice_notes = []
    labels = [(0.0, "N")] if start > 0 else []
    key_regions = [[0.0, None, keyroot, minor]]
    t, prev, first = start, None, True
    end = start + seconds
    bar_index = 0
    last_voice = None
    bars, beats = [], []   # (start, beats) of every bar and its beat length
    changed = moved = False
    half = 0               # beats left of a 4/4 bar split into two chords
    while t < end - per_bar * beat * 0.5:
        if half == 0:
            if tempo_change and not changed and t > start + seconds * 0.45:
                beat *= rng.choice([0.85, 0.9, 1.12, 1.18])
                changed = True
            if modulate and not moved and t > start + seconds * 0.6:
                key = (key + rng.choice([2, 5, 7, 10, 1])) % 12
                key_regions[-1][1] = t
                key_regions.append([t, None, key, minor])
                moved, prev, first = True, None, True
        table = MINOR_TABLE if minor else MAJOR_TABLE
        scale = gen_songs.MINOR_SCALE if minor else gen_songs.MAJOR_SCALE
        pentatonic = [0, 3, 5, 7, 10] if minor else [0, 2, 4, 7, 9]
        if first:
            deg, quality = 0, "min" if minor else "maj"
            first = False
        else:
            deg, quality = pick(rng, table)
            while prev == (deg, quality):
                deg, quality = pick(rng, table)
        prev = (deg, quality)
        root = (key + deg) % 12
        # The chord's length in beats, and the bars it starts.
        if half:
            nbeats, half = half, 0
        else:
            r = rng.random()
            if meter == "4/4" and r < 0.2:
                nbeats, half = 2, 2                  # half a bar, the other half the next chord
                bars.append((t, 4))
                beats.append(beat)
            elif meter == "4/4" and r < 0.23:
                nbeats = 2                           # a bar of two beats
                bars.append((t, 2))
                beats.append(beat)
            else:
                nbeats = per_bar * rng.choice([1, 1, 1, 2])
                for b0 in range(0, nbeats, per_bar):
                    bars.append((t + b0 * beat, per_bar))
                    beats.append(beat)
        segments = [(root, quality, nbeats)]
        if nbeats >= per_bar and nbeats >= 2 and rng.random() < 0.35:
            pdeg, pq = pick(rng, table)
            pbeats = 1 if per_bar < 4 else rng.choice([1, 2])
            segments = [(root, quality, nbeats - pbeats), ((key + pdeg) % 12, pq, pbeats)]
        if quality == "sus4" and nbeats >= 2 and len(segments) == 1:
            segments = [(root, "sus4", nbeats // 2), (root, "maj", nbeats - nbeats // 2)]
        for sroot, sq, sbeats in segments:
            if t >= end:
                break
            intervals = QUALITIES[sq]
            length = sbeats * beat
            triad = [i for i in intervals if i < 12]
            inv = rng.choice([0, 0, 0, 1, 2]) if len(triad) >= 3 and sq != "sus4" else 0
            bass_iv = triad[inv] if inv and triad[inv] in BASS_DEGREE else 0
            label = harte(sroot, sq, bass_iv)
            if not labels or labels[-1][1] != label:
                labels.append((t, label))
            pulse = beat / (pulses if pulses > 1 else 2)
            kv = keys_voicing(rng, sroot, [i % 12 for i in intervals], 0)
            if rng.random() < 0.5:
                for p in kv:
                    keys_track.note(t, length * 0.95, p, rng.randint(55, 80))
            else:
                for b in range(sbeats):
                    for k in range(1, pulses if pulses > 1 else 2):
                        for p in kv:
                            keys_track.note(t + b * beat + k * pulse, pulse * 0.8, p, rng.randint(50, 75))
            bpc = (sroot + bass_iv) % 12
            bp = 28 + ((bpc - 28) % 12)
            for b in range(sbeats):
                pitch = bp
                if b % 2 == 1 and rng.random() < 0.5:
                    pitch = bp + 7 if bp + 7 < 50 else bp - 5
                elif b == sbeats - 1 and rng.random() < 0.5:
                    pitch = bp + rng.choice([-1, 2, -2])
                bass.note(t + b * beat, beat * 0.9, pitch, rng.randint(90, 115))
            gv = guitar_voicing(sroot, intervals)
            steps = pulses if pulses > 1 else 2
            for e in range(sbeats * steps):
                if rng.random() < 0.15:
                    continue
                st = t + e * pulse
                down = e % steps == 0
                strings = gv if down else list(reversed(gv[-4:]))
                gap = rng.uniform(0.008, 0.018)
                muted = rng.random() < 0.2
                for j, p in enumerate(strings):
                    gtr.note(st + j * gap, (0.06 if muted else pulse * 0.95), p,
                             rng.randint(85, 120) if down else rng.randint(65, 95))
            # Drums in the meter's pattern, counted from the bar's start.
            for b in range(sbeats):
                bt = t + b * beat
                place = next((int(round((bt - s0) / beat)) for s0, n in reversed(bars) if s0 <= bt + 1e-6), 0)
                if meter == "6/8":
                    drums.note(bt, 0.1, 36 if place == 0 else 38, rng.randint(110, 127))
                elif meter == "3/4":
                    drums.note(bt, 0.1, 36 if place == 0 else 38, rng.randint(110, 127) if place == 0 else rng.randint(80, 100))
                else:
                    drums.note(bt, 0.1, 36 if place % 2 == 0 else 38, rng.randint(110, 127))
                    if place % 2 == 1 and rng.random() < 0.3:
                        drums.note(bt + beat / 2, 0.1, 36, 100)
                cym = 51 if ride else (46 if rng.random() < 0.25 else 42)
                for k in range(steps):
                    drums.note(bt + k * pulse, 0.1, cym, rng.randint(85, 110) if k == 0 else rng.randint(70, 95))
            if t == bars[-1][0] and bar_index % 4 == 0:
                drums.note(t, 0.5, rng.choice([49, 57]), 120)
            if rng.random() < 0.2 and sbeats >= 2:
                for k, tom in enumerate([50, 48, 45, 43]):
                    drums.note(t + length - beat + k * beat / 4, 0.1, tom, 115)
            if rng.random() < 0.8:
                ft = t + rng.choice([0.5, 1.0, 1.5]) * beat
                while ft < t + length - beat / 4:
                    rp = 62 + ((key + rng.choice(pentatonic) - 62) % 12) + rng.choice([0, 12])
                    riff.note(ft, beat * 0.45, rp, rng.randint(70, 100))
                    ft += rng.choice([0.5, 0.5, 1.0]) * beat
            ct = [(sroot + i) % 12 for i in intervals]
            vt = t
            while vt < t + length - 0.1:
                d = min(rng.choice([beat, beat / 2, beat / 2, 1.5 * beat, 2 * beat]), t + length - vt)
                if rng.random() < 0.2:
                    vt += d
                    last_voice = None
                    continue
                on_beat = abs((vt - t) / beat - round((vt - t) / beat)) < 1e-6
                r = rng.random()
                if on_beat and r < 0.45:
                    pc = rng.choice(ct)
                elif r < 0.7:
                    pc = (key + rng.choice(scale)) % 12
                else:
                    pc = (rng.choice(ct) + rng.choice([1, -1, 2])) % 12
                target = last_voice if last_voice is not None else 64
                mp = 57 + ((pc - 57) % 12)
                if abs(mp + 12 - target) < abs(mp - target) and mp + 12 <= 76:
                    mp += 12
                slide = None
                if last_voice is not None and rng.random() < 0.4:
                    slide = last_voice
                elif rng.random() < 0.2:
                    slide = mp - rng.choice([1, 2])
                if vt + d >= t + length - 0.01 and rng.random() < 0.3:
                    d += beat
                voice_notes.append((vt, d * 0.95, mp, rng.randrange(len(VOWELS)), slide))
                last_voice = mp
                vt += d
            t += length
        bar_index = len(bars)
    labels.append((t, "N"))
    total = t + 2.0
    key_regions[-1][1] = total
    flags = ",".join(f for f, on in (("tempo", tempo_change), ("modulates", modulate)) if on)
    info = "%d\t%s\thard\t%d/%d/%d/%d\t%s" % (bpm, meter, keys_track.program, bass.program, riff.program,
                                               gtr.program, flags or "-")
    return (keys_track, bass, riff), drums, gtr, voice_notes, labels, total, info, gen_songs.BarTruth(
        bars, beats, [tuple(k) for k in key_regions])


def generate(outdir, songs, seconds, seed, bars=False):
    """The hard songs; with bars the songs of make_hard_meter_song: 4/4, 3/4 and 6/8 in turn, a tempo change
    in every third, a modulation in every second."""
    rng = random.Random(seed * 1000 + 29 if bars else seed)
    os.makedirs(os.path.join(outdir, "ref"), exist_ok=True)
    os.makedirs(os.path.join(outdir, "stems"), exist_ok=True)
    keylines = []
    roots = list(range(12))
    rng.shuffle(roots)
    for k in range(songs):
        keyroot = roots[k % 12]
        minor = k % 3 == 1
        silence = k % 4 == 0
        cents = rng.uniform(-35.0, 35.0)
        meter = ["4/4", "3/4", "6/8"][k % 3] if bars else "4/4"
        if bars:
            band, drums, gtr, voice, labels, total, info, truth = make_hard_meter_song(
                rng, seconds, keyroot, minor, silence, meter, k % 3 == 1 or k % 6 == 3, k % 2 == 1)
        else:
            band, drums, gtr, voice, labels, total, info, truth = make_hard_song(rng, seconds, keyroot, minor, silence)
        bend = int(round(8192 * cents / 200.0))          # the usual bend range of two semitones
        name = "song%02d" % k
        stem = os.path.join(outdir, "stems", name)
        write_midi(stem + ".band.mid", list(band), bend)
        write_midi(stem + ".drums.mid", [drums], 0)
        write_midi(stem + ".gtr.mid", [gtr], bend)
        write_wav(stem + ".voice.wav", synth_voice(voice, total, cents, rng))
        distorted = gtr.program in (29, 30)
        with open(stem + ".mix", "w") as f:
            f.write("band %.2f\ndrums %.2f\ngtr %.2f\nvoice %.2f\ndrive %.1f\nreverb %d\n" % (
                rng.uniform(0.7, 1.0), rng.uniform(2.2, 3.2), rng.uniform(0.6, 1.0), rng.uniform(1.4, 2.0),
                rng.uniform(10.0, 30.0) if distorted else 1.0, rng.randint(40, 80)))
        with open(os.path.join(outdir, "ref", name + ".txt"), "w") as f:
            for tm, lab in labels:
                f.write("%.3f\t%s\n" % (tm, lab))
            f.write("%.3f\tN\n" % total)
        truth.write(os.path.join(outdir, "bars", name), meter)
        keylines.append("%s\t%s%s\t%s\t%+.0f cents\n" % (name, NAMES[keyroot], "moll" if minor else "dur", info, cents))
    with open(os.path.join(outdir, "keys.tsv"), "w") as f:
        f.writelines(keylines)

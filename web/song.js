// A song as the player shows it, from the analysis's JSON (and the corrected chords when there are):
// chord segments, beats grouped into bars, keys, tempo and tuning. Times in seconds.
//   buildSong(result, edits) -> {duration, segments: [{start, end, chord, label}], bars: [{number, start,
//     end, beats: [t, ...]}], meter "4/4", metered (the analysis gave the meter), beatsFound (it gave beats),
//     keys: [{start, end, name}], tempo 120 (bpm or null), tuning (cents or null)}
// Bars follow the analysis's downbeats (or the bar of each beat) where it gives them, else its beats in
// groups of four, else half-second beats.

import { parseHarte, parseName, noteName, flatKey, notePc } from './chords.js';

function median(values) {
  if (!values.length) return null;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function beatsPerBar(result) {
  const n = parseInt(result.time_signature || '', 10);
  return n > 0 ? n : 4;
}

function barsFrom(result, beats, duration) {
  const per = beatsPerBar(result);
  let starts = [];
  if (Array.isArray(result.downbeats) && result.downbeats.length) {
    starts = result.downbeats.slice();
  } else if (Array.isArray(result.beat_positions) && result.beat_positions.length === beats.length) {
    beats.forEach((t, i) => { if (result.beat_positions[i].beat === 1) starts.push(t); });
  }
  if (!starts.length) for (let i = 0; i < beats.length; i += per) starts.push(beats[i]);
  const bars = [];
  // A pickup before the first downbeat gets a bar of its own.
  if (starts.length && starts[0] > 0.3) starts.unshift(0);
  starts.forEach((start, i) => {
    const end = i + 1 < starts.length ? starts[i + 1] : duration;
    if (end - start < 0.05) return;
    let inBar = beats.filter((t) => t >= start - 1e-3 && t < end - 1e-3);
    if (!inBar.length || inBar[0] > start + 1e-3) inBar = [start, ...inBar];
    bars.push({ number: bars.length + 1, start, end, beats: inBar });
  });
  return bars;
}

function keysFrom(result, duration) {
  const name = (root, minor) => noteName(root, flatKey(root)) + (minor ? ' minor' : ' major');
  const regions = result.key_regions || result.keys;
  if (Array.isArray(regions) && regions.length) {
    return regions.map((k) => {
      const root = typeof k.root === 'number' ? k.root : notePc(k.tonic || '');
      const minor = k.minor === true || k.mode === 'minor';
      return { start: k.start || 0, end: k.end || duration, root, minor, name: k.name || name(root, minor) };
    });
  }
  if (result.key && result.key.tonic) {
    const root = notePc(result.key.tonic);
    const minor = result.key.mode === 'minor';
    return [{ start: 0, end: duration, root, minor, name: result.key.name || name(root, minor) }];
  }
  return [];
}

export function buildSong(result, edits) {
  const duration = result.duration || 0;
  let segments;
  if (edits && Array.isArray(edits.segments)) {
    segments = edits.segments.map((s) => ({ start: s.start, end: s.end, chord: parseName(s.chord) || null, label: null }));
  } else {
    segments = (result.segments || []).map((s) => ({ start: s.start, end: s.end, chord: parseHarte(s.harte), label: s.label }));
  }
  let beats = Array.isArray(result.beats) ? result.beats.filter((t) => t >= 0 && t < duration) : [];
  const beatsFound = beats.length >= 2;
  if (!beatsFound) {
    beats = [];
    for (let t = 0; t < duration; t += 0.5) beats.push(t);
  }
  const bars = barsFrom(result, beats, duration);
  const gaps = beats.slice(1).map((t, i) => t - beats[i]);
  const beatSeconds = median(gaps);
  // A tempo only from the analysis or its beats, never from the half-second grid that stands in for them.
  const tempo = typeof result.tempo_bpm === 'number' ? result.tempo_bpm : beatsFound && beatSeconds ? 60 / beatSeconds : null;
  const per = beatsPerBar(result);
  return {
    duration,
    segments,
    bars,
    meter: result.time_signature || (result.downbeats ? per + '/4' : '4/4'),
    // The analysis gave a meter (with or without the bars' downbeats).
    metered: Boolean(result.time_signature || result.downbeats || result.beat_positions),
    beatsFound,
    keys: keysFrom(result, duration),
    tempo,
    tuning: typeof result.tuning_cents === 'number' ? result.tuning_cents : null,
  };
}

// The index of the segment sounding at time t (the last one that started), or -1.
export function segmentAt(song, t) {
  const s = song.segments;
  let lo = 0, hi = s.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (s[mid].start <= t + 1e-6) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

export function barAt(song, t) {
  const b = song.bars;
  let lo = 0, hi = b.length - 1, found = b.length ? 0 : -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (b[mid].start <= t + 1e-6) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

export function keyAt(song, t) {
  return song.keys.find((k) => t >= k.start && t < k.end) || song.keys[song.keys.length - 1] || null;
}

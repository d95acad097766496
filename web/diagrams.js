// The current chord as a guitar chord diagram (standard tuning) and on a piano keyboard, as SVG text
// (presentation attributes only, no style attributes: the page's Content-Security-Policy forbids them).

import { chordTones, vocabulary } from './chords.js';

const STRINGS = [4, 9, 2, 7, 11, 4];  // E A D G B E, low to high
const shapeCache = new Map();

// The voicings guitarists learn, by the vocabulary's Harte quality. Open chords as they are played
// (frets low E to high E, -1 muted), keyed by the root's pitch class (C = 0); movable shapes as frets
// above the root's fret p on their root string (low E, A or D; null muted): at p = 0 they are the open
// E, A and D chords, higher up the barre chords (the E shape gives F 133211, the A shape Bb x13331).
const GUITAR_OPEN = {
  maj: { 0: [-1, 3, 2, 0, 1, 0], 2: [-1, -1, 0, 2, 3, 2], 7: [3, 2, 0, 0, 0, 3] },
  min: { 2: [-1, -1, 0, 2, 3, 1] },
  7: { 0: [-1, 3, 2, 3, 1, 0], 2: [-1, -1, 0, 2, 1, 2], 7: [3, 2, 0, 0, 0, 1], 11: [-1, 2, 1, 2, 0, 2] },
  min7: { 2: [-1, -1, 0, 2, 1, 1] },
  maj7: { 0: [-1, 3, 2, 0, 0, 0], 2: [-1, -1, 0, 2, 2, 2], 5: [-1, -1, 3, 2, 1, 0], 7: [3, 2, 0, 0, 0, 2] },
  maj6: { 0: [-1, 3, 2, 2, 1, 0], 2: [-1, -1, 0, 2, 0, 2], 4: [0, 2, 2, 1, 2, 0], 7: [3, 2, 0, 0, 0, 0] },
  min6: { 2: [-1, -1, 0, 2, 0, 1], 4: [0, 2, 2, 0, 2, 0], 9: [-1, 0, 2, 2, 1, 2] },
  aug: { 4: [0, 3, 2, 1, 1, 0] },
  dim7: { 2: [-1, -1, 0, 1, 0, 1], 4: [0, 1, 2, 0, 2, 0] },
  sus4: { 0: [-1, 3, 3, 0, 1, 1], 2: [-1, -1, 0, 2, 3, 3] },
  sus2: { 0: [-1, 3, 0, 0, 3, 3], 7: [3, 0, 0, 2, 3, 3] },
};
const GUITAR_MOVABLE = {
  maj: [[0, [0, 2, 2, 1, 0, 0]], [1, [null, 0, 2, 2, 2, 0]]],
  min: [[0, [0, 2, 2, 0, 0, 0]], [1, [null, 0, 2, 2, 1, 0]]],
  7: [[0, [0, 2, 0, 1, 0, 0]], [1, [null, 0, 2, 0, 2, 0]]],
  min7: [[0, [0, 2, 0, 0, 0, 0]], [1, [null, 0, 2, 0, 1, 0]]],
  maj7: [[0, [0, 2, 1, 1, 0, 0]], [1, [null, 0, 2, 1, 2, 0]]],
  maj6: [[0, [0, null, -1, 1, 0, null]], [1, [null, 0, 2, 2, 2, 2]], [2, [null, null, 0, 2, 0, 2]]],
  min6: [[0, [0, null, -1, 0, 0, null]], [1, [null, 0, -2, -1, -2, null]]],
  dim: [[0, [0, 1, 2, 0, null, null]], [1, [null, 0, 1, 2, 1, null]]],
  aug: [[0, [0, null, 2, 1, 1, 0]], [1, [null, 0, -1, -2, -2, null]]],
  sus4: [[0, [0, 2, 2, 2, 0, 0]], [1, [null, 0, 2, 2, 3, 0]]],
  sus2: [[1, [null, 0, 2, 2, 0, 0]], [2, [null, null, 0, 2, 3, 0]]],
  hdim7: [[0, [0, null, 0, 0, -1, null]], [1, [null, 0, 1, 0, 1, null]]],
  dim7: [[0, [0, null, -1, 0, -1, null]], [1, [null, 0, 1, -1, 1, null]]],
};

const fretPitch = (s, f) => (STRINGS[s] + f) % 12;

// Fingers a shape needs: one per fretted string, less what barres save: the first finger across the
// lowest fret (no open string under it), and a finger laid across neighbouring strings on one fret
// reaching to the highest sounding string (Bb6 x13333). Infinity when the frets span more
// than four.
export function guitarFingers(frets) {
  const fretted = frets.map((f, s) => [f, s]).filter(([f]) => f > 0);
  if (!fretted.length) return 0;
  const low = Math.min(...fretted.map(([f]) => f));
  if (Math.max(...fretted.map(([f]) => f)) - low > 3) return Infinity;
  let fingers = fretted.length;
  const lowStrings = fretted.filter(([f]) => f === low).map(([, s]) => s);
  if (lowStrings.length > 1 && !frets.slice(Math.min(...lowStrings)).some((f) => f === 0)) fingers -= lowStrings.length - 1;
  const top = frets.reduce((t, f, s) => (f >= 0 ? s : t), -1);
  let run = 0;
  for (let s = top; s >= 0 && frets[s] > low && frets[s] === frets[top]; s--) run++;
  if (run > 1) fingers -= run - 1;
  return fingers;
}

// Sounds the chord: every tone (the fifth may go from chords of four tones or more, as in the open C7),
// the chord's bass lowest, at least three strings, playable; a string muted between sounding ones only
// where a learned voicing has it (gaps: the jazz shapes 2x221x, 3x232x).
export function guitarShapeFits(chord, frets, gaps) {
  const tones = chordTones(chord);
  const bass = chord.bass >= 0 ? chord.bass : chord.root;
  const first = frets.findIndex((f) => f >= 0);
  if (first < 0 || fretPitch(first, frets[first]) !== bass) return false;
  const last = frets.reduce((t, f, s) => (f >= 0 ? s : t), -1);
  if (last - first < 2 || (!gaps && frets.slice(first, last + 1).some((f) => f < 0))) return false;
  const sounding = new Set(frets.map((f, s) => (f >= 0 ? fretPitch(s, f) : -1)).filter((p) => p >= 0));
  if ([...sounding].some((p) => !tones.includes(p))) return false;
  const missing = tones.filter((t) => !sounding.has(t));
  const fifth = (chord.root + 7) % 12;
  if (missing.length > 1 || (missing.length === 1 && (missing[0] !== fifth || tones.length < 4))) return false;
  return guitarFingers(frets) <= 4;
}

// The learned voicings of a chord in root position, best first: the open chord, then the lowest shape.
function standardShapes(root, harte) {
  const out = [];
  const open = (GUITAR_OPEN[harte] || {})[root];
  if (open) out.push(open.slice());
  const movable = [];
  for (const [string, offsets] of GUITAR_MOVABLE[harte] || []) {
    const p = (((root - STRINGS[string]) % 12) + 12) % 12;
    const frets = offsets.map((o) => (o === null ? -1 : p + o));
    if (frets.every((f) => f >= -1) && !offsets.some((o) => o !== null && p + o < 0)) movable.push([p, frets]);
  }
  movable.sort((a, b) => a[0] - b[0]);
  return out.concat(movable.map(([, f]) => f));
}

// A voicing with another bass: the bass taken from the shape's own lower strings (G/B x20003), or added
// on a string below it within the hand's reach (C/G 332010, D/F# 200232, strings between filled with
// chord tones).
function withBass(chord, frets, tones, bass) {
  const first = frets.findIndex((f) => f >= 0);
  const fretted = frets.filter((f) => f > 0);
  const lo = fretted.length ? Math.max(1, Math.max(...fretted) - 3) : 1;
  const hi = fretted.length ? Math.min(...fretted) + 3 : 4;
  const reach = (s, pc) => {
    const found = [];
    for (let f = 0; f <= hi; f++) if (fretPitch(s, f) === pc && (f === 0 || f >= lo)) found.push(f);
    return found;
  };
  const tries = [];
  for (let s = first - 1; s >= 0; s--) {
    for (const f of reach(s, bass)) {
      const t = frets.slice();
      for (let k = 0; k < s; k++) t[k] = -1;
      t[s] = f;
      let ok = true;
      for (let k = s + 1; k < first && ok; k++) {
        const fill = tones.flatMap((pc) => reach(k, pc)).sort((a, b) => a - b);
        if (fill.length) t[k] = fill[0]; else ok = false;
      }
      if (ok) tries.push(t);
    }
  }
  for (let s = first; s < 6; s++) {
    if (frets[s] >= 0 && fretPitch(s, frets[s]) === bass) {
      const t = frets.slice();
      for (let k = 0; k < s; k++) t[k] = -1;
      tries.push(t);
    }
  }
  return tries.find((t) => guitarShapeFits(chord, t, frets.slice(first).some((f) => f < 0))) || null;
}

// A voicing found by search when no learned shape fits (slash chords with an unusual bass): frets
// within four, the fewest fingers, a low position.
function searchShape(chord, tones) {
  let best = null, bestScore = -Infinity;
  for (let base = 0; base <= 9; base++) {
    const options = STRINGS.map((open, s) => {
      const o = [-1];
      const frets = base === 0 ? [0, 1, 2, 3] : [base, base + 1, base + 2, base + 3];
      for (const f of frets) if (tones.includes(fretPitch(s, f))) o.push(f);
      return o;
    });
    const frets = new Array(6).fill(-1);
    const walk = (s) => {
      if (s === 6) {
        if (!guitarShapeFits(chord, frets)) return;
        const first = frets.findIndex((f) => f >= 0);
        const sc = (6 - first) * 10 + frets.filter((f) => f >= 0).length * 6 - guitarFingers(frets) * 2 - base * 8;
        if (sc > bestScore) { bestScore = sc; best = frets.slice(); }
        return;
      }
      for (const f of options[s]) { frets[s] = f; walk(s + 1); }
    };
    walk(0);
  }
  return best;
}

// The shape to show: frets low E to high E (-1 muted, 0 open) and the diagram's first fret, or null.
export function guitarShape(chord) {
  if (!chord) return null;
  const key = chord.root + ':' + chord.quality + ':' + chord.bass;
  if (shapeCache.has(key)) return shapeCache.get(key);
  const tones = chordTones(chord);
  const bass = chord.bass >= 0 ? chord.bass : chord.root;
  const harte = (vocabulary()[chord.quality] || {}).harte;
  let frets = null;
  if (bass === chord.root) {
    frets = standardShapes(chord.root, harte).find((shape) => guitarShapeFits(chord, shape, true)) || searchShape(chord, tones);
  } else {
    // Another bass: the learned shapes with it, or a searched one, whichever sounds more strings low down (the learned one on a tie).
    const worth = (f) => f.filter((x) => x >= 0).length * 10 - (Math.min(99, ...f.filter((x) => x > 0)) % 99) * 3;
    const found = standardShapes(chord.root, harte).map((shape) => withBass(chord, shape, tones, bass));
    found.push(searchShape(chord, tones));
    for (const f of found) if (f && (!frets || worth(f) > worth(frets))) frets = f;
  }
  let best = null;
  if (frets) {
    const fretted = frets.filter((f) => f > 0);
    const top = fretted.length ? Math.max(...fretted) : 0;
    best = { frets, base: top <= 4 ? 1 : Math.min(...fretted) };
  }
  shapeCache.set(key, best);
  return best;
}

export function guitarSvg(chord, title) {
  const shape = guitarShape(chord);
  const w = 150, h = 180, left = 25, top = 40, gap = 20, fretGap = 26;
  let o = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" role="img" aria-label="guitar chord ${title}">`;
  if (!shape) return o + `<text x="75" y="100" text-anchor="middle" font-size="14" fill="#888">${chord ? 'no shape' : 'no chord'}</text></svg>`;
  for (let s = 0; s < 6; s++) o += `<line x1="${left + s * gap}" y1="${top}" x2="${left + s * gap}" y2="${top + 4 * fretGap}" stroke="#333" stroke-width="1.2"/>`;
  for (let f = 0; f <= 4; f++) {
    const width = f === 0 && shape.base === 1 ? 5 : 1.2;
    o += `<line x1="${left}" y1="${top + f * fretGap}" x2="${left + 5 * gap}" y2="${top + f * fretGap}" stroke="#333" stroke-width="${width}"/>`;
  }
  if (shape.base > 1) o += `<text x="${left + 5 * gap + 8}" y="${top + fretGap * 0.65}" font-size="13" fill="#333">${shape.base}fr</text>`;
  // The first finger laid across the lowest fret, where the shape is a barre chord.
  const fretted = shape.frets.filter((f) => f > 0);
  const low = Math.min(...fretted);
  const barred = shape.frets.map((f, s) => (f === low ? s : -1)).filter((s) => s >= 0);
  if (barred.length > 1 && !shape.frets.slice(barred[0]).some((f) => f === 0)) {
    const y = top + (low - shape.base) * fretGap + fretGap / 2 - 7.5;
    const x0 = left + barred[0] * gap - 7.5, x1 = left + barred[barred.length - 1] * gap + 7.5;
    o += `<rect x="${x0}" y="${y}" width="${x1 - x0}" height="15" rx="7.5" fill="#1d4e89"/>`;
  }
  shape.frets.forEach((f, s) => {
    const x = left + s * gap;
    if (f < 0) o += `<text x="${x}" y="${top - 10}" text-anchor="middle" font-size="14" fill="#333">×</text>`;
    else if (f === 0) o += `<circle cx="${x}" cy="${top - 15}" r="5" fill="none" stroke="#333" stroke-width="1.5"/>`;
    else {
      const row = f - shape.base;
      o += `<circle cx="${x}" cy="${top + (row + 0.5) * fretGap}" r="7.5" fill="#1d4e89"/>`;
    }
  });
  return o + '</svg>';
}

// Two octaves from C; the bass in the lower octave, the other tones above it.
export function pianoSvg(chord, title) {
  const whites = [0, 2, 4, 5, 7, 9, 11];
  const blacks = [1, 3, 6, 8, 10];
  const tones = chordTones(chord);
  const bass = chord ? (chord.bass >= 0 ? chord.bass : chord.root) : -1;
  const lit = new Set();
  if (chord) {
    lit.add(bass);
    for (const t of tones) if (t !== bass || tones.length < 3) lit.add(12 + t);
  }
  const kw = 18, w = kw * 14, h = 90;
  let o = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" role="img" aria-label="piano ${title}">`;
  for (let oct = 0; oct < 2; oct++)
    whites.forEach((pc, i) => {
      const n = oct * 12 + pc;
      o += `<rect x="${(oct * 7 + i) * kw}" y="0" width="${kw}" height="${h}" fill="${lit.has(n) ? '#f0a030' : '#fff'}" stroke="#333"/>`;
    });
  const blackX = { 1: 1, 3: 2, 6: 4, 8: 5, 10: 6 };
  for (let oct = 0; oct < 2; oct++)
    blacks.forEach((pc) => {
      const n = oct * 12 + pc;
      o += `<rect x="${(oct * 7 + blackX[pc]) * kw - 6}" y="0" width="12" height="${h * 0.6}" fill="${lit.has(n) ? '#c06000' : '#222'}" stroke="#111"/>`;
    });
  return o + '</svg>';
}

// The current chord as a guitar chord diagram (standard tuning) and on a piano keyboard, as SVG text
// (presentation attributes only, no style attributes: the page's Content-Security-Policy forbids them).

import { chordTones } from './chords.js';

const STRINGS = [4, 9, 2, 7, 11, 4];  // E A D G B E, low to high
const shapeCache = new Map();

// A playable shape: frets per string (-1 muted, 0 open) within four frets, the lowest sounding note the
// chord's bass, every tone present (the fifth may go for chords of four tones or more), muted strings
// only below the lowest sounding one, at most four fingers (a barre on the lowest fret counts as one, over
// no open string). Of those, the one with the most strings, few fingers and a low position (open chords).
export function guitarShape(chord) {
  if (!chord) return null;
  const key = chord.root + ':' + chord.quality + ':' + chord.bass;
  if (shapeCache.has(key)) return shapeCache.get(key);
  const tones = chordTones(chord);
  const bass = chord.bass >= 0 ? chord.bass : chord.root;
  const fifth = (chord.root + 7) % 12;
  let best = null, bestScore = -Infinity;
  for (let base = 0; base <= 9; base++) {
    const options = STRINGS.map((open) => {
      const o = [-1];
      const frets = base === 0 ? [0, 1, 2, 3] : [base, base + 1, base + 2, base + 3];
      for (const f of frets) if (tones.includes((open + f) % 12)) o.push(f);
      return o;
    });
    const frets = new Array(6).fill(-1);
    const walk = (s) => {
      if (s === 6) { score(); return; }
      for (const f of options[s]) { frets[s] = f; walk(s + 1); }
    };
    const score = () => {
      const first = frets.findIndex((f) => f >= 0);
      if (first < 0 || first > 2) return;
      if ((STRINGS[first] + frets[first]) % 12 !== bass) return;
      for (let s = first; s < 6; s++) if (frets[s] < 0) return;  // no muted string in the middle
      const sounding = new Set(frets.map((f, s) => (f >= 0 ? (STRINGS[s] + f) % 12 : -1)).filter((p) => p >= 0));
      const missing = tones.filter((t) => !sounding.has(t));
      if (missing.length > 1 || (missing.length === 1 && (missing[0] !== fifth || tones.length < 4))) return;
      const fretted = frets.filter((f) => f > 0);
      let fingers = fretted.length;
      if (fingers > 4) {
        // Only with a barre: the first finger across the lowest fret, no open string under it.
        const low = Math.min(...fretted);
        if (frets.slice(first).some((f) => f === 0)) return;
        fingers = fretted.length - fretted.filter((f) => f === low).length + 1;
        if (fingers > 4) return;
      }
      const sc = (6 - first) * 10 - fingers * 2 - base * 8 - missing.length * 4;
      if (sc > bestScore) { bestScore = sc; best = { frets: frets.slice(), base: base === 0 ? 1 : base }; }
    };
    walk(0);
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

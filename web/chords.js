// Chords on the page: reading the analysis's Harte labels and this toolkit's chord names, spelling,
// transposing and simplifying them, and their tones. A chord is {root 0..11, quality (index into the
// vocabulary), bass pitch class or -1}; null is no chord ("N"). The vocabulary comes from the server
// (/api/vocabulary) or the page's own data: [{name "Min7", harte "min7", symbol "m7", intervals [0,3,7,10]}].

const SHARPS = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const FLATS = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'];
const NOTE_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const DEGREE_SEMITONES = { 1: 0, 2: 2, 3: 4, 4: 5, 5: 7, 6: 9, 7: 11, 9: 2, 11: 5, 13: 9 };

let chordVocabulary = [];

export function setVocabulary(list) { chordVocabulary = list; }
export function vocabulary() { return chordVocabulary; }

export function notePc(text) {
  const m = /^([A-G])([#b]?)$/.exec(text);
  if (!m) return -1;
  return (NOTE_PC[m[1]] + (m[2] === '#' ? 1 : m[2] === 'b' ? 11 : 0)) % 12;
}

// Keys with these tonics write flats (Db, Eb, F, Gb, Ab, Bb), as the label files do.
export function flatKey(root) { return root >= 0 && [1, 3, 5, 6, 8, 10].includes(((root % 12) + 12) % 12); }

// A key's signature has flats: F, Bb, Eb, Ab, Db, Gb major and their relative minors (transposed names).
export function keySignatureFlats(root, minor) {
  const major = minor ? (root + 3) % 12 : ((root % 12) + 12) % 12;
  return [5, 10, 3, 8, 1, 6].includes(major);
}

export function noteName(pc, flats) { return (flats ? FLATS : SHARPS)[((pc % 12) + 12) % 12]; }

// "A:min7/b3" -> chord; "N" and anything unreadable -> null.
export function parseHarte(label) {
  const m = /^([A-G][#b]?):([a-z0-9]+)(?:\/([b#]*)(\d+))?$/.exec(label || '');
  if (!m) {
    const bare = notePc(label || '');
    return bare >= 0 ? { root: bare, quality: chordVocabulary.findIndex((q) => q.harte === 'maj'), bass: -1 } : null;
  }
  const root = notePc(m[1]);
  const quality = chordVocabulary.findIndex((q) => q.harte === m[2]);
  if (root < 0 || quality < 0) return null;
  let bass = -1;
  if (m[4] && DEGREE_SEMITONES[m[4]] !== undefined) {
    let s = DEGREE_SEMITONES[m[4]];
    for (const c of m[3]) s += c === 'b' ? -1 : 1;
    bass = (root + s + 24) % 12;
  }
  return { root, quality, bass: bass === root ? -1 : bass };
}

// This toolkit's chord names: "F#Min7/A", "CMaj", "N".
export function parseName(text) {
  if (text === 'N') return null;
  const m = /^([A-G][#b]?)([A-Za-z0-9]+)(?:\/([A-G][#b]?))?$/.exec(text || '');
  if (!m) return undefined;
  const quality = chordVocabulary.findIndex((q) => q.name === m[2]);
  if (quality < 0) return undefined;
  const root = notePc(m[1]);
  const bass = m[3] ? notePc(m[3]) : -1;
  return { root, quality, bass: bass === root ? -1 : bass };
}

export function chordToName(c) {
  if (!c) return 'N';
  return SHARPS[c.root] + chordVocabulary[c.quality].name + (c.bass >= 0 ? '/' + SHARPS[c.bass] : '');
}

// The lead-sheet symbol: "Bbm7", "C/E", "N".
export function chordSymbol(c, flats) {
  if (!c) return 'N';
  return noteName(c.root, flats) + chordVocabulary[c.quality].symbol + (c.bass >= 0 ? '/' + noteName(c.bass, flats) : '');
}

export function transposeChord(c, semitones) {
  if (!c) return null;
  const t = (x) => (x < 0 ? x : (((x + semitones) % 12) + 12) % 12);
  return { root: t(c.root), quality: c.quality, bass: t(c.bass) };
}

// Major or minor only: minor where the chord has a minor third and no major one; the bass dropped.
export function simplifyChord(c) {
  if (!c) return null;
  const iv = chordVocabulary[c.quality].intervals;
  const minor = iv.includes(3) && !iv.includes(4);
  return { root: c.root, quality: chordVocabulary.findIndex((q) => q.name === (minor ? 'Min' : 'Maj')), bass: -1 };
}

// Pitch classes, root first; a bass outside the chord last.
export function chordTones(c) {
  if (!c) return [];
  const tones = chordVocabulary[c.quality].intervals.map((i) => (c.root + i) % 12);
  if (c.bass >= 0 && !tones.includes(c.bass)) tones.push(c.bass);
  return tones;
}

export function sameChord(a, b) {
  if (!a || !b) return !a && !b;
  return a.root === b.root && a.quality === b.quality && a.bass === b.bass;
}

// Correcting chords: the dialog that opens on a beat of the lead sheet in correction mode. The chord
// of the segment there is replaced by one chosen from the vocabulary, or the segment is split at the
// beat (the chosen chord from the beat on), or merged with the segment before it.
//   openEditor(song, segmentIndex, beatTime, apply) shows the dialog; apply(newSegments) saves.

import { vocabulary, noteName, chordSymbol } from './chords.js';

const dialog = () => document.getElementById('chord-editor');

function fill(select, items, value) {
  select.textContent = '';
  for (const [v, text] of items) {
    const o = document.createElement('option');
    o.value = String(v);
    o.textContent = text;
    select.appendChild(o);
  }
  select.value = String(value);
}

export function openEditor(song, index, beatTime, apply) {
  const d = dialog();
  const seg = song.segments[index];
  const chord = seg.chord;
  const notes = [...Array(12).keys()].map((pc) => [pc, noteName(pc, false) + (noteName(pc, true) !== noteName(pc, false) ? '/' + noteName(pc, true) : '')]);
  fill(d.querySelector('#edit-root'), [[-1, 'N (no chord)'], ...notes], chord ? chord.root : -1);
  fill(d.querySelector('#edit-quality'), vocabulary().map((q, i) => [i, (q.symbol || 'maj') + '  (' + q.name + ')']), chord ? chord.quality : 0);
  fill(d.querySelector('#edit-bass'), [[-1, 'root'], ...notes], chord ? chord.bass : -1);
  d.querySelector('#edit-where').textContent =
    `${chordSymbol(chord, false)} from ${seg.start.toFixed(2)} s to ${seg.end.toFixed(2)} s; beat at ${beatTime.toFixed(2)} s`;
  const chosen = () => {
    const root = Number(d.querySelector('#edit-root').value);
    if (root < 0) return null;
    const bass = Number(d.querySelector('#edit-bass').value);
    return { root, quality: Number(d.querySelector('#edit-quality').value), bass: bass === root ? -1 : bass };
  };
  const copy = () => song.segments.map((s) => ({ ...s }));
  const canSplit = beatTime > seg.start + 0.05 && beatTime < seg.end - 0.05;
  d.querySelector('#edit-split').disabled = !canSplit;
  d.querySelector('#edit-merge').disabled = index === 0;
  d.querySelector('#edit-apply').onclick = () => {
    const s = copy();
    s[index].chord = chosen();
    close();
    apply(s);
  };
  d.querySelector('#edit-split').onclick = () => {
    const s = copy();
    s.splice(index + 1, 0, { start: beatTime, end: seg.end, chord: chosen(), label: null });
    s[index].end = beatTime;
    close();
    apply(s);
  };
  d.querySelector('#edit-merge').onclick = () => {
    const s = copy();
    s[index - 1].end = s[index].end;
    s.splice(index, 1);
    close();
    apply(s);
  };
  d.querySelector('#edit-cancel').onclick = close;
  d.hidden = false;
  d.querySelector('#edit-root').focus();
}

export function editorOpen() { return !dialog().hidden; }

export function closeEditor() { close(); }

function close() { dialog().hidden = true; }

// The lead sheet: the song's bars, four to a line, each beat a cell with the chord that starts there
// (a chord held over the bar line shown again, dimmed, on the bar's first beat).
//   renderSheet(container, song, name) fills the container; name(chord, t) spells a chord as the view wants
//   at time t.
//   markSheet(container, barIndex, beatIndex) highlights the current bar and beat and keeps it in view.

import { segmentAt } from './song.js';
import { sameChord } from './chords.js';

export function chordAtBeat(song, t) {
  const i = segmentAt(song, t + 0.02);
  return i >= 0 ? song.segments[i].chord : null;
}

export function renderSheet(container, song, name) {
  container.textContent = '';
  let previous;
  song.bars.forEach((bar, b) => {
    const el = document.createElement('div');
    el.className = 'bar';
    el.dataset.bar = String(b);
    const num = document.createElement('span');
    num.className = 'bar-number';
    num.textContent = String(bar.number);
    el.appendChild(num);
    const cells = document.createElement('div');
    cells.className = 'beats';
    bar.beats.forEach((t, i) => {
      const cell = document.createElement('span');
      cell.className = 'beat';
      cell.dataset.time = String(t);
      cell.dataset.beat = String(i);
      const chord = chordAtBeat(song, t);
      const changed = previous === undefined || !sameChord(chord, previous);
      if (changed || i === 0) {
        cell.textContent = name(chord, t);
        if (!changed) cell.classList.add('held');
      } else {
        cell.textContent = '·';
        cell.classList.add('same');
      }
      previous = chord;
      cells.appendChild(cell);
    });
    el.appendChild(cells);
    container.appendChild(el);
  });
}

let marked = { bar: -1, beat: null };

export function markSheet(container, barIndex, beatIndex) {
  if (marked.bar !== barIndex) {
    const old = container.querySelector('.bar.current');
    if (old) old.classList.remove('current');
    const el = container.querySelector(`.bar[data-bar="${barIndex}"]`);
    if (el) {
      el.classList.add('current');
      const box = container.getBoundingClientRect(), r = el.getBoundingClientRect();
      if (r.top < box.top || r.bottom > box.bottom) container.scrollTop += r.top - box.top - box.height / 3;
    }
    marked.bar = barIndex;
  }
  if (marked.beat) marked.beat.classList.remove('now');
  const bar = container.querySelector(`.bar[data-bar="${barIndex}"]`);
  marked.beat = bar ? bar.querySelectorAll('.beat')[beatIndex] || null : null;
  if (marked.beat) marked.beat.classList.add('now');
}

export function resetSheetMarks() { marked = { bar: -1, beat: null }; }

export function markLoop(container, from, to) {
  container.querySelectorAll('.bar').forEach((el) => {
    const b = Number(el.dataset.bar);
    el.classList.toggle('looped', from >= 0 && b >= from && b <= to);
  });
}

// The chord player: wires the page together. Served by corviso_serve it uploads, analyses, corrects and
// exports songs; inside a page written by `corviso --format html` (a #corviso-song data block) it plays
// that one song read-only.

import { setVocabulary, flatKey, keySignatureFlats, chordSymbol, transposeChord, simplifyChord, chordToName } from './chords.js';
import { buildSong, segmentAt, barAt, keyAt } from './song.js';
import { guitarSvg, pianoSvg } from './diagrams.js';
import { renderSheet, markSheet, markLoop, resetSheetMarks } from './sheet.js';
import { openEditor, editorOpen, closeEditor } from './editor.js';
import { uploadSong, waitForAnalysis, loadSongData, renderLibrary, getJson, sendJson } from './library.js';
import { setupLive } from './live.js';

const $ = (id) => document.getElementById(id);
const audio = $('audio');
const view = { id: null, song: null, result: null, transpose: 0, capo: 0, simplify: false,
  loop: false, readOnly: false, shown: { seg: -2, bar: -1, beat: -1, key: '' } };

function clock(t) {
  t = Math.max(0, t || 0);
  return `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, '0')}`;
}

function showMessage(text, kind) {
  const m = $('message');
  m.textContent = text || '';
  m.className = kind || 'error';
  m.hidden = !text;
}

function showProgress(fraction, text) {
  $('progress').hidden = fraction === null;
  if (fraction !== null) {
    $('progress-fill').style.width = `${Math.round(Math.max(0, Math.min(1, fraction)) * 100)}%`;
    $('progress-text').textContent = text;
  }
}

// The chord as the view spells it: simplified, transposed (less the capo: the shapes to play), in flats
// where the (transposed) key writes flats.
function chordName(chord, t) {
  const shift = view.transpose - view.capo;
  let c = view.simplify ? simplifyChord(chord) : chord;
  c = transposeChord(c, shift);
  const key = view.song.keys.length ? keyAt(view.song, t || 0) : null;
  if (!key || key.root < 0) return chordSymbol(c, false);
  const root = (((key.root + shift) % 12) + 12) % 12;
  return chordSymbol(c, shift ? keySignatureFlats(root, key.minor) : flatKey(root));
}

function viewChord(chord) {
  let c = view.simplify ? simplifyChord(chord) : chord;
  return transposeChord(c, view.transpose - view.capo);
}

function renderAll() {
  const song = view.song;
  renderSheet($('sheet'), song, chordName);
  resetSheetMarks();
  view.shown = { seg: -2, bar: -1, beat: -1, key: '' };
  // The meter as the analysis gives it; without one, what the bars are made of.
  $('sheet-meter').textContent = song.metered ? song.meter : song.beatsFound ? '4 beats a bar' : 'bars of 2 s (no beats found)';
  $('info-meter').textContent = song.metered ? song.meter : song.beatsFound ? '4/4 (assumed)' : '–';
  $('info-tempo').textContent = song.tempo ? `${Math.round(song.tempo)} bpm` : '–';
  $('info-tuning').textContent = song.tuning === null ? '–' : `${song.tuning > 0 ? '+' : ''}${song.tuning.toFixed(0)} cents`;
  $('loop-from').max = $('loop-to').max = String(song.bars.length);
  markLoop($('sheet'), view.loop ? loopBars()[0] : -1, loopBars()[1]);
  update(true);
}

function loopBars() {
  const n = view.song ? view.song.bars.length : 0;
  let a = Math.max(1, Math.min(n, Number($('loop-from').value) || 1));
  let b = Math.max(1, Math.min(n, Number($('loop-to').value) || a));
  if (b < a) [a, b] = [b, a];
  return [a - 1, b - 1];
}

function setLoop(on) {
  view.loop = on;
  $('loop').classList.toggle('on', on);
  $('loop').textContent = on ? 'Loop on' : 'Loop';
  const [a, b] = loopBars();
  markLoop($('sheet'), on ? a : -1, b);
  if (on) {
    const bars = view.song.bars;
    if (audio.currentTime < bars[a].start || audio.currentTime >= bars[b].end) audio.currentTime = bars[a].start;
  }
}

function keyText(t) {
  const song = view.song;
  if (!song.keys.length) return '–';
  const shift = view.transpose;
  const name = (k) => transposedKey(k, shift);
  const k = keyAt(song, t);
  if (song.keys.length === 1) return name(k);
  const next = song.keys.find((x) => x.start > t);
  return name(k) + (next ? ` → ${name(next)} at ${clock(next.start)}` : ' (changes: ' + song.keys.length + ')');
}

function transposedKey(k, shift) {
  if (!shift) return k.name;
  const root = (((k.root + shift) % 12) + 12) % 12;
  return chordSymbol({ root, quality: 0, bass: -1 }, keySignatureFlats(root, k.minor)).replace(/[^A-G#b]/g, '') + (k.minor ? ' minor' : ' major');
}

// Follows the audio: the current chord and the next ones, the bar and beat, the diagrams, the loop.
function update(force) {
  const song = view.song;
  if (!song) return;
  let t = audio.currentTime || 0;
  if (view.loop && !audio.paused) {
    const [a, b] = loopBars();
    if (t >= song.bars[b].end - 0.03 || t < song.bars[a].start - 0.25) {
      audio.currentTime = song.bars[a].start;
      t = song.bars[a].start;
    }
  }
  $('seek').value = String(t);
  $('clock').textContent = `${clock(t)} / ${clock(song.duration)}`;
  const seg = segmentAt(song, t);
  if (force || seg !== view.shown.seg) {
    view.shown.seg = seg;
    const chord = seg >= 0 ? song.segments[seg].chord : null;
    const now = $('current-chord');
    now.textContent = chordName(chord, t);
    now.dataset.harte = seg >= 0 ? chordToName(chord) : 'N';
    now.dataset.segment = String(seg);
    const next = $('next-chords');
    next.textContent = '';
    for (let i = seg + 1; i < song.segments.length && i <= seg + 4; i++) {
      const s = document.createElement('span');
      s.className = 'next';
      s.textContent = chordName(song.segments[i].chord, song.segments[i].start);
      s.title = clock(song.segments[i].start);
      next.appendChild(s);
    }
    const label = chordName(chord, t);
    const shown = viewChord(chord);
    $('guitar').innerHTML = guitarSvg(shown, label);
    $('piano').innerHTML = pianoSvg(shown, label);
  }
  const bar = barAt(song, t);
  if (bar >= 0) {
    const beats = song.bars[bar].beats;
    let beat = 0;
    while (beat + 1 < beats.length && beats[beat + 1] <= t + 1e-6) beat++;
    if (force || bar !== view.shown.bar || beat !== view.shown.beat) {
      view.shown.bar = bar;
      view.shown.beat = beat;
      markSheet($('sheet'), bar, beat);
    }
  }
  const k = keyText(t);
  if (force || k !== view.shown.key) $('info-key').textContent = view.shown.key = k;
}

function tick() {
  update(false);
  requestAnimationFrame(tick);
}

function seekTo(t) {
  if (!view.song) return;
  audio.currentTime = Math.max(0, Math.min(view.song.duration, t));
  update(false);
}

function showSong(result, vocabulary, edits, audioUrl, svgUrl, title) {
  setVocabulary(vocabulary);
  view.result = result;
  view.song = buildSong(result, edits);
  $('player').hidden = false;
  $('song-title').textContent = title;
  $('seek').max = String(view.song.duration);
  audio.src = audioUrl;
  audio.preservesPitch = true;
  audio.playbackRate = Number($('speed').value) / 100;
  if (svgUrl) {
    $('timeline').src = svgUrl;
    $('timeline').hidden = false;
  } else $('timeline').hidden = true;
  $('loop-from').value = '1';
  $('loop-to').value = String(Math.min(4, view.song.bars.length));
  setLoop(false);
  renderAll();
  document.body.dataset.ready = 'true';
}

async function openSong(id) {
  showMessage('');
  // Everything the player needs at once: one round of requests, not five one after another.
  const [{ result, vocabulary, edits }, status, formats] =
    await Promise.all([loadSongData(id), getJson(`/api/songs/${id}`), getJson('/api/formats')]);
  view.id = id;
  showSong(result, vocabulary, edits, `/api/songs/${id}/audio`, `/api/songs/${id}/svg`, status.name || '');
  const links = $('export-links');
  links.textContent = '';
  for (const f of formats) {
    const a = document.createElement('a');
    a.href = `/api/songs/${id}/export/${f}`;
    a.textContent = f;
    a.setAttribute('download', '');
    links.appendChild(a);
  }
  $('save-state').textContent = edits ? 'with your corrections' : '';
}

async function refreshLibrary() {
  if (view.readOnly) return;
  try {
    const songs = await getJson('/api/songs');
    renderLibrary($('library'), songs, (id) => openSong(id).catch((e) => showMessage(e.message)));
    if (songs.some((s) => s.state === 'queued' || s.state === 'analysing')) setTimeout(refreshLibrary, 1000);
  } catch (e) {
    showMessage(`The library cannot be read: ${e.message}`);
  }
}

async function handleFile(file) {
  if (!file || view.readOnly) return;
  const started = performance.now();
  delete document.body.dataset.chordsAfterMs;
  showMessage('');
  showProgress(0, `Uploading ${file.name}…`);
  try {
    // A file over the server's limit is refused here: the server would close the connection mid-upload.
    const limits = await getJson('/api/limits');
    if (file.size > limits.max_upload_bytes)
      throw new Error(`the file is larger than the upload limit of ${Math.round(limits.max_upload_bytes / 1048576)} MB (corviso_serve --max-upload-mb)`);
    const up = await uploadSong(file, (f) => showProgress(f * 0.3, `Uploading ${file.name}… ${Math.round(f * 100)}%`));
    document.body.dataset.uploadedAfterMs = String(Math.round(performance.now() - started));
    await waitForAnalysis(up.id, (s) => {
      if (s.state === 'queued') showProgress(0.3, `Waiting: ${s.position} song${s.position === 1 ? '' : 's'} before it`);
      else if (s.state === 'analysing') showProgress(0.3 + 0.7 * s.percent / 100, `Finding the chords… ${s.percent}%`);
    });
    document.body.dataset.analysedAfterMs = String(Math.round(performance.now() - started));
    showProgress(1, 'Done');
    await openSong(up.id);
    document.body.dataset.chordsAfterMs = String(Math.round(performance.now() - started));
    showProgress(null);
  } catch (e) {
    showProgress(null);
    showMessage(`${file.name}: ${e.message}`);
  }
  refreshLibrary();
}

async function saveEdits(segments) {
  view.song.segments = segments;
  renderAll();
  $('save-state').textContent = 'saving…';
  try {
    await sendJson(`/api/songs/${view.id}/edits`, 'PUT',
      { segments: segments.map((s) => ({ start: s.start, end: s.end, chord: chordToName(s.chord) })) });
    $('save-state').textContent = 'corrections saved';
    document.body.dataset.saved = String(Date.now());
  } catch (e) {
    $('save-state').textContent = '';
    showMessage(`The correction was not saved: ${e.message}`);
  }
}

function options(select, values, label, value) {
  for (const v of values) {
    const o = document.createElement('option');
    o.value = String(v);
    o.textContent = label(v);
    select.appendChild(o);
  }
  select.value = String(value);
}

function wire() {
  options($('speed'), [50, 60, 70, 75, 80, 90, 100], (v) => `${v}%`, 100);
  options($('transpose'), [-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6], (v) => (v > 0 ? `+${v}` : String(v)), 0);
  options($('capo'), [0, 1, 2, 3, 4, 5, 6, 7], (v) => (v ? `fret ${v}` : 'none'), 0);
  $('play').onclick = () => (audio.paused ? audio.play().catch((e) => showMessage(`Cannot play: ${e.message}`)) : audio.pause());
  audio.addEventListener('play', () => { $('play').textContent = '❚❚ Pause'; });
  audio.addEventListener('pause', () => { $('play').textContent = '▶ Play'; });
  audio.addEventListener('error', () => {
    if (audio.src) showMessage('The browser cannot play this song\'s audio; the chords are shown all the same.');
  });
  $('seek').oninput = () => seekTo(Number($('seek').value));
  $('speed').onchange = () => { audio.preservesPitch = true; audio.playbackRate = Number($('speed').value) / 100; };
  $('transpose').onchange = () => { view.transpose = Number($('transpose').value); renderAll(); };
  $('capo').onchange = () => { view.capo = Number($('capo').value); renderAll(); };
  $('simplify').onchange = () => { view.simplify = $('simplify').checked; renderAll(); };
  $('loop').onclick = () => setLoop(!view.loop);
  $('correct').onchange = () => document.body.classList.toggle('correcting', $('correct').checked);
  $('loop-from').onchange = $('loop-to').onchange = () => setLoop(view.loop);
  $('sheet').addEventListener('click', (e) => {
    const barEl = e.target.closest('.bar');
    if (!barEl || !view.song) return;
    const bar = Number(barEl.dataset.bar);
    const beatEl = e.target.closest('.beat');
    const t = beatEl ? Number(beatEl.dataset.time) : view.song.bars[bar].start;
    if ($('correct').checked && !view.readOnly) {
      const i = Math.max(0, segmentAt(view.song, t + 0.02));
      openEditor(view.song, i, t, saveEdits);
      return;
    }
    if (e.shiftKey) {
      const from = view.loop ? loopBars()[0] : barAt(view.song, audio.currentTime);
      $('loop-from').value = String(Math.min(from, bar) + 1);
      $('loop-to').value = String(Math.max(from, bar) + 1);
      setLoop(true);
      return;
    }
    seekTo(t);
  });
  $('timeline').addEventListener('click', (e) => {
    // The picture: 1000 units wide, a 60-unit margin left and 20 right, 50 on top; one row per minute.
    const img = $('timeline');
    const scale = img.naturalWidth ? 1000 / img.clientWidth : 1;
    const r = img.getBoundingClientRect();
    const x = (e.clientX - r.left) * scale, y = (e.clientY - r.top) * scale;
    const d = view.song.duration, rows = d <= 60 ? 1 : Math.ceil(d / 60);
    const rowSeconds = d <= 60 ? d : 60;
    const rowHeight = ((img.naturalHeight || 200) - 60) / rows;
    const row = Math.max(0, Math.min(rows - 1, Math.floor((y - 50) / rowHeight)));
    seekTo(row * rowSeconds + Math.max(0, Math.min(1, (x - 60) / 920)) * rowSeconds);
  });
  $('revert').onclick = async () => {
    try {
      await fetch(`/api/songs/${view.id}/edits`, { method: 'DELETE' });
      await openSong(view.id);
    } catch (e) {
      showMessage(e.message);
    }
  };
  document.addEventListener('keydown', (e) => {
    if (editorOpen() && e.key === 'Escape') { closeEditor(); return; }
    if (!view.song || editorOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
    if (['INPUT', 'SELECT', 'TEXTAREA'].includes(e.target.tagName) && e.target.type !== 'range') return;
    const bar = barAt(view.song, audio.currentTime);
    if (e.key === ' ') { e.preventDefault(); $('play').click(); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); seekTo(view.song.bars[Math.min(bar + 1, view.song.bars.length - 1)].start); }
    else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      const b = view.song.bars[bar];
      seekTo(view.song.bars[audio.currentTime - b.start > 0.5 ? bar : Math.max(0, bar - 1)].start);
    } else if (e.key === 'l' || e.key === 'L') {
      if (!view.loop && Number($('loop-from').value) === 1 && Number($('loop-to').value) <= 4 && bar > 3) {
        $('loop-from').value = $('loop-to').value = String(bar + 1);
      }
      setLoop(!view.loop);
    }
  });
  if (!view.readOnly) {
    $('file-input').onchange = () => handleFile($('file-input').files[0]);
    let depth = 0;
    document.addEventListener('dragenter', (e) => { e.preventDefault(); depth++; $('drop-overlay').hidden = false; });
    document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; $('drop-overlay').hidden = true; } });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      depth = 0;
      $('drop-overlay').hidden = true;
      handleFile(e.dataTransfer.files[0]);
    });
  }
  requestAnimationFrame(tick);
}

function start() {
  const data = document.getElementById('corviso-song');
  if (data) {
    view.readOnly = true;
    document.body.classList.add('read-only');
    wire();
    const song = JSON.parse(data.textContent);
    const svg = song.svg ? 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(song.svg) : null;
    showSong(song.result, song.vocabulary, null, encodeURI(song.audio), svg, song.name);
    return;
  }
  wire();
  setupLive();
  refreshLibrary();
}

start();

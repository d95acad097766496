// The Live tab: the microphone's sound sent to corviso_serve a quarter second at a time (chunked POSTs of
// float32 samples), its chords shown as they are recognised: the current chord, the next guess (what the
// newest sound most likely holds before it is decided), the key, and the chords of the last bars on the
// beats the server follows.

const liveState = { id: null, context: null, stream: null, node: null, mute: null, pending: [], pendingCount: 0,
  timer: null, sending: false, chords: [], beats: [], key: '', heard: 0 };

const liveEl = (id) => document.getElementById(id);

function liveStatus(text) { liveEl('live-status').textContent = text; }

async function liveCall(method, path, body, type) {
  const res = await fetch(path, { method, body, headers: type ? { 'Content-Type': type } : {} });
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(data.error || `${res.status}`);
  return data;
}

// The chord sounding at time t (seconds of the stream).
function liveChordAt(t) {
  let name = '';
  for (const c of liveState.chords) {
    if (c.time > t + 1e-6) break;
    name = c.chord;
  }
  return name;
}

function liveRender(guess) {
  const last = liveState.chords.length ? liveState.chords[liveState.chords.length - 1].chord : '–';
  liveEl('live-chord').textContent = last;
  liveEl('live-guess').textContent = guess && guess !== last ? guess : '–';
  liveEl('live-key').textContent = liveState.key || '–';
  liveEl('live-heard').textContent = `${liveState.heard.toFixed(1)} s`;
  // The last four bars: the beats in fours, each beat's chord where it changes, '.' where it goes on.
  const bars = liveEl('live-bars');
  bars.textContent = '';
  const beats = liveState.beats.slice(-16 - (liveState.beats.length % 4));
  let previous = '';
  for (let b = 0; b < beats.length; b += 4) {
    const bar = document.createElement('span');
    bar.className = 'live-bar';
    const names = [];
    for (let k = b; k < Math.min(b + 4, beats.length); k++) {
      const name = liveChordAt(beats[k]);
      names.push(name && (name !== previous || k === b) ? name : '.');
      previous = name;
    }
    bar.textContent = names.join(' ');
    bars.appendChild(bar);
  }
  const list = liveEl('live-history');
  list.textContent = '';
  for (const c of liveState.chords.slice(-12)) {
    const li = document.createElement('li');
    li.textContent = c.chord;
    li.title = `${c.time.toFixed(2)} s`;
    list.appendChild(li);
  }
}

function liveTake(answer) {
  for (const e of answer.events || []) {
    if (e.type === 'chord') {
      if (e.chord === 'N' && !liveState.chords.length) continue;
      liveState.chords.push(e);
    } else if (e.type === 'beat') {
      liveState.beats.push(e.time);
    } else if (e.type === 'key') {
      liveState.key = e.key;
    }
  }
  if (liveState.chords.length > 400) liveState.chords.splice(0, liveState.chords.length - 400);
  if (liveState.beats.length > 400) liveState.beats.splice(0, liveState.beats.length - 400);
  if (typeof answer.heard === 'number') liveState.heard = answer.heard;
  liveRender(answer.guess);
}

async function liveSend() {
  if (!liveState.id || liveState.sending || !liveState.pendingCount) return;
  const all = new Float32Array(liveState.pendingCount);
  let at = 0;
  for (const p of liveState.pending) { all.set(p, at); at += p.length; }
  liveState.pending = [];
  liveState.pendingCount = 0;
  liveState.sending = true;
  try {
    liveTake(await liveCall('POST', `/api/live/${liveState.id}/audio`, all.buffer, 'application/octet-stream'));
  } catch (err) {
    liveStatus(`stopped: ${err.message}`);
    liveStop(false);
  } finally {
    liveState.sending = false;
  }
}

async function liveStart() {
  liveStatus('asking for the microphone…');
  try {
    liveState.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    liveState.context = new AudioContext();
    const answer = await liveCall('POST', '/api/live', JSON.stringify({ rate: liveState.context.sampleRate }),
      'application/json');
    liveState.id = answer.id;
  } catch (err) {
    liveStatus(`cannot listen: ${err.message}`);
    liveStop(false);
    return;
  }
  Object.assign(liveState, { chords: [], beats: [], key: '', heard: 0, pending: [], pendingCount: 0 });
  const source = liveState.context.createMediaStreamSource(liveState.stream);
  liveState.node = liveState.context.createScriptProcessor(4096, 1, 1);
  liveState.node.onaudioprocess = (ev) => {
    const samples = new Float32Array(ev.inputBuffer.getChannelData(0));
    liveState.pending.push(samples);
    liveState.pendingCount += samples.length;
  };
  // The processor runs only when its output goes somewhere: into a silent gain.
  liveState.mute = liveState.context.createGain();
  liveState.mute.gain.value = 0;
  source.connect(liveState.node);
  liveState.node.connect(liveState.mute);
  liveState.mute.connect(liveState.context.destination);
  liveState.timer = setInterval(liveSend, 250);
  liveEl('live-start').textContent = '■ Stop';
  liveStatus(`listening (${liveState.context.sampleRate} Hz)`);
  liveRender('');
}

async function liveStop(tellServer) {
  clearInterval(liveState.timer);
  liveState.timer = null;
  if (liveState.node) liveState.node.onaudioprocess = null;
  if (liveState.stream) for (const t of liveState.stream.getTracks()) t.stop();
  if (liveState.context) liveState.context.close();
  const id = liveState.id;
  Object.assign(liveState, { id: null, stream: null, context: null, node: null, mute: null });
  liveEl('live-start').textContent = '● Start listening';
  if (tellServer && id) {
    try {
      liveTake(await liveCall('DELETE', `/api/live/${id}`));
      liveStatus('stopped');
    } catch (err) {
      liveStatus(`stopped: ${err.message}`);
    }
  }
}

// The tab switch between the player and Live; the microphone stops when the player comes back.
export function setupLive() {
  const tabs = liveEl('tabs');
  if (!tabs) return;
  tabs.hidden = false;
  const show = (live) => {
    liveEl('live').hidden = !live;
    document.body.classList.toggle('live-mode', live);
    liveEl('tab-player').classList.toggle('active', !live);
    liveEl('tab-live').classList.toggle('active', live);
    if (!live && liveState.id) liveStop(true);
  };
  liveEl('tab-player').addEventListener('click', () => show(false));
  liveEl('tab-live').addEventListener('click', () => show(true));
  liveEl('live-start').addEventListener('click', () => (liveState.id ? liveStop(true) : liveStart()));
}

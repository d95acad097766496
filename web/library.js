// The server's side of the page: uploading a song (with progress), waiting for its analysis, the
// library list, the stored corrections and the export links. Every failure ends in an Error whose
// message is the server's own reason ("not a sound file: ...").

async function answer(response) {
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok) throw new Error((body && body.error) || `the server answered ${response.status}`);
  return body;
}

export async function getJson(url) { return answer(await fetch(url)); }

export async function sendJson(url, method, value) {
  return answer(await fetch(url, { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) }));
}

// Sends the file as the request body; progress(fraction) while it goes. Resolves to {id, state}.
export function uploadSong(file, progress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/songs');
    xhr.setRequestHeader('X-Filename', encodeURIComponent(file.name));
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) progress(e.loaded / e.total); };
    xhr.onload = () => {
      let body = null;
      try { body = JSON.parse(xhr.responseText); } catch (e) { body = null; }
      if (xhr.status >= 200 && xhr.status < 300 && body) resolve(body);
      else reject(new Error((body && body.error) || `the upload failed (${xhr.status})`));
    };
    xhr.onerror = () => reject(new Error('the upload was cut off: the server could not be reached'));
    xhr.send(file);
  });
}

// Polls the song's state until it is analysed; status(state) on each answer.
export async function waitForAnalysis(id, status) {
  for (;;) {
    const s = await getJson(`/api/songs/${id}`);
    status(s);
    if (s.state === 'done') return s;
    if (s.state === 'failed') throw new Error(`the analysis failed: ${s.message}`);
    if (s.state === 'unknown') throw new Error('the song is no longer in the library');
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function loadSongData(id) {
  const editsOf = async (r) => (r.ok ? r.json() : null);
  const [result, vocabulary, edits] = await Promise.all([getJson(`/api/songs/${id}/result`), getJson('/api/vocabulary'),
    fetch(`/api/songs/${id}/edits`).then(editsOf)]);
  return { result, vocabulary, edits };
}

export function renderLibrary(list, songs, open) {
  list.textContent = '';
  if (!songs.length) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = 'No songs yet: drop one anywhere on this page.';
    list.appendChild(li);
  }
  for (const s of songs) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.id = s.id;
    const minutes = s.duration ? ` · ${Math.floor(s.duration / 60)}:${String(Math.floor(s.duration % 60)).padStart(2, '0')}` : '';
    const state = s.state === 'done' ? (s.key ? ` · ${s.key}` : '') : s.state === 'failed' ? ' · failed' : ` · ${s.state}`;
    b.textContent = (s.name || s.id.slice(0, 12)) + minutes + state;
    b.disabled = s.state !== 'done';
    b.title = s.state === 'failed' ? s.message : '';
    b.onclick = () => open(s.id);
    li.appendChild(b);
    list.appendChild(li);
  }
}

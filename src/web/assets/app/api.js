// Requests to the service's JSON API. A refused login locks the page
// whichever request met it.
import { lock } from './login.js';

// The answer's response, text and JSON (or text, when it is none); an error
// answer throws with the service's own text.
async function request(path, init) {
  const response = await fetch(path, init);
  if (response.status === 401) lock();
  const text = await response.text();
  let data = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
  }
  if (!response.ok) throw new Error(data?.error || text || `HTTP ${response.status}`);
  return { response, text, data };
}

export async function api(path, method = 'GET', body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  return (await request(path, init)).data;
}

// A file the service hands out as an attachment: its name, when the service
// gives one, and its text as sent.
export async function fetchFile(path) {
  const { response, text } = await request(path, { method: 'GET' });
  const name = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') ?? '')?.[1];
  return { name, text };
}

// Posts a JSON file's text as it is, so that the service judges exactly what
// the file holds.
export async function postFile(path, text) {
  return (await request(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text })).data;
}

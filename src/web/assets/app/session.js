// What the page does once the service lets it in, at start or after a login.
import { loadAccess } from './access.js';
import { loadIntegration } from './integration.js';
import { S } from './state.js';
import { connectStream } from './stream.js';
import { showView } from './tabs.js';

// Nothing works before a broker is set, so the first session opens its form;
// a later one, after a login the page asked for on its way, keeps the view
// where it was.
let sessionOpened = false;

export async function openSession() {
  const loaded = await connectStream();
  if (S.locked) return;
  if (loaded && !sessionOpened && !S.mqtt.host) showView('connection');
  sessionOpened = true;
  loadAccess();
  loadIntegration();
}

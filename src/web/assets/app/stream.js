// The service's event stream, kept open while the page is unlocked.
import { handleEvent } from './events.js';
import { lock, loginNeeded } from './login.js';
import { noteOvertaking, reloadState } from './snapshot.js';
import { S } from './state.js';

const STREAM_RETRY_MS = 3000;

let stream = null;
let streamRetry = 0;

// The stream replays nothing of what happened before it opened, at the
// page's start or while it was down (the service restarted, the network
// dropped), so the whole state is read each time it opens: an event that
// overtakes the read is applied on top of it (see applyFreshSnapshot), and
// none falls between the two. A stream the browser gave up on (refused
// outright, as a front proxy does while the service restarts) is reopened.
// Resolves with whether the read after the stream's first opening loaded the
// state, or with false if the stream ends before it opens.
export function connectStream() {
  const source = new EventSource('/api/events');
  let settle;
  const firstRead = new Promise((resolve) => {
    settle = resolve;
  });
  stream = { source, settle };
  let broken = true;
  source.onmessage = (msg) => {
    let event;
    try {
      event = JSON.parse(msg.data);
    } catch {
      return;
    }
    noteOvertaking(event);
    handleEvent(event);
  };
  source.onerror = () => {
    broken = true;
    // Whoever waits for the read goes on only once it is known whether the
    // page is locked instead.
    if (source.readyState === EventSource.CLOSED) reopenStream().then(() => settle(false));
  };
  source.onopen = () => {
    if (!broken) return;
    broken = false;
    settle(reloadState());
  };
  return firstRead;
}

// The browser does not tell why it gave up on a stream, so the service is
// asked whether it wants the password rather than the stream reopened.
async function reopenStream() {
  if (await loginNeeded()) {
    lock();
    return;
  }
  clearTimeout(streamRetry);
  streamRetry = setTimeout(() => {
    if (!S.locked) connectStream();
  }, STREAM_RETRY_MS);
}

export function closeStream() {
  clearTimeout(streamRetry);
  stream?.source.close();
  stream?.settle(false);
  stream = null;
}

// The service's event stream, kept open while the page is unlocked.
import { handleEvent } from './events.js';
import { lock, loginNeeded } from './login.js';
import { noteOvertaking, reloadState } from './snapshot.js';
import { S } from './state.js';

const STREAM_RETRY_MS = 3000;

let stream = null;
let streamRetry = 0;

// The stream does not replay what happened while it was down (the service
// restarted, the network dropped), so once it is back after an error the
// whole state is read again. A stream the browser gave up on (refused
// outright, as a front proxy does while the service restarts) is reopened.
export function connectStream(resyncOnOpen = false) {
  const source = new EventSource('/api/events');
  stream = source;
  let broken = resyncOnOpen;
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
    if (source.readyState === EventSource.CLOSED) reopenStream();
  };
  source.onopen = () => {
    if (!broken) return;
    broken = false;
    reloadState();
  };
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
    if (!S.locked) connectStream(true);
  }, STREAM_RETRY_MS);
}

export function closeStream() {
  clearTimeout(streamRetry);
  stream?.close();
  stream = null;
}

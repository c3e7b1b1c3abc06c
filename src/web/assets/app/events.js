// What each event of the service's stream changes in the state.
import { appendLog } from './log.js';
import { reloadState } from './snapshot.js';
import { S } from './state.js';
import { list } from './values.js';
import { redraw } from './views.js';

const STREAM_HANDLERS = new Map([
  ['status', (data) => {
    S.status = data || {};
    redraw('status');
  }],
  ['devices', (data) => {
    S.devices = list(data);
    redraw('devices');
  }],
  ['device', (data) => {
    if (!data) return;
    const at = S.devices.findIndex((d) => d.id === data.id);
    const previous = S.devices[at];
    if (at >= 0) S.devices[at] = data;
    else S.devices.push(data);
    redraw('device', { previous, device: data });
  }],
  ['masters', (data) => {
    S.masters = list(data);
    redraw('masters');
  }],
  ['log', (data) => {
    if (data) appendLog(data);
  }],
  // The stream had no room for some events: what they changed is read anew.
  ['resync', reloadState],
]);

// Events of a type this page does not know are left alone.
export function handleEvent(event) {
  STREAM_HANDLERS.get(event?.type)?.(event.data);
}

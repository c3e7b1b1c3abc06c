// Reading the whole state from the service and applying it.
import { api } from './api.js';
import { toast } from './dom.js';
import { renderEditor } from './editor.js';
import { handleEvent } from './events.js';
import { S } from './state.js';
import { list } from './values.js';
import { redraw } from './views.js';

// A snapshot answer can be overtaken by stream events the service sent after
// taking it (a new broker's device list, say); applied as is, it would undo
// them. So the state is read again while events overtake it, and whatever
// still overtook the last read is applied again on top of it: under steady
// traffic no read goes without. Log lines are left out: they come in bursts
// while connecting, and one missed line does no harm.
const SNAPSHOT_EVENTS = new Set(['status', 'devices', 'device', 'masters']);
const MAX_REREADS = 3;
const readsUnderWay = new Set(); // per read: the events that overtook it so far

// Called for every event the stream brings, before it is handled.
export function noteOvertaking(event) {
  if (SNAPSHOT_EVENTS.has(event?.type)) for (const overtaking of readsUnderWay) overtaking.push(event);
}

export async function applyFreshSnapshot(request) {
  for (let rereads = 0; ; rereads++) {
    const overtaking = [];
    readsUnderWay.add(overtaking);
    let snap;
    try {
      snap = await request();
    } finally {
      readsUnderWay.delete(overtaking);
    }
    if (overtaking.length === 0 || rereads === MAX_REREADS) {
      applySnapshot(snap);
      for (const event of overtaking) handleEvent(event);
      return;
    }
    request = () => api('/api/state');
  }
}

// Callers while a read is under way share it, and it reads once more after
// its answer, which may have been taken before what they want to see.
let stateRead = null;
let readAgain = false;

export function loadState() {
  if (stateRead) {
    readAgain = true;
    return stateRead;
  }
  stateRead = (async () => {
    let loaded;
    do {
      readAgain = false;
      loaded = await readState();
    } while (loaded && readAgain);
    stateRead = null;
    return loaded;
  })();
  return stateRead;
}

// Everything read anew, the open editor's device lists included. Resolves
// with whether the state was loaded.
export async function reloadState() {
  const loaded = await loadState();
  if (loaded) renderEditor();
  return loaded;
}

async function readState() {
  try {
    await applyFreshSnapshot(() => api('/api/state'));
    return true;
  } catch (err) {
    toast(`Не удалось загрузить состояние: ${err.message}`, 'err');
    return false;
  }
}

function applySnapshot(snap) {
  if (!snap) return;
  if (snap.status) S.status = snap.status;
  if (snap.mqtt) S.mqtt = snap.mqtt;
  S.devices = list(snap.devices);
  S.masters = list(snap.masters);
  S.logs = list(snap.logs);
  S.configTopic = snap.configTopic ?? '';
  S.configPath = snap.configPath ?? '';
  S.version = snap.version ?? '';
  S.buildTime = snap.buildTime ?? '';
  redraw('snapshot');
}

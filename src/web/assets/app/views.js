// Which views each change of the state redraws, in the order they are drawn:
// the one place that knows what shows what, for the stream's events and for
// snapshots alike. A snapshot leaves the editor alone: whoever reads one
// redraws the editor once the read is done (see reloadState).
import { renderMqttForm } from './connection.js';
import { redrawDevice, renderDevices, renderTypeFilter } from './devices.js';
import { renderEditor } from './editor.js';
import { renderFoot } from './foot.js';
import { renderLog } from './log.js';
import { renderMasters } from './masters.js';
import { renderConn, renderStatus } from './status.js';

const REDRAWS = {
  snapshot: [
    renderConn, renderStatus, renderMqttForm, renderTypeFilter, renderDevices, renderMasters, renderLog, renderFoot,
  ],
  status: [renderConn, renderStatus],
  devices: [renderTypeFilter, renderDevices, renderStatus, renderEditor],
  device: [redrawDevice, renderMasters],
  masters: [renderMasters],
};

// `change` tells the views what changed where they need more than the state
// (the device event: the device before and after).
export function redraw(kind, change) {
  for (const view of REDRAWS[kind]) view(change);
}

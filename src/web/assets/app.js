// The browser application of QZV Master Switch. It opens the service's event
// stream, reads the whole state once the stream is open, then redraws only
// what an event touches. Its parts are the modules in app/, one per view or
// service.
import { bindAccess, renderAccess } from './app/access.js';
import { bindBackup } from './app/backup.js';
import { bindConnection } from './app/connection.js';
import { bindDevices } from './app/devices.js';
import { bindDrag } from './app/drag.js';
import { bindEditor } from './app/editor.js';
import { renderFoot } from './app/foot.js';
import { bindIntegration } from './app/integration.js';
import { bindLog } from './app/log.js';
import { bindLogin, lock, loginNeeded } from './app/login.js';
import { bindMasters } from './app/masters.js';
import { openSession } from './app/session.js';
import { bindTabs } from './app/tabs.js';

async function start() {
  bindTabs();
  bindConnection();
  bindLogin();
  bindAccess();
  bindIntegration();
  bindBackup();
  bindLog();
  bindDevices();
  bindMasters();
  bindEditor();
  bindDrag();
  renderFoot();
  renderAccess();
  if (await loginNeeded()) lock();
  else await openSession();
}

start();

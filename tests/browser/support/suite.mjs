// The hooks every browser suite shares: a stack of its own, a browser, and
// the page open on the service, all gone when the suite ends.
import { after, before } from 'node:test';

import { DESKTOP, launchBrowser, openPage } from './page.mjs';
import { startStack } from './stack.mjs';

// Returns the suite's environment, filled in before its first test: `stack`,
// `browser` and, unless `viewport` is null, `page`. With `connect` false the
// service starts without a broker, as on a first start; `building` is what the
// simulator plays (see startStack).
export function withPage({ connect = true, viewport = DESKTOP, building } = {}) {
  const env = { stack: null, browser: null, page: null };
  before(async () => {
    env.stack = await startStack({ connect, building });
    env.browser = await launchBrowser();
    if (viewport) env.page = await openPage(env.browser, env.stack.service.url, viewport);
  });
  after(async () => {
    await env.browser?.close();
    await env.stack?.stop();
  });
  return env;
}

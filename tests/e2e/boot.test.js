import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launch } from './harness.js';

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.quit();
});

test('the page boots and a command makes the round trip through the bridge', async () => {
  await app.booted();
  const info = await app.invoke('app_info');
  assert.equal(info.version, '0.1.0');
  assert.equal(info.dataDir, app.dataDir);
  assert.equal(await app.exec('return location.href'), 'tallimo://localhost/index.html');
  await app.screenshot('boot');
});

// Counts that a change left stale, the program killed before its idle recount reached them:
// the next start counts them again, and the session list then gives for every session the rate
// that opening it gives.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { launch, programPid, tallimoBin } from './harness.js';
import { createSession, writeSession } from './gen.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls run by the command-line driver on a data folder while no program uses it.
function driver(dataDir, calls) {
  const out = execFileSync(join(dirname(tallimoBin), 'tallo-cmd'), ['--data-dir', dataDir], {
    input: calls.map((c) => JSON.stringify(c) + '\n').join(''),
    maxBuffer: 1 << 28,
  }).toString();
  return out.trim().split('\n').map((line) => {
    const answer = JSON.parse(line);
    assert.ok('ok' in answer, line);
    return answer.ok;
  });
}

const rates = (list) => Object.fromEntries(list.map((s) => [s.id, s.justifiedRate]));

test('counts left stale by a kill before the recount are counted at the next start', async () => {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-stale-'));
  try {
    let app = await launch({ width: 1440, height: 900, home });
    try {
      await app.booted();
      // Three sessions beside the example, the largest made last (the open one).
      for (const [n, seed] of [[300, 3], [300, 5], [2000, 7]]) {
        const files = writeSession(home, n, seed);
        await createSession(app, files.statement, files.invoices);
      }
      // A rule that moves every session's rate, and behind it, before any idle step can run,
      // the worker held: the other sessions stay stale until the program is killed.
      await app.execAsync(() => {
        const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
        const added = post('add_rule', { kind: 'none', pattern: 'prlv sepa' });
        post('test:hold', { on: true });
        return added;
      });
      process.kill(programPid(app), 'SIGKILL');
      assert.equal(await app.waitForExit(60000), true, 'the program ends');
    } finally {
      await app.quit();
    }

    // What opening each session gives, on a copy of the data folder; the list as it was left.
    const left = rates(driver(app.dataDir, [{ cmd: 'list_sessions' }])[0]);
    const copy = join(home, 'copie');
    cpSync(app.dataDir, copy, { recursive: true });
    const ids = Object.keys(left);
    const opened = driver(copy, ids.map((id) => ({ cmd: 'open_session', args: { id } })));
    const expected = Object.fromEntries(ids.map((id, i) => [id, opened[i].rec.counts.justifiedRate]));
    assert.equal(ids.length, 4);
    assert.ok(ids.filter((id) => left[id] !== expected[id]).length >= 2, `stale rates left: ${JSON.stringify({ left, expected })}`);

    app = await launch({ width: 1440, height: 900, home });
    try {
      await app.booted();
      let listed;
      for (const end = Date.now() + 180000; Date.now() < end; await sleep(500)) {
        listed = rates(await app.invoke('list_sessions'));
        if (ids.every((id) => listed[id] === expected[id])) break;
      }
      assert.deepEqual(listed, expected, 'every listed rate is what opening the session gives');
    } finally {
      await app.quit();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

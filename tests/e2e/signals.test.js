// SIGTERM (a logout), SIGINT (Ctrl-C) and SIGHUP (a lost terminal) close the
// program as its window does: the commands queued are stored, the backup is
// written. A second signal during that close ends the program at once. Every
// way to end it ends the processes it started, and only those.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { backupName, backupsIn, launch, programPid, tallimoBin } from './harness.js';
import { alive, descendants, processName } from './processes.js';

const booted = "document.documentElement.dataset.ready === 'true'";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const backups = (app) => backupsIn(app.dataDir);
// One backup, complete: no temporary left beside it.
const oneBackup = (app, why) => {
  const names = backups(app);
  assert.equal(names.length, 1, `${why}: ${names}`);
  assert.match(names[0], backupName, why);
};

// What the data folder holds once the program has ended, read by the
// command-line driver beside the program.
function storedDecision(dataDir, opId) {
  const driver = join(dirname(tallimoBin), 'tallo-cmd');
  const out = execFileSync(driver, ['--data-dir', dataDir], {
    input: JSON.stringify({ cmd: 'open_session', args: { id: 'exemple' } }) + '\n',
  }).toString();
  const answer = JSON.parse(out);
  assert.ok('ok' in answer, out);
  return answer.ok.rec.results.find((r) => r.opId === opId);
}

// The example session open, the command worker held by the test hook, and a
// decision sent behind it: the decision stays queued until the hold is let go.
// Answers the operation decided.
async function decisionQueued(app) {
  await app.waitFor(booted, 90000, 'the page to boot');
  const view = await app.invoke('open_session', { id: 'exemple' });
  const op = view.session.operations.find((o) => o.debit !== null);
  assert.equal(view.rec.results.find((r) => r.opId === op.id).manual, false);
  await app.hook('test:hold', { on: true });
  // The note is answered after the decision was taken in (messages are read
  // in order), so the decision is in the queue, behind the hold.
  await app.execAsync((key) => {
    const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
    post('set_decision', { opKey: key, decision: { type: 'none' } });
    return post('test:note', { text: 'decision queued' });
  }, op.key);
  return op;
}

// Waits until the program has written that its close began; fails as soon as
// it has ended instead.
async function closeBegun(app, pid, signal) {
  const line = `tallimo: ${signal}: closing`;
  for (const end = Date.now() + 60000; ; await sleep(25)) {
    if (app.log().includes(line)) return;
    if (!alive(pid) || Date.now() > end) break;
  }
  assert.fail(`the program did not begin its close on ${signal} (${alive(pid) ? 'still running' : 'ended'}); its log:\n${app.log()}`);
}

// What a process does with a signal, as the kernel has it.
function disposition(pid, signal) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const has = (field) => ((BigInt('0x' + new RegExp(`${field}:\\s*([0-9a-f]+)`).exec(status)[1]) >> BigInt(constants.signals[signal] - 1)) & 1n) === 1n;
  return has('SigIgn') ? 'ignored' : has('SigCgt') ? 'caught' : 'default';
}

// Lets the held worker go, without waiting for the answer: the close was only
// waiting for the queued decision, so the program may end before the driver
// has heard back from the page, and the driver then fails the call with an
// empty "unknown error". What the test asks of the program is checked after:
// that it ends, with the decision stored and the backup written.
async function release(app) {
  await app
    .exec(() => {
      window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd: 'test:hold', args: { on: false } }));
    })
    .catch(() => {});
}

// The program on a home of its own (removed once it has ended), in the
// example session, a decision queued behind the held worker.
async function withQueuedDecision(body) {
  const app = await launch({ width: 1440, height: 900 });
  try {
    const op = await decisionQueued(app);
    await body(app, programPid(app), op);
  } finally {
    await app.quit();
  }
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} closes like the window: the queued decision is stored, the backup written`, () =>
    withQueuedDecision(async (app, pid, op) => {
      process.kill(pid, signal);
      await closeBegun(app, pid, signal);
      assert.deepEqual(backups(app), [], 'the close waits for the decision queued before it');
      await release(app);
      assert.equal(await app.waitForExit(60000), true, 'the program ends');
      oneBackup(app, 'the backup is written');
      assert.equal(storedDecision(app.dataDir, op.id).status, 'none', 'the decision is stored');
    }));
}

test('a second signal during the close ends the program at once', () =>
  withQueuedDecision(async (app, pid, op) => {
    process.kill(pid, 'SIGTERM');
    await closeBegun(app, pid, 'SIGTERM');
    // The close is held behind the queued decision; the second signal does
    // not wait for it.
    process.kill(pid, 'SIGTERM');
    assert.equal(await app.waitForExit(60000), true, 'the program ends while its close is held');
    assert.deepEqual(backups(app), [], 'no backup: the close was cut short');
    assert.equal(storedDecision(app.dataDir, op.id).manual, false, 'the decision still queued was not run');
  }));

// A shell script that runs `before`, then the program in its own place, as a
// launcher does; in a folder of its own, removed by `remove()`.
function launcherScript(name, before) {
  const dir = mkdtempSync(join(tmpdir(), `tallimo-${name}-`));
  const script = join(dir, `${name}-tallimo`);
  writeFileSync(script, `#!/bin/sh\n${before}\nexec '${tallimoBin}' "$@"\n`, { mode: 0o755 });
  return { script, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

test('a signal ignored when the program was started (nohup) stays ignored', async () => {
  // Started as nohup starts it: SIGHUP ignored, then the program itself.
  const launcher = launcherScript('nohup', "trap '' HUP");
  const app = await launch({ width: 1440, height: 900, binary: launcher.script });
  try {
    await app.waitFor(booted, 90000, 'the page to boot');
    const pid = programPid(app);
    assert.equal(disposition(pid, 'SIGHUP'), 'ignored');
    assert.equal(disposition(pid, 'SIGTERM'), 'caught');
    process.kill(pid, 'SIGHUP');
    process.kill(pid, 'SIGTERM');
    await closeBegun(app, pid, 'SIGTERM');
    assert.equal(await app.waitForExit(60000), true, 'the program ends');
    assert.doesNotMatch(app.log(), /SIGHUP/);
    oneBackup(app, 'through the close, backup included');
  } finally {
    await app.quit();
    launcher.remove();
  }
});

// Processes as a failure names them.
const named = (pids) => pids.map((p) => `${processName(p)}[${p}]`);

// Waits for the program's end; fails without it.
async function programEnds(pid) {
  for (const end = Date.now() + 60000; alive(pid) && Date.now() < end; ) await sleep(25);
  assert.equal(alive(pid), false, 'the program ends');
}

// The page's processes among `tree`, stopped: they cannot hear WebKit ask
// them to end when the window goes.
function stopPages(tree) {
  const pages = tree.filter((p) => processName(p) === 'WebKitWebProces'); // the kernel cuts names at 15 bytes
  assert.ok(pages.length > 0, `the page's process among ${named(tree)}`);
  for (const page of pages) process.kill(page, 'SIGSTOP');
}

// The window closed as a user closes it, through the window manager.
function closeThroughWindowManager(app) {
  app.xdotool(['windowactivate', '--sync', app.windowId()]);
  app.xdotool(['key', '--clearmodifiers', 'alt+F4']);
}

// Whether X still shows the program's window: once closed it is unmapped,
// and destroyed only as the program ends.
function windowShown(app) {
  try {
    return app.xdotool(['search', '--onlyvisible', '--name', '^Tallimo$']).trim() !== '';
  } catch {
    return false; // xdotool finds none
  }
}

// The page's process, stopped, cannot hear WebKit ask it to end when the
// window goes; under bubblewrap, the two sandbox processes above it wait for
// it. The program ends them all as it ends, at a signal and at a second
// signal that cuts the close short alike. Once the window has gone the
// program is on its way out: a signal then must not end it before them
// either. The window goes a few hundred milliseconds before the program
// ends; a machine too busy to see it go in time leaves nothing to judge (the
// ending answers false).
const endings = [
  {
    name: 'a signal',
    closeRunsWhole: true,
    end: async (app, pid) => {
      process.kill(pid, 'SIGTERM');
      await closeBegun(app, pid, 'SIGTERM');
    },
  },
  {
    name: 'a second signal during the close',
    end: async (app, pid) => {
      process.kill(pid, 'SIGTERM');
      await closeBegun(app, pid, 'SIGTERM');
      process.kill(pid, 'SIGTERM');
    },
  },
  {
    name: 'a signal once the window has gone',
    closeRunsWhole: true,
    end: async (app, pid) => {
      closeThroughWindowManager(app);
      for (const end = Date.now() + 60000; windowShown(app) && alive(pid) && Date.now() < end; ) await sleep(5);
      if (!alive(pid)) return false;
      process.kill(pid, 'SIGTERM');
    },
  },
];

for (const ending of endings) {
  test(`the page's processes end with the program, a stopped one and its sandbox too: ${ending.name}`, async (t) => {
    const app = await launch({ width: 1440, height: 900 });
    let tree = [];
    try {
      await app.waitFor(booted, 90000, 'the page to boot');
      const pid = programPid(app);
      tree = descendants(pid);
      stopPages(tree);
      if ((await ending.end(app, pid)) === false) {
        t.skip('the program ended before its window was seen gone');
        return;
      }
      await programEnds(pid);
      assert.deepEqual(named(tree.filter(alive)), [], 'none of its processes outlives it');
      if (ending.closeRunsWhole) oneBackup(app, 'the close ran whole');
    } finally {
      for (const p of tree) if (alive(p)) process.kill(p, 'SIGKILL');
      await app.quit();
    }
  });
}

// A launcher's shell that started a process of its own, then the program in
// its place: that process (a shell waiting for a `sleep`) was the program's
// child before the program started anything. The program's end leaves it
// alone, with the `sleep` under it, whichever way the program is closed;
// what the program started itself ends with it.
const closings = [
  ['SIGTERM', (app, pid) => process.kill(pid, 'SIGTERM')],
  ['the window closed', (app) => closeThroughWindowManager(app)],
];

for (const [how, close] of closings) {
  test(`the processes the program inherited at its start outlive its end: ${how}`, async () => {
    const launcher = launcherScript('launcher', "sh -c 'sleep 600; exit 0' &");
    const app = await launch({ width: 1440, height: 900, binary: launcher.script });
    let inherited = [];
    try {
      await app.waitFor(booted, 90000, 'the page to boot');
      const pid = programPid(app);
      const tree = descendants(pid);
      inherited = tree.filter((p) => ['sh', 'sleep'].includes(processName(p)));
      assert.deepEqual(inherited.map(processName), ['sh', 'sleep'], `the launcher's processes among ${named(tree)}`);
      await close(app, pid);
      await programEnds(pid);
      assert.deepEqual(named(inherited.filter(alive)), named(inherited), 'the inherited processes are left running');
      const own = tree.filter((p) => !inherited.includes(p));
      assert.deepEqual(named(own.filter(alive)), [], 'what the program started ends with it');
      oneBackup(app, 'the close ran whole');
    } finally {
      for (const p of inherited) if (alive(p)) process.kill(p, 'SIGKILL');
      await app.quit();
      launcher.remove();
    }
  });
}

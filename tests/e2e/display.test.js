// The display and the ends of the program: a page process that ends is taken
// back up into the open session; a second end within a minute leaves a native
// dialog that closes the program; a script's window.close() and WebDriver's end
// of its session are close requests like any other (queue drained, backup written).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { backupName, backupsIn, bootMs, bootedPredicate as booted, launch, programPid, stateMs } from './harness.js';
import { descendants } from './processes.js';
import { createSession, writeSession } from './gen.js';
import { freePort } from './webdriver.js';

const restartedToast = "[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes(\"L'affichage a été relancé.\"))";

// The live page processes of the program (the kernel cuts names at 15 bytes).
const webProcesses = (app) =>
  descendants(app.driver.pid).filter((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.includes('(WebKitWebProces)') && !stat.includes(') Z ');
    } catch {
      return false;
    }
  });

// The one live page process of the program.
function webProcess(app) {
  const pids = webProcesses(app);
  assert.equal(pids.length, 1, `one page process, found ${pids}`);
  return pids[0];
}

// WebDriver ends its session when the page's process dies (the program lives
// on); a second driver attaches to the running program at the inspector
// address the first one gave it, to look at the page that came back.
async function attach(app) {
  const program = programPid(app);
  const address = readFileSync(`/proc/${program}/environ`, 'utf8').split('\0')
    .find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
  assert.ok(address, 'the program has an inspector address');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${address}`], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(150000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  };
  let session = null;
  for (const end = Date.now() + stateMs; !session; ) {
    try {
      session = (await call('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'Tallimo' } } })).sessionId;
    } catch (e) {
      if (Date.now() > end) {
        driver.kill('SIGKILL'); // a driver left running would keep the test's process alive
        throw e;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const exec = (script) => call('POST', `/session/${session}/execute/sync`, { script, args: [] });
  return {
    exec,
    // The page booting again: a failure says how far it got.
    async waitFor(predicate, ms = bootMs) {
      for (const end = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 50))) {
        if (await exec(`try { return !!(${predicate}); } catch { return false; }`).catch(() => false)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for ${predicate}\n${await app.diagnose(exec)}`);
      }
    },
    stop: () => driver.kill('SIGKILL'),
  };
}

const backups = (app) => backupsIn(app.dataDir);

test('a page process that ends is taken back up into the open session with a toast; a second end within a minute closes through a native dialog', async () => {
  const app = await launch({ width: 1440, height: 900, env: { TALLIMO_TEST_PAGE_DELAY_MS: '10000' } });
  const dir = mkdtempSync(join(tmpdir(), 'tallimo-restart-'));
  try {
    await app.booted();
    // Two sessions, the older one open: a restart must not fall back on the newest.
    const example = (await app.invoke('list_sessions'))[0].id;
    const files = writeSession(dir, 40);
    await createSession(app, files.statement, files.invoices);
    await app.invoke('open_session', { id: example });
    const sessions = await app.invoke('list_sessions');
    assert.equal(sessions.length, 2);
    assert.notEqual(sessions[0].id, example);

    const first = webProcess(app);
    process.kill(first, 'SIGKILL');
    // The program takes one automation session: a second driver asking for
    // one while the first still holds it would wait for ever. The first ends
    // its own once it learns that the page's process ended.
    for (const end = Date.now() + stateMs; ; await new Promise((r) => setTimeout(r, 50))) {
      const ended = await app.exec('return 1').then(() => false, (e) => /invalid session id/.test(e.message));
      if (ended) break;
      if (Date.now() > end) assert.fail(`the first driver's session did not end\n${await app.diagnose()}`);
    }
    // The page is served 10 s late (a test seam): the second driver is
    // attached and looking before the page boots again, even on a loaded
    // machine, and sees the toast of its boot.
    const look = await attach(app);
    try {
      await look.waitFor(`${booted} && ${restartedToast}`);
      assert.notEqual(webProcess(app), first);
      const open = await look.exec(`return document.querySelector('#recent [aria-current="true"]')?.dataset.sess ?? null`);
      assert.equal(open, example, 'the page came back into the session that was open');
    } finally {
      look.stop();
    }
    assert.deepEqual(backups(app), [], 'nothing closed');

    // An end within a minute of the one before closes through the dialog. On a machine loaded
    // enough that the page's return took longer than that minute, the program rightly takes the
    // page up once more: that new page process is ended as soon as it shows, well within a
    // minute of the end before.
    const ended = [webProcess(app)];
    process.kill(ended[0], 'SIGKILL');
    let dialog = '';
    for (let end = Date.now() + stateMs; !dialog && Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
      try {
        dialog = app.xdotool(['search', '--onlyvisible', '--name', '^Affichage arrêté$']).trim().split('\n')[0];
      } catch {}
      const again = webProcesses(app).find((pid) => !ended.includes(pid));
      if (!dialog && again) {
        process.kill(again, 'SIGKILL');
        ended.push(again);
        end = Date.now() + stateMs;
      }
    }
    assert.ok(dialog, 'the native dialog shows');
    const info = execFileSync('xwininfo', ['-id', dialog], { env: { ...process.env, DISPLAY: app.display } }).toString();
    assert.match(info, /Map State: IsViewable/);
    // Its one button, the default: Return on the focused dialog.
    app.xdotool(['windowfocus', '--sync', dialog]);
    app.xdotool(['key', '--clearmodifiers', 'Return']);
    assert.equal(await app.waitForExit(stateMs), true, 'the button closes the program');
    assert.equal(backups(app).length, 1, 'through the close request, backup included');
    assert.match(backups(app)[0], backupName);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The web view closed from within: by a script's window.close() (in a task
// of its own, after the script has answered), or by WebDriver ending its
// session, which then ends the program itself at once.
const viewClosers = [
  ["a script's window.close()", (app) => app.exec(() => { setTimeout(() => window.close(), 0); })],
  ['WebDriver ending its session', (app) => app.endSession()],
];

for (const [how, close] of viewClosers) test(`${how} drains the queue: the command behind a long one is stored, the backup written`, async () => {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-close-'));
  try {
    const files = writeSession(home, 10000);
    let app = await launch({ width: 1440, height: 900, home });
    try {
      await app.booted();
      const st = await app.invoke('preview_file', { path: files.statement, kind: 'statement' });
      const inv = await app.invoke('preview_file', { path: files.invoices, kind: 'invoices' });
      await app.execAsync((stMap, invMap, paths) => {
        const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
        post('create_session', {
          statement: { path: paths.statement, mapping: stMap },
          invoices: { path: paths.invoices, mapping: invMap },
          settings: { before: 0, after: 4, tolerance: 0.01, useRules: true },
        });
        // The answer, when the page still reads it, goes to the program's
        // log by a test hook: a trace for a failure, not a requirement (the
        // host waits for the page a bounded time only, which a loaded
        // machine may spend).
        post('add_rule', { kind: 'none', pattern: 'fermeture en file' })
          .then((t) => post('test:note', { text: `add_rule answered: ${t.slice(0, 12)}` }));
        // Answered once both commands are taken in (messages are read in order).
        return post('test:note', { text: 'commands queued' });
      }, st.statementMapping, inv.invoiceMapping, files);
      await close(app);
      // What the close promises however loaded the machine: the program ends
      // once the commands already sent are carried out, and the backup runs.
      if (!(await app.waitForExit(stateMs))) assert.fail(`the program did not end\n${await app.diagnose()}`);
      const names = backupsIn(app.dataDir);
      assert.equal(names.length, 1, `one backup, no temporary: ${names}\n${app.log()}`);
      assert.match(names[0], backupName);
    } finally {
      await app.quit();
    }
    // Stored: the next start has the session and the rule.
    app = await launch({ width: 1440, height: 900, home });
    try {
      await app.booted();
      assert.equal((await app.invoke('list_sessions')).length, 2);
      const out = join(home, 'regles.json');
      await app.invoke('export_rules', { path: out });
      assert.ok(JSON.parse(readFileSync(out, 'utf8')).rules.some((r) => r.pattern === 'FERMETURE EN FILE' && !r.deleted));
    } finally {
      await app.quit();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('while the window is minimised the page is hidden and nothing is drawn; shown again, the animation goes on', async () => {
  const app = await launch({ width: 1440, height: 900 });
  try {
    await app.booted();
    // Counts what the background draws and the twinkles' steps.
    await app.exec(() => {
      window.__draws = 0;
      const proto = CanvasRenderingContext2D.prototype;
      const draw = proto.drawImage;
      proto.drawImage = function (...args) {
        window.__draws += 1;
        return draw.apply(this, args);
      };
    });
    await app.waitFor('window.__draws > 0');
    await app.invoke('plugin:window|minimize');
    await app.waitFor('document.hidden');
    const still = () => app.exec(() => ({
      draws: window.__draws,
      twinkles: document.getAnimations().filter((a) => a.animationName === 'twinkle').map((a) => a.currentTime),
    }));
    await new Promise((r) => setTimeout(r, 300)); // a wake already planned may still run
    const first = await still();
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(await still(), first, 'nothing moves while minimised');
    app.xdotool(['windowactivate', '--sync', app.windowId()]);
    await app.waitFor('!document.hidden');
    await app.waitFor(`window.__draws > ${first.draws}`);
  } finally {
    await app.quit();
  }
});

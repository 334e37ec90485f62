// The display and the ends of the program: a page process that ends is taken
// back up into the open session; a second end within a minute leaves a native
// dialog that closes the program; a script's window.close() is a close request
// like any other (queue drained, backup written).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { launch } from './harness.js';
import { writeSession } from './gen.js';

const booted = "document.documentElement.dataset.ready === 'true'";
const restartedToast = "[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes(\"L'affichage a été relancé.\"))";

function treeOf(pid) {
  const out = [pid];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list) for (const c of list.split(/\s+/).map(Number)) out.push(...treeOf(c));
    }
  } catch {}
  return out;
}

// The live page process of the program (the kernel cuts names at 15 bytes).
function webProcess(app) {
  const pids = treeOf(app.driver.pid).filter((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.includes('(WebKitWebProces)') && !stat.includes(') Z ');
    } catch {
      return false;
    }
  });
  assert.equal(pids.length, 1, `one page process, found ${pids}`);
  return pids[0];
}

const backups = (app) => {
  try {
    return readdirSync(join(app.dataDir, 'sauvegardes'));
  } catch {
    return [];
  }
};

test('a page process that ends is taken back up into the open session with a toast; a second end within a minute closes through a native dialog', async () => {
  const app = await launch({ width: 1440, height: 900 });
  try {
    await app.waitFor(booted, 60000);
    // Two sessions, the older one open: a restart must not fall back on the newest.
    const example = (await app.invoke('list_sessions'))[0].id;
    await app.invoke('create_sample_session');
    await app.invoke('open_session', { id: example });
    const sessions = await app.invoke('list_sessions');
    assert.equal(sessions.length, 2);
    assert.notEqual(sessions[0].id, example);

    const first = webProcess(app);
    process.kill(first, 'SIGKILL');
    await app.waitFor(`${booted} && ${restartedToast}`, 60000);
    assert.notEqual(webProcess(app), first);
    const open = await app.exec(() => document.querySelector('#recent [aria-current="true"]')?.dataset.sess ?? null);
    assert.equal(open, example, 'the page came back into the session that was open');
    assert.equal((await app.invoke('list_sessions')).length, 2, 'the back end kept its sessions');
    assert.deepEqual(backups(app), [], 'nothing closed');

    process.kill(webProcess(app), 'SIGKILL');
    let dialog = '';
    for (const end = Date.now() + 20000; !dialog && Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
      try {
        dialog = app.xdotool(['search', '--onlyvisible', '--name', '^Affichage arrêté$']).trim().split('\n')[0];
      } catch {}
    }
    assert.ok(dialog, 'the native dialog shows');
    const info = execFileSync('xwininfo', ['-id', dialog], { env: { ...process.env, DISPLAY: app.display } }).toString();
    assert.match(info, /Map State: IsViewable/);
    // Its one button, the default: Return on the focused dialog.
    app.xdotool(['windowactivate', '--sync', dialog]);
    app.xdotool(['key', '--clearmodifiers', 'Return']);
    assert.equal(await app.waitForExit(20000), true, 'the button closes the program');
    assert.equal(backups(app).length, 1, 'through the close request, backup included');
  } finally {
    await app.quit();
  }
});

test("a script's window.close() drains the queue: the command behind a long one is answered and stored, the backup written", async () => {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-close-'));
  try {
    const files = writeSession(home, 10000);
    let app = await launch({ width: 1440, height: 900, home });
    try {
      await app.waitFor(booted, 60000);
      const st = await app.invoke('preview_file', { path: files.statement, kind: 'statement' });
      const inv = await app.invoke('preview_file', { path: files.invoices, kind: 'invoices' });
      await app.exec((stMap, invMap, paths) => {
        const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
        post('create_session', {
          statement: { path: paths.statement, mapping: stMap },
          invoices: { path: paths.invoices, mapping: invMap },
          settings: { before: 0, after: 4, tolerance: 0.01, useRules: true },
        });
        // Console lines reach the program's output in automation mode.
        post('add_rule', { kind: 'none', pattern: 'fermeture en file' }).then((t) => console.log(`add_rule answered: ${t.slice(0, 12)}`));
        window.close();
      }, st.statementMapping, inv.invoiceMapping, files);
      assert.equal(await app.waitForExit(60000), true, 'the program ends');
      assert.match(app.log(), /add_rule answered: \{"ok":/);
      assert.equal(backups(app).length, 1);
    } finally {
      await app.quit();
    }
    // Stored: the next start has the session and the rule.
    app = await launch({ width: 1440, height: 900, home });
    try {
      await app.waitFor(booted, 60000);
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

// Attacks on the real window, each with the refusal expected: a debug
// channel asked for through the environment, an HTML-only injection that
// navigates away, a manifest that announces an older signed build as newer,
// and a file whose name is not UTF-8 (which must import, not be lost).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { statementAndInvoices, writeBooks } from './books.js';
import { bootMs, launch, stateMs, tallimoBin } from './harness.js';
import { booted, dialogView, openWithFiles, runToSession } from './importing.js';
import { processName } from './processes.js';
import { freePort } from './webdriver.js';
import { makeCertificate, makeKeyPair, manifest, programCopy, signFile, startReleaseServer } from './release-server.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const listens = (port) => new Promise((res) => {
  const socket = net.connect({ host: '127.0.0.1', port });
  socket.once('connect', () => { socket.destroy(); res(true); });
  socket.once('error', () => res(false));
});

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

// The command names of every process under `pid`.
function descendantNames(pid) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const found = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (!found.has(p) && found.has(parentOf(p))) { found.add(p); grew = true; }
    }
  }
  found.delete(pid);
  return [...found].map(processName);
}

// tallimo started as a user starts it (no WebDriver), under its own Xvfb.
async function startPlain({ args = [], env = {} }) {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-attack-'));
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((res, rej) => {
    let text = '';
    xvfb.on('error', rej);
    xvfb.stdio[3].on('data', (d) => { text += d; if (text.includes('\n')) res(':' + text.trim()); });
  });
  const proc = spawn(tallimoBin, args, {
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: home, NO_AT_BRIDGE: '1', ...env },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const stop = async () => {
    for (const p of [proc, xvfb]) {
      if (p.exitCode === null && p.signalCode === null) {
        p.kill('SIGKILL');
        await new Promise((r) => p.once('exit', r));
      }
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { proc, home, stop };
}

async function until(predicate, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const attacks = [
  {
    name: 'an inspector address in the environment opens no port without --automation',
    async run() {
      // With --automation (the tests' own WebDriver) the same variable is
      // honoured: the check below would see a port that listens.
      for (const variable of ['WEBKIT_INSPECTOR_HTTP_SERVER', 'WEBKIT_INSPECTOR_SERVER']) {
        for (const [args, expected] of [[[], false], [['--automation'], true]]) {
          const what = `${variable} with ${JSON.stringify(args)}`;
          const port = await freePort();
          const app = await startPlain({ args, env: { [variable]: `127.0.0.1:${port}` } });
          try {
            // The page process (its name cut to 15 characters) exists only
            // once the web context, which opens the inspector, has been made.
            await until(() => descendantNames(app.proc.pid).some((n) => n.startsWith('WebKitWebProc')), bootMs,
              `the page process, ${what}`);
            if (expected) await until(() => listens(port), stateMs, `the inspector port, ${what}`);
            assert.equal(await listens(port), expected, what);
            assert.equal(app.proc.exitCode, null, `tallimo is running, ${what}`);
          } finally {
            await app.stop();
          }
        }
      }
    },
  },
  {
    name: 'a meta refresh to about:blank is refused: the page stays, the bridge is still ours; the page is sandboxed and kept nowhere on disk',
    async run() {
      const app = await launch({ width: 1920, height: 1080 });
      try {
        await booted(app);
        // The page process runs in WebKit's sandbox.
        assert.ok(app.pids().some((p) => descendantNames(p).includes('bwrap')), 'the page process runs under bubblewrap');
        await app.execAsync(async () => {
          document.head.insertAdjacentHTML('beforeend', '<meta http-equiv="refresh" content="0;url=about:blank">');
          // Timers run in the order they fall due: the refresh's own (0 s)
          // has asked for its navigation before this one ends.
          await new Promise((r) => setTimeout(r, 200));
        });
        await sleep(500);
        assert.equal(await app.exec('return location.href'), 'tallimo://localhost/index.html');
        assert.equal(await app.exec('return document.documentElement.dataset.ready'), 'true');
        assert.equal((await app.invoke('app_info')).version, '0.1.0');
        // WebKit keeps nothing of the page on disk: the data folder holds
        // only our own files, and there is no cache folder of ours.
        const ours = ['sauvegardes', 'tallo.db', 'tallo.db-shm', 'tallo.db-wal'];
        assert.deepEqual(readdirSync(app.dataDir).filter((n) => !ours.includes(n)), []);
        assert.equal(existsSync(join(app.home, '.cache/com.zor.tallimo')), false);
        assert.equal(existsSync(join(app.home, '.local/share/tallimo')), false);
      } finally {
        await app.quit();
      }
    },
  },
  {
    name: 'a manifest calling the signed 0.1.0 build "9.9.9" is refused; stale downloads are gone',
    async run() {
      const { work, programDir, installed, www } = programCopy('tallimo-downgrade-', tallimoBin);
      // A download killed mid-way by an earlier run.
      const stale = join(programDir, '.tallimo.update-Ab3xY9');
      writeFileSync(stale, 'partial');
      utimesSync(stale, new Date(Date.now() - 3600e3), new Date(Date.now() - 3600e3));
      // The older build, genuinely signed as what it is.
      copyFileSync(tallimoBin, join(www, 'tallimo'));
      const tls = makeCertificate(join(work, 'tls'));
      const keys = makeKeyPair(join(work, 'keys'), 'release');
      const server = await startReleaseServer({ root: www, ...tls });
      writeFileSync(join(www, 'latest.json'), manifest({
        version: '9.9.9', url: server.url('tallimo'),
        signature: signFile(join(www, 'tallimo'), keys.secretKeyFile, { version: '0.1.0' }),
      }));
      let app;
      try {
        app = await launch({
          width: 1440, height: 900, binary: installed,
          env: {
            TALLIMO_TEST_UPDATE_ENDPOINT: server.url('latest.json'),
            TALLIMO_TEST_UPDATE_PUBKEY: keys.pubkey,
            TALLIMO_TEST_UPDATE_CA_FILE: tls.caFile,
          },
        });
        await booted(app);
        assert.deepEqual(readdirSync(programDir), ['tallimo'], 'the stale download was removed at start');
        await app.click('#nav [data-page="settings"]');
        await app.waitFor("document.querySelector('#checkUpd')");
        await app.click('#checkUpd');
        await app.waitFor("(document.querySelector('#updState')?.textContent ?? '').startsWith('Vérification impossible')");
        assert.equal(await app.exec("return document.querySelector('#updState').textContent"),
          "Vérification impossible pour l'instant : The signature verification failed");
        assert.ok(readFileSync(installed).equals(readFileSync(tallimoBin)), 'nothing was installed');
        assert.deepEqual(readdirSync(programDir), ['tallimo']);
      } finally {
        await app?.quit();
        await server.close();
        rmSync(work, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'a statement whose name is not UTF-8 is imported through the file dialog and previewed when dropped',
    async run() {
      const dir = mkdtempSync(join(tmpdir(), 'tallimo-latin1-'));
      const { statement, invoices } = statementAndInvoices(12);
      writeBooks([{ path: join(dir, 'releve.csv'), rows: statement }, { path: join(dir, 'factures.csv'), rows: invoices }]);
      // "relevé.csv" as a share mounted in Latin-1 names it: é is the byte 0xE9.
      const latin1 = Buffer.concat([Buffer.from(`${dir}/relev`), Buffer.from([0xe9]), Buffer.from('.csv')]);
      renameSync(join(dir, 'releve.csv'), latin1);
      assert.ok(existsSync(latin1));
      // The chooser's answer in the form the host gives the page: the byte
      // that is not UTF-8 escaped behind a NUL.
      const chosen = `${dir}/relev\u0000e9.csv`;
      const app = await launch({ width: 1920, height: 1080 });
      try {
        await booted(app);
        await openWithFiles(app, chosen, join(dir, 'factures.csv'));
        assert.equal((await dialogView(app)).st.facts.Fichier, 'relev\ufffd.csv');
        const { summary } = await runToSession(app);
        assert.match(summary, /débits analysés/);
        const sessions = await app.invoke('list_sessions');
        const view = await app.invoke('open_session', { id: sessions.find((x) => !x.sample).id });
        assert.equal(view.session.statementName, 'relev\ufffd.csv');
        assert.equal(view.session.operations.length, 12);
        // Dropped on the window: the host reads the bytes from the drop's URI
        // (relev%E9.csv) and hands them on in the same form.
        await app.hook('test:drop', { paths: [chosen] });
        await app.waitFor("document.querySelectorAll('#modalRoot .drop.filled').length === 1");
        assert.equal((await dialogView(app)).st.facts.Fichier, 'relev\ufffd.csv');
      } finally {
        await app.quit();
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
];

for (const attack of attacks) test(attack.name, { timeout: 300000 }, () => attack.run());

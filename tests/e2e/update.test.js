// Self-update on the real window, driven from the settings page against a
// release server on the loopback interface: an up-to-date check, a release
// whose signature does not hold (its text on the page, nothing installed),
// then a signed newer release that is installed over the running program,
// which closes cleanly (the close-time backup runs) and comes back as the
// new version, leaving none of the processes it had started behind; the same
// for the program started through the dynamic loader; and no install over
// another file put where the program was, its folder renamed.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { backupName, backupsIn, launch, root, stateMs, tallimoBin } from './harness.js';
import { loaderOf } from './processes.js';
import { makeCertificate, makeKeyPair, manifest, programCopy, signFile, startReleaseServer } from './release-server.mjs';

// The same program reporting version 0.2.0, built for this test only.
const nextBin = process.env.TALLIMO_NEXT_BIN ?? join(root, 'build/release/tallimo-next');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const updState = "(document.querySelector('#updState')?.textContent ?? '')";

// A release server publishing the version 0.2.0 program for an update of a
// copy of the program (`installed`); `publish(version, key)` writes its
// manifest. Everything is removed after `body`.
async function withRelease(body) {
  // The program under test is a copy: the update replaces it.
  const { work, programDir, installed, www } = programCopy('tallimo-update-', tallimoBin);
  copyFileSync(nextBin, join(www, 'tallimo'));

  const tls = makeCertificate(join(work, 'tls'));
  const keys = makeKeyPair(join(work, 'keys'), 'release');
  const other = makeKeyPair(join(work, 'keys'), 'other');
  const server = await startReleaseServer({ root: www, ...tls });
  const publish = (version, key) =>
    writeFileSync(join(www, 'latest.json'),
      manifest({ version, url: server.url('tallimo'), signature: signFile(join(www, 'tallimo'), key.secretKeyFile) }));
  const env = {
    TALLIMO_TEST_UPDATE_ENDPOINT: server.url('latest.json'),
    TALLIMO_TEST_UPDATE_PUBKEY: keys.pubkey,
    TALLIMO_TEST_UPDATE_CA_FILE: tls.caFile,
  };
  try {
    await body({ programDir, installed, env, keys, other, publish });
  } finally {
    await server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

// The processes whose parent is `pid`, with their state (Z: ended, not yet
// waited for).
function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === pid) out.push({ pid: Number(entry), state, name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {}
  }
  return out;
}

// What the program's former image started (the page's and the network's
// processes, `former`) ends with the image and is waited for: once they are
// gone, no child of the program is left a zombie.
async function checkNothingLeftBehind(pid, former) {
  const left = () => childrenOf(pid).filter((c) => c.state === 'Z' || former.includes(c.pid));
  const end = Date.now() + stateMs;
  while (left().length && Date.now() < end) await sleep(100);
  assert.deepEqual(left().map((c) => `${c.name}[${c.pid}] ${c.state}`), [], 'nothing the former image started is left behind');
}

// Waits until process `pid` runs the program file newly installed at
// `installed` (inode `before` until then), as the process's mapped files
// show: the same process maps the file at the program's path, and that file
// is a new one. Both stay true once reached, unlike the moment between the
// two where the process still maps the replaced file, which a busy machine
// can make too short to see.
async function waitForRestart(pid, installed, before) {
  const runsInstalled = () => {
    try {
      const now = statSync(installed);
      const mapped = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
        .filter((line) => line.endsWith(` ${installed}`) || line.endsWith(` ${installed} (deleted)`));
      return now.ino !== before && mapped.length > 0 && mapped.every((line) => Number(line.split(/\s+/)[4]) === now.ino);
    } catch {
      return false;
    }
  };
  const end = Date.now() + 120000;
  while (!runsInstalled() && Date.now() < end) {
    assert.ok(existsSync(`/proc/${pid}`), 'the program ended instead of restarting');
    await sleep(100);
  }
  assert.ok(runsInstalled(), `within 120 s, process ${pid} restarted into a newly installed ${installed}`);
}

test('the settings page checks, installs the signed new version and restarts into it', () => withRelease(async ({ programDir, installed, env, keys, other, publish }) => {
  let app;
  try {
    app = await launch({ width: 1440, height: 900, binary: installed, env });
    await app.booted();
    assert.equal((await app.invoke('app_info')).version, '0.1.0');
    await app.click('#nav [data-page="settings"]');
    await app.waitFor("document.querySelector('#checkUpd')");

    publish('0.1.0', keys);
    await app.click('#checkUpd');
    await app.waitFor(`${updState} === 'Vous avez la dernière version.'`);

    publish('0.2.0', other);
    await app.click('#checkUpd');
    await app.waitFor(`${updState}.startsWith('Vérification impossible')`);
    assert.equal(await app.exec(`return ${updState};`),
      "Vérification impossible pour l'instant : The signature was created with a different key than the one provided");
    assert.ok(readFileSync(installed).equals(readFileSync(tallimoBin)), 'nothing was installed');
    assert.deepEqual(readdirSync(programDir), ['tallimo']);

    publish('0.2.0', keys);
    const [pid] = app.pids().filter((p) => {
      try { return readlinkSync(`/proc/${p}/exe`) === installed; } catch { return false; }
    });
    assert.ok(pid, 'the running program is the copy');
    const exe = () => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return ''; } };
    const before = statSync(installed).ino;
    const former = childrenOf(pid).map((c) => c.pid);
    await app.click('#checkUpd');
    await waitForRestart(pid, installed, before);
    assert.equal(statSync(`/proc/${pid}/exe`).ino, statSync(installed).ino, `process ${pid} runs the newly installed ${installed} (it runs ${exe()})`);
    assert.equal(exe(), installed, 'the process runs the program at its installed path');
    assert.ok(readFileSync(installed).equals(readFileSync(nextBin)), 'the new program is the one installed');
    assert.deepEqual(readdirSync(programDir), ['tallimo'], 'no temporary file is left');

    await app.reattach();
    await app.booted();
    assert.equal((await app.invoke('app_info')).version, '0.2.0');
    const backups = backupsIn(app.dataDir);
    assert.ok(backups.length >= 1 && backups.every((name) => backupName.test(name)), `the window closed cleanly, its backup complete: ${backups}`);
    assert.ok(former.length > 0, 'the former image had started processes');
    await checkNothingLeftBehind(pid, former);
  } finally {
    await app?.quit();
  }
}));

// Started through the dynamic loader (as launchers and noexec mounts start
// programs), the update replaces the program, not the loader, and the
// program starts again the same way.
test('started through the dynamic loader, the program installs the new version and restarts into it', () => withRelease(async ({ programDir, installed, env, keys, publish }) => {
  let app;
  try {
    app = await launch({ binary: installed, throughLoader: true, env });
    await app.booted();
    await app.click('#nav [data-page="settings"]');
    await app.waitFor("document.querySelector('#checkUpd')");
    const [pid] = app.pids();
    const loader = realpathSync(`/proc/${pid}/exe`);
    assert.equal(loader, realpathSync(loaderOf(installed)), 'the process runs the loader');
    const before = statSync(installed).ino;
    const former = childrenOf(pid).map((c) => c.pid);

    publish('0.2.0', keys);
    await app.click('#checkUpd');
    await waitForRestart(pid, installed, before);
    assert.equal(realpathSync(`/proc/${pid}/exe`), loader, 'started again through the loader');
    assert.ok(readFileSync(installed).equals(readFileSync(nextBin)), 'the new program is the one installed');
    assert.deepEqual(readdirSync(programDir), ['tallimo'], 'no temporary file is left');

    await app.reattach();
    await app.booted();
    assert.equal((await app.invoke('app_info')).version, '0.2.0');
    await checkNothingLeftBehind(pid, former);
  } finally {
    await app?.quit();
  }
}));

// The program's folder renamed while it runs and another file put at its
// old path: the update is refused, that file and the running program stay as
// they were, and the program goes on running.
test('with its folder renamed and another file at its path, the program refuses the update and changes nothing', () => withRelease(async ({ programDir, installed, env, keys, publish }) => {
  let app;
  const renamed = `${programDir}-renamed`;
  try {
    app = await launch({ binary: installed, env });
    await app.booted();
    await app.click('#nav [data-page="settings"]');
    await app.waitFor("document.querySelector('#checkUpd')");
    renameSync(programDir, renamed);
    mkdirSync(programDir);
    writeFileSync(installed, '#!/bin/sh\necho autre programme\n', { mode: 0o755 });

    publish('0.2.0', keys);
    await app.click('#checkUpd');
    await app.waitFor(`${updState}.startsWith('Vérification impossible')`);
    assert.equal(await app.exec(`return ${updState};`),
      `Vérification impossible pour l'instant : Tallimo a été déplacé ou remplacé depuis son lancement : ${installed} ` +
      "n'est plus le programme en cours. La mise à jour n'est pas installée ; relancez Tallimo, puis recommencez.");
    assert.equal(readFileSync(installed, 'utf8'), '#!/bin/sh\necho autre programme\n', 'the other file is untouched');
    assert.ok(readFileSync(join(renamed, 'tallimo')).equals(readFileSync(tallimoBin)), 'the running program is untouched');
    assert.deepEqual([readdirSync(programDir), readdirSync(renamed)], [['tallimo'], ['tallimo']], 'no temporary file is left');
    assert.equal((await app.invoke('app_info')).version, '0.1.0', 'the program goes on running');
  } finally {
    await app?.quit();
  }
}));

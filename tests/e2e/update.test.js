// Self-update on the real window, driven from the settings page against a
// release server on the loopback interface: an up-to-date check, a release
// whose signature does not hold (its text on the page, nothing installed),
// then a signed newer release that is installed over the running program,
// which closes cleanly (the close-time backup runs) and comes back as the
// new version.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { backupName, backupsIn, launch, root, tallimoBin } from './harness.js';
import { makeCertificate, makeKeyPair, manifest, programCopy, signFile, startReleaseServer } from './release-server.mjs';

// The same program reporting version 0.2.0, built for this test only.
const nextBin = process.env.TALLIMO_NEXT_BIN ?? join(root, 'build/release/tallimo-next');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const updState = "(document.querySelector('#updState')?.textContent ?? '')";

test('the settings page checks, installs the signed new version and restarts into it', async () => {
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

  let app;
  try {
    app = await launch({
      width: 1440,
      height: 900,
      binary: installed,
      env: {
        TALLIMO_TEST_UPDATE_ENDPOINT: server.url('latest.json'),
        TALLIMO_TEST_UPDATE_PUBKEY: keys.pubkey,
        TALLIMO_TEST_UPDATE_CA_FILE: tls.caFile,
      },
    });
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
    await app.click('#checkUpd');
    // Installed and restarted: the same process now runs the file at the
    // program's path, and that file is a new one. Both stay true once
    // reached, unlike the moment between the two where the process still
    // runs the replaced file, which a busy machine can make too short to see.
    const runsInstalled = () => {
      try {
        const now = statSync(installed);
        const running = statSync(`/proc/${pid}/exe`);
        return now.ino !== before && running.ino === now.ino && running.dev === now.dev;
      } catch {
        return false;
      }
    };
    const end = Date.now() + 120000;
    while (!runsInstalled() && Date.now() < end) {
      assert.ok(existsSync(`/proc/${pid}`), 'the program ended instead of restarting');
      await sleep(100);
    }
    assert.ok(runsInstalled(), `within 120 s, process ${pid} restarted into a newly installed ${installed} (it runs ${exe()})`);
    assert.equal(exe(), installed, 'the process runs the program at its installed path');
    assert.ok(readFileSync(installed).equals(readFileSync(nextBin)), 'the new program is the one installed');
    assert.deepEqual(readdirSync(programDir), ['tallimo'], 'no temporary file is left');

    await app.reattach();
    await app.booted();
    assert.equal((await app.invoke('app_info')).version, '0.2.0');
    const backups = backupsIn(app.dataDir);
    assert.ok(backups.length >= 1 && backups.every((name) => backupName.test(name)), `the window closed cleanly, its backup complete: ${backups}`);
  } finally {
    await app?.quit();
    await server.close();
    rmSync(work, { recursive: true, force: true });
  }
});

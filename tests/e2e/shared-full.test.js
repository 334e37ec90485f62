// "Synchroniser maintenant" with a colleague's new rule in the shared folder, on a disk that is
// full: the rule is received and stored, then the merged file cannot be written. The error stays
// on screen, and the session shown and its entry in "Récents" show what the store now holds.
// The disk is a small memory disk mounted for the test; where none can be mounted the test is
// skipped.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tallimoBin } from './harness.js';
import { app, onExample, press, settle, text, waitToast, clearToasts, truth, sameAsBackEnd, chooseSharedFolder, errorToasts } from './session-page.js';
import { shot } from './importing.js';

onExample();

const scratch = mkdtempSync(join(tmpdir(), 'tallimo-full-'));
const disk = join(scratch, 'disque');
mkdirSync(disk);
let mounted = false;
after(() => {
  if (mounted) execFileSync('umount', [disk]);
  rmSync(scratch, { recursive: true, force: true });
});

// Writes into `path` until the disk refuses; answers the refusal's code.
function fill(path) {
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(64 * 1024, 'x');
  try {
    for (;;) writeSync(fd, block);
  } catch (e) {
    return e.code;
  } finally {
    closeSync(fd);
  }
}

// A colleague's workstation, with a data folder of its own, publishes a rule to the folder.
function colleagueAddsRule(folder, pattern) {
  const calls = [
    { cmd: 'set_shared_folder', args: { path: folder } },
    { cmd: 'add_rule', args: { kind: 'none', pattern } },
  ];
  const out = execFileSync(join(dirname(tallimoBin), 'tallo-cmd'), ['--data-dir', join(scratch, 'collegue')], {
    input: calls.map((c) => `${JSON.stringify(c)}\n`).join(''),
  }).toString();
  for (const line of out.trim().split('\n')) assert.ok('ok' in JSON.parse(line), line);
}

test('a synchronisation that stored a rule and then failed leaves the session and "Récents" as stored', async (t) => {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tallimo-test', disk], { stdio: 'ignore' });
    mounted = true;
  } catch {
    t.skip('a memory disk cannot be mounted here');
    return;
  }
  const shared = join(disk, 'partage');
  mkdirSync(shared);
  await chooseSharedFolder(shared);

  // The rule names a debit of the example without invoice: it moves the example's rate.
  const before = truth('exemple');
  const unpaid = before.rec.results.find((r) => r.status === 'bad');
  colleagueAddsRule(shared, before.session.operations.find((o) => o.id === unpaid.opId).label);
  assert.equal(fill(join(disk, 'remplissage')), 'ENOSPC');
  try {
    await clearToasts();
    await press('#syncNow');
    await waitToast('plus de place sur le disque');
  } finally {
    rmSync(join(disk, 'remplissage'));
  }
  await press('#nav [data-page="session"]');
  await settle();
  await sameAsBackEnd('exemple', 'the session shown after the failed synchronisation');
  const stored = truth('exemple');
  assert.notEqual(stored.rec.counts.justifiedRate, before.rec.counts.justifiedRate, 'the rule received moved the rate');
  assert.equal(await text('#recent [data-sess="exemple"] .ratio'), `${stored.rec.counts.justifiedRate} %`);
  assert.equal(await text('#navRules'), String(stored.rules.length));
  const errors = await errorToasts();
  assert.equal(errors.length, 1);
  assert.match(errors[0], /^Écriture impossible : .* plus de place sur le disque$/);
  await shot(app, 'shared-full-after-sync');
});

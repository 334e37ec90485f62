// A session of a few thousand lines, whose decisions reach the page as what changed since the
// result shown: after each kind of decision, an undo and "Oublier", every KPI, count and drawn row
// is the one the back end gives for the same state, asked by another process on the same data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeSession } from './gen.js';
import { dropToRunStep } from './importing.js';
import { app, openExample, press, search, sheetReady, waitToast, settle, truth, sameAsBackEnd } from './session-page.js';

const LINES = 3000;
let home;
let sessionId;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'tallimo-large-'));
  await openExample();
  const files = writeSession(home, LINES);
  await dropToRunStep(app, [files.statement, files.invoices]);
  await app.click('#impRun');
  await app.waitFor("!document.querySelector('#modalRoot .win') && (document.querySelector('#recent [aria-current=\"true\"]')?.dataset.sess ?? 'exemple') !== 'exemple'", 120000, 'the session open');
  sessionId = await app.exec(() => document.querySelector('#recent [aria-current="true"]').dataset.sess);
});
after(async () => {
  await app.quit();
  rmSync(home, { recursive: true, force: true });
});

// Opens the sheet of the first drawn debit of that status with that button (whose text holds
// `label`), the debits of that status shown through their KPI card; false when none.
async function openWith(status, button, label = '') {
  // A click on the row already shown would close its sheet.
  if (await app.exec(() => !!document.querySelector('#sheet.open'))) await press('#shClose');
  await press('[data-view="v-all"]');
  await settle();
  if (status !== 'ok') await press(`.kpi[data-st="${status}"]`);
  await settle();
  for (const id of await app.exec((s) => [...document.querySelectorAll(`.grid tbody tr.${s}[data-id]`)].map((r) => r.dataset.id), status)) {
    await app.exec((i) => document.querySelector(`.grid tbody tr[data-id="${i}"]`).click(), id);
    await sheetReady();
    if (await app.exec((b, l) => !!document.querySelector(b)?.textContent.includes(l), button, label)) return id;
    await press('#shClose');
  }
  return false;
}

async function decide(status, button, toast, step, label = '') {
  const id = await openWith(status, button, label);
  assert.ok(id, `a ${status} row with ${button}`);
  await app.exec(() => {
    for (const c of ['noneChk', 'aliasChk']) if (document.getElementById(c)) document.getElementById(c).checked = false;
  });
  await press(button);
  await waitToast(toast);
  await sheetReady();
  await sameAsBackEnd(sessionId, step);
  return id;
}

test('every figure follows the back end through each kind of decision, an undo and Oublier', async () => {
  await sameAsBackEnd(sessionId, 'the session opened');
  const none = await decide('warn', '#noneBtn', 'pas de facture attendue', 'no invoice expected');
  await decide('bad', '#sheet [data-link]', 'liée.', 'an invoice linked here');
  await decide('ok', '#resetBtn', 'Facture déliée.', 'an invoice unlinked', 'Délier');
  // The undo of the decision on the row decided above, found by its label.
  await press('[data-view="v-all"]');
  await search(truth(sessionId).session.operations.find((o) => o.id === none).label);
  await press(`.grid tbody tr[data-id="${none}"]`);
  await sheetReady();
  await press('#resetBtn');
  await waitToast('Décision annulée.');
  await sheetReady();
  await sameAsBackEnd(sessionId, 'a decision undone');
  await press('#shClose');
  await search('');
  // A rule from the sheet: its answer too carries only what changed.
  await openWith('bad', '#noneBtn');
  await app.exec(() => {
    document.getElementById('noneChk').checked = true;
    document.getElementById('noneKw').value = 'prlv sepa';
  });
  await press('#noneBtn');
  await waitToast('Règle retenue');
  await sheetReady();
  await sameAsBackEnd(sessionId, 'a rule added from the sheet');
  await press('#shClose');

  await press('#nav [data-page="rules"]');
  await press('#clearManual');
  await press('#forgetYes');
  await waitToast('oubliée');
  await press('#nav [data-page="session"]');
  await settle();
  await sameAsBackEnd(sessionId, 'Oublier');
});

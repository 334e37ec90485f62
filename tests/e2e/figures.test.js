// The figures the window shows beside the open result: the recent list's rate of the open
// session, the stored rates of the other sessions after a change that reaches them all, and the
// sheet taking one action at a time.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { app, openExample, text, press, openRow, sheetReady, waitToast, settle } from './session-page.js';
import { writeSession } from './gen.js';
import { dropToRunStep } from './importing.js';

beforeEach(() => openExample());
afterEach(() => app.quit());

// The rate the recent list shows for a session ("65 %"), or null.
const listedRate = (id) => app.exec((sid) => document.querySelector(`#recent [data-sess="${sid}"] .ratio`)?.textContent ?? null, id);

// Presses "Pas de facture attendue" on the sheet shown, without a rule, and waits for its answer.
async function noInvoice() {
  await app.exec(() => {
    const c = document.getElementById('noneChk');
    if (c) c.checked = false;
  });
  await press('#noneBtn');
  await waitToast('Marqué « pas de facture attendue ».');
  await sheetReady();
}

test('the recent list shows the open session\'s rate from the frame the KPI shows it', async () => {
  await openRow('google', '17/10');
  // Every frame from the click on: the KPI's rate and the recent list's.
  await app.exec(() => {
    window.__frames = [];
    const look = () => {
      window.__frames.push([document.getElementById('kRate')?.textContent, document.querySelector('#recent [data-sess="exemple"] .ratio')?.textContent]);
      if (window.__frames.length < 100000) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  const before = await text('#kRate');
  await noInvoice();
  const after = await app.invoke('list_sessions').then((l) => `${l.find((s) => s.id === 'exemple').justifiedRate} %`);
  assert.notEqual(after, before, 'the decision moves the rate');
  await app.waitFor(`document.getElementById('kRate').textContent === ${JSON.stringify(after)}`, 30000, 'the KPI to end on the new rate');
  await settle();
  const frames = await app.exec(() => window.__frames);
  const shown = frames.filter(([kpi]) => kpi === after);
  assert.ok(shown.length > 0);
  assert.deepEqual(shown.filter(([, listed]) => listed !== after), [], 'no frame shows the new KPI beside the former listed rate');
  assert.equal(await listedRate('exemple'), after);
});

test('forgetting the decisions brings the stored rate of every session up to date', async () => {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-figures-'));
  try {
    const start = await listedRate('exemple');
    for (const needle of ['google', 'hiscox', 'lcdc']) {
      await openRow(needle);
      await noInvoice();
      await press('#shClose');
    }
    const decided = await listedRate('exemple');
    assert.notEqual(decided, start, 'three debits without invoice move the rate');

    // Another session, opened through the import dialog.
    const files = writeSession(home, 120);
    await dropToRunStep(app, [files.statement, files.invoices]);
    await app.click('#impRun');
    await app.waitFor("!document.querySelector('#modalRoot .win') && (document.querySelector('#recent [aria-current=\"true\"]')?.dataset.sess ?? 'exemple') !== 'exemple'", 60000, 'the new session open');

    await press('#nav [data-page="rules"]');
    await press('#clearManual');
    await press('#forgetYes');
    await waitToast('oubliée');
    // Counted again by the back end between commands; the page is told and shows it.
    await app.waitFor(`document.querySelector('#recent [data-sess="exemple"] .ratio')?.textContent === ${JSON.stringify(start)}`, 30000,
      'the example\'s stored rate as it was before the decisions');
    const listed = (await app.invoke('list_sessions')).find((s) => s.id === 'exemple');
    assert.equal(`${listed.justifiedRate} %`, start);
    // Opening it gives the same figure.
    await press('#recent [data-sess="exemple"]');
    await app.waitFor(`document.querySelector('#recent [data-sess="exemple"]').getAttribute('aria-current') === 'true' && document.getElementById('kRate').textContent === ${JSON.stringify(start)}`, 30000, 'the example open with its rate');
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('a second action of the sheet while the first is on its way does nothing', async () => {
  await openRow('google', '17/10');
  await app.exec(() => {
    window.__toastsSeen = [];
    const c = document.getElementById('noneChk');
    if (c) c.checked = false;
  });
  // "Lier ici" on an invoice another debit holds, then "Pas de facture attendue", in one burst.
  const busy = await app.exec(() => {
    const link = document.querySelector('#sheet [data-link][data-taken]:not([data-taken=""])');
    link.click();
    const marked = document.getElementById('sheet').getAttribute('aria-busy');
    document.getElementById('noneBtn').click();
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', bubbles: true }));
    return marked;
  });
  assert.equal(busy, 'true', 'the sheet is busy from the click');
  await waitToast('liée.');
  await sheetReady();
  const id = await app.exec(() => document.querySelector('.grid tbody tr.selected')?.dataset.id);
  const choices = await app.invoke('candidates_operation', { opId: id });
  assert.ok(choices.some((c) => c.linkedHere), 'the first action, the link, is what is stored');
  assert.match(await text('#sheet .sh-meta'), /· main/);
  const toasts = await app.exec(() => window.__toastsSeen.map((t) => t.text));
  assert.deepEqual(toasts.filter((t) => /pas de facture attendue/.test(t)), [], 'nothing says the second action was taken');
});

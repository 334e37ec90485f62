// A session of a few thousand lines, whose decisions reach the page as what changed since the
// result shown: after each kind of decision, an undo and "Oublier", every KPI, count and drawn row
// is the one the back end gives for the same state, asked by another process on the same data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tallimoBin } from './harness.js';
import { writeSession } from './gen.js';
import { dropToRunStep } from './importing.js';
import { app, openExample, press, search, sheetReady, waitToast, settle } from './session-page.js';
import { money } from '../../ui/src/format.js';

const LINES = 3000;
let home;
let sessionId;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'tallimo-large-'));
  await openExample();
  const files = writeSession(home, LINES);
  await dropToRunStep(app, [files.statement, files.invoices]);
  await app.click('#impRun');
  await app.waitFor("!document.querySelector('#modalRoot .win') && document.querySelector('#recent [aria-current=\"true\"]')?.dataset.sess !== 'exemple'", 120000, 'the session open');
  sessionId = await app.exec(() => document.querySelector('#recent [aria-current="true"]').dataset.sess);
});
after(async () => {
  await app.quit();
  rmSync(home, { recursive: true, force: true });
});

// The session's result as the back end computes it now, from another process.
function truth() {
  const driver = join(dirname(tallimoBin), 'tallo-cmd');
  const out = execFileSync(driver, ['--data-dir', app.dataDir], {
    input: `${JSON.stringify({ cmd: 'open_session', args: { id: sessionId } })}\n`,
    maxBuffer: 1 << 30,
  });
  return JSON.parse(out.toString()).ok;
}

// What the page shows: the KPI figures, the views' counts, the tab count, and each drawn row.
const shown = () =>
  app.exec(() => {
    const k = (name) => document.querySelector(`.kpis [data-k="${name}"]`)?.textContent;
    return {
      rate: document.getElementById('kRate').textContent,
      bad: document.getElementById('kBad').textContent,
      figures: Object.fromEntries(['justified', 'debits', 'warn', 'warnAmount', 'bad', 'unpaid', 'unpaidAmount'].map((n) => [n, k(n)])),
      views: Object.fromEntries([...document.querySelectorAll('[data-view]')].map((b) => [b.dataset.view, b.querySelector('.vc')?.textContent])),
      unpaidTab: document.querySelector('.ptab[data-tab="unpaid"] .count').textContent,
      rows: [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => ({
        id: r.dataset.id,
        status: ['ok', 'warn', 'bad', 'none', 'credit'].find((s) => r.classList.contains(s)),
        manual: r.querySelector('.c-st').textContent.includes('main'),
        invoice: r.querySelector('.c-inv').textContent,
      })),
    };
  });

// The page's figures, once its count-ups have ended, against the back end's.
async function sameAsBackEnd(step) {
  const view = truth();
  const c = view.rec.counts;
  await app.waitFor(
    `document.getElementById('kRate').textContent === ${JSON.stringify(`${c.justifiedRate} %`)} && document.getElementById('kBad').textContent === ${JSON.stringify(money(c.badAmount))}`,
    60000,
    `the KPIs of ${step}`,
  );
  await settle();
  const page = await shown();
  const ops = new Map(view.session.operations.map((o) => [o.id, o]));
  const invs = new Map(view.session.invoices.map((i) => [i.id, i]));
  const results = new Map(view.rec.results.map((r) => [r.opId, r]));
  assert.deepEqual(
    page.figures,
    {
      justified: String(c.ok + c.none),
      debits: String(c.debits),
      warn: String(c.warn),
      warnAmount: money(c.warnAmount),
      bad: String(c.bad),
      unpaid: String(c.unpaid),
      unpaidAmount: money(c.unpaidAmount),
    },
    step,
  );
  const debits = view.session.operations.filter((o) => o.debit != null);
  assert.deepEqual(
    page.views,
    {
      'v-all': String(debits.length),
      'v-todo': String(view.rec.results.filter((r) => r.status === 'warn' || r.status === 'bad').length),
      'v-big': String(debits.filter((o) => o.debit >= 1000).length),
      'v-card': String(view.session.operations.filter((o) => o.kind === 'Carte').length),
      'v-in': String(view.session.operations.filter((o) => o.credit != null).length),
    },
    step,
  );
  assert.equal(page.unpaidTab, String(c.unpaid), step);
  assert.ok(page.rows.length > 0, step);
  for (const row of page.rows) {
    const r = results.get(row.id);
    const first = r?.pairs[0] && invs.get(r.pairs[0].invoiceId);
    assert.deepEqual(
      { status: row.status, manual: row.manual, supplier: first ? row.invoice.includes(first.supplier) : true },
      { status: r ? r.status : 'credit', manual: !!r?.manual, supplier: true },
      `${step}: row ${row.id} ${ops.get(row.id).label}`,
    );
  }
}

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
  await sameAsBackEnd(step);
  return id;
}

test('every figure follows the back end through each kind of decision, an undo and Oublier', async () => {
  await sameAsBackEnd('the session opened');
  const none = await decide('warn', '#noneBtn', 'pas de facture attendue', 'no invoice expected');
  await decide('bad', '#sheet [data-link]', 'liée.', 'an invoice linked here');
  await decide('ok', '#resetBtn', 'Facture déliée.', 'an invoice unlinked', 'Délier');
  // The undo of the decision on the row decided above, found by its label.
  await press('[data-view="v-all"]');
  await search(truth().session.operations.find((o) => o.id === none).label);
  await press(`.grid tbody tr[data-id="${none}"]`);
  await sheetReady();
  await press('#resetBtn');
  await waitToast('Décision annulée.');
  await sheetReady();
  await sameAsBackEnd('a decision undone');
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
  await sameAsBackEnd('a rule added from the sheet');
  await press('#shClose');

  await press('#nav [data-page="rules"]');
  await press('#clearManual');
  await press('#forgetYes');
  await waitToast('oubliée');
  await press('#nav [data-page="session"]');
  await settle();
  await sameAsBackEnd('Oublier');
});

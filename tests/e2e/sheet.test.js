// The detail sheet on the real window, on the example session: linking an invoice held by
// another debit, confirming with an alias rule, no invoice expected with a none rule, the
// refused undo of a row decided by a rule, and linking from an unpaid invoice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  app, onExample, text, exists, press, rowIds, rowClass, lastToast, settle, sheetReady, sheetClosed, waitToast, clearToasts, search, openRow, closeSheet, openCreatedSession,
} from './session-page.js';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeSession } from './gen.js';
import { tapChannel } from './channel.js';

onExample();

test('sheet: link an invoice held by another debit', async () => {
  // Four Google debits share three invoices: the one of 17/10 has none of its own.
  const id = await openRow('google', '17/10');
  const holderTaken = await app.exec(`const b = document.querySelector('#sheet [data-link][data-taken]:not([data-taken=""])'); return b ? [b.dataset.link, b.dataset.taken, b.textContent] : null`);
  assert.ok(holderTaken, 'a candidate held by another debit');
  const [inv, holder, label] = holderTaken;
  assert.match(label, /^Lier ici \(retirer du \d\d\/\d\d\)$/);
  await press(`#sheet [data-link="${inv}"]`);
  await waitToast('liée.');
  await sheetReady();
  assert.equal(await exists('#sheet .cand.linked'), true);
  assert.match(await text('#sheet .sh-meta'), /· main/);
  // both rows changed: this one is linked by hand, the holder lost its invoice
  await search('google');
  assert.match(await rowClass(id), /selected/);
  assert.match(await app.exec(`return document.querySelector('tr[data-id="${id}"] .c-st').textContent`), /main/);
  assert.match(await app.exec(`return document.querySelector('tr[data-id="${holder}"] .c-st').textContent`), /main/);
  await closeSheet();
});

test('sheet: confirm with an alias rule', async () => {
  await openRow('lcdc');
  assert.equal(await exists('#aliasChk'), true, 'a weak name match offers an alias rule');
  await app.exec(`document.getElementById('aliasKw').value = 'lcdc'`);
  await clearToasts();
  await press('#confirmBtn');
  await waitToast('Règle retenue : « LCDC ».');
  await sheetReady();
  const list = await app.invoke('delete_rule', { id: 'none-such' });
  assert.ok(list.rules.some((r) => r.kind === 'alias' && r.pattern === 'LCDC' && r.supplier === 'Cave du Commerce'));
  assert.match(await text('#sheet .sh-meta'), /· main/);
  assert.equal(await text('#navRules'), String(list.rules.length));
  await closeSheet();
});

test('sheet: no invoice expected with a none rule', async () => {
  const id = await openRow('hiscox');
  assert.equal(await exists('#noneBtn'), true);
  await app.exec(`document.getElementById('noneChk').checked = true; document.getElementById('noneKw').value = 'hiscox'`);
  // A decision brings the sheet and the table up to date in place: what did not change is the
  // same node, the decided row too, its flash playing.
  await app.exec(`document.querySelector('#sheet .sh-title').kept = true; document.querySelectorAll('.grid tbody tr').forEach((r) => { r.kept = true; })`);
  await press('#noneBtn');
  await waitToast('Règle retenue : « HISCOX ».');
  await sheetReady();
  assert.equal(await app.exec(`return document.querySelector('#sheet .sh-title').kept === true`), true);
  const rows = await app.exec(`return [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => [r.dataset.id, r.kept === true, r.classList.contains('flash')])`);
  assert.deepEqual(rows.find((r) => r[0] === id).slice(1), [true, true], 'the decided row is kept and flashes');
  assert.ok(rows.every((r) => r[1]), 'every row is kept');
  assert.match(await text('#sheet .sh-meta'), /Ignoré/);
  assert.match(await text('#resetBtn'), /Rétablir le contrôle/);
  // undo of a row decided by a rule: refused, pointing at the rules page
  await clearToasts();
  await press('#resetBtn');
  await waitToast('Cette ligne suit la règle « HISCOX ». Modifiez-la dans Règles retenues.');
  assert.equal((await lastToast()).err, true);
  await closeSheet();
});

test('sheet: link from an unpaid invoice', async () => {
  await press('.ptab[data-tab="unpaid"]');
  await settle();
  const invIds = await rowIds();
  assert.ok(invIds.length > 0);
  let linked = false;
  for (const id of invIds) {
    await press(`.grid tbody tr[data-id="${id}"]`);
    await sheetReady();
    if (await exists('#sheet [data-linkop]')) {
      const op = await app.exec(`return document.querySelector('#sheet [data-linkop]').dataset.linkop`);
      await press('#sheet [data-linkop]');
      await waitToast('Facture liée au débit du ');
      await sheetReady();
      assert.equal(await app.exec(`return document.querySelector('.ptab[data-tab="ops"]').getAttribute('aria-selected')`), 'true');
      assert.equal(await exists('#sheet .cand.linked'), true);
      linked = true;
      break;
    }
  }
  assert.ok(linked, 'an unpaid invoice with a possible debit');
  await closeSheet();
});

test('sheet: the proposed keyword is text of the label, so its rule holds for the line', async () => {
  // "GK" is too short to be kept: the proposal spans it rather than joining the words around it.
  const dir = mkdtempSync(join(tmpdir(), 'tallimo-keyword-'));
  const statement = join(dir, 'releve.csv');
  const invoices = join(dir, 'factures.csv');
  writeFileSync(statement, 'Date;Libellé;Débit;Crédit\n04/11/2026;CB SUMUP *GK REPARATION;45,00;\n06/11/2026;PRLV ORANGE;96,00;\n');
  writeFileSync(invoices, 'Date;Fournisseur;Montant TTC;N°\n02/11/2026;Orange;96,00;FA-1\n');
  // started again, the page opens the newest session
  const created = await openCreatedSession(dir, statement, invoices);
  const id = await openRow('sumup');
  assert.equal(await app.exec(`return document.getElementById('noneKw').value`), 'SUMUP GK REPARATION');
  await app.exec(`document.getElementById('noneChk').checked = true`);
  await clearToasts();
  await press('#noneBtn');
  await waitToast('Règle retenue : « SUMUP GK REPARATION ».');
  await sheetReady();
  // the rule decides the very line it came from
  const result = (await app.invoke('open_session', { id: created.session.id })).rec.results.find((r) => r.opId === id);
  assert.equal(result.status, 'none');
  assert.ok(result.ruleId, 'decided by the rule, not by hand');
  await closeSheet();
});

test('sheet: the checks of a line far into a large session opened afresh are its own', async () => {
  // The reasons of a session just opened come after its rows, in parts of some thousands of
  // results: the sheet of a line in a part far from the first shows that line's checks.
  const dir = mkdtempSync(join(tmpdir(), 'tallimo-checks-'));
  const { statement, invoices } = writeSession(dir, 11000);
  const created = await openCreatedSession(dir, statement, invoices);
  const ops = created.session.operations;
  const at = ops.findIndex((op, i) => i >= 10500 && /^PRLV SEPA .* ECH\/\d+$/.test(op.label));
  assert.ok(at > 0, 'a direct debit far into the statement');
  const id = await openRow(ops[at].label.split(' ').pop());
  assert.equal(id, ops[at].id);
  const shown = await app.exec(`return [...document.querySelectorAll('#sheet .checks li')].map((li) => li.textContent)`);
  // The back end's own reasons for that line, in a whole result.
  const whole = await app.invoke('rerun', { settings: created.session.settings, sessionId: created.session.id });
  const result = whole.results.find((r) => r.opId === id);
  assert.ok(result.reasons.length > 0);
  assert.deepEqual(shown, result.reasons.map((r) => r.title + r.detail));
  await closeSheet();
});

const paintedWithoutCompositing = async () => (await app.exec(`return document.documentElement.dataset.compositing`)) === 'off';

// Opens the sheet of the first debit without invoice shown, its toasts cleared; answers its id.
async function openDebitWithoutInvoice() {
  const id = await app.exec(`return document.querySelector('.grid tbody tr.bad[data-id]').dataset.id`);
  await press(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  await clearToasts();
  return id;
}

test('painted without compositing, no box moves as a session is drawn anew or a decision is answered', async (t) => {
  // There each frame of a box that moves repaints the whole window: rows entering one after the
  // other, or a toast rising into place, held the page some 30 ms a frame.
  if (!(await paintedWithoutCompositing())) return t.skip('the window is composited here');
  const moving = `new Set([...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSKeyframesRule && /transform/.test(r.cssText)).map((r) => r.name))`;
  const animations = (sel) => app.exec(`const moving = ${moving}; return [...document.querySelectorAll(arguments[0])].map((e) => getComputedStyle(e).animationName).map((n) => (moving.has(n) ? 'moves: ' + n : n))`, sel);
  const asked = await app.exec(`return performance.now()`);
  await press('#recent [data-sess="exemple"]');
  await app.waitFor(
    `(() => { const r = performance.getEntriesByName('tallimo:result').find((m) => m.startTime > ${asked}); return r && performance.getEntriesByName('tallimo:drawn').some((m) => m.startTime > r.startTime); })() && document.querySelector('#recent [data-sess="exemple"]')?.getAttribute('aria-current') === 'true'`,
    undefined,
    'the example drawn anew',
  );
  const rows = await animations('.grid tbody tr[data-id]');
  assert.ok(rows.length > 5 && rows.every((n) => !n.startsWith('moves')), rows.join(', '));
  // Nor do they carry an entry mark, taken off every row at the first click, which repainted the
  // whole table: the click changes the row clicked alone.
  assert.equal(await app.exec(`return document.querySelectorAll('.grid tbody tr.enter, .grid tbody tr[style]').length`), 0);
  await app.exec(`window.__rowsTouched = new Set(); window.__rowWatch = new MutationObserver((ms) => ms.forEach((m) => { const tr = (m.target.nodeType === 1 ? m.target : m.target.parentElement).closest('tr[data-id]'); if (tr) window.__rowsTouched.add(tr.dataset.id); })); window.__rowWatch.observe(document.querySelector('.grid tbody'), { subtree: true, attributes: true, childList: true, characterData: true })`);
  const id = await app.exec(`return document.querySelector('.grid tbody tr.bad[data-id]').dataset.id`);
  await press(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  assert.deepEqual(await app.exec(`window.__rowWatch.disconnect(); return [...window.__rowsTouched]`), [id]);
  await clearToasts();
  await app.exec(`document.getElementById('noneChk').checked = false`);
  await press('#noneBtn');
  await app.waitFor(`document.querySelector('#toasts .toast')`, undefined, 'the decision’s toast');
  await sheetReady();
  const toasts = await animations('#toasts .toast');
  assert.ok(toasts.length === 1 && !toasts[0].startsWith('moves'), toasts.join(', '));
  await press('#resetBtn');
  await sheetReady();
  await closeSheet();
});

test('painted without compositing, a decision is answered a part per frame, the toast last, the sheet busy until the figures', async (t) => {
  // There a frame whose changes lie all over the window is painted whole: the row, the sheet's
  // head, the figures and the toast together held the page some 25 ms of painting. The sheet
  // takes clicks again once the whole answer is drawn, even when its candidates come back first.
  if (!(await paintedWithoutCompositing())) return t.skip('the window is composited here');
  const id = await openDebitWithoutInvoice();
  // Each frame: the parts changed since the one before, and whether the sheet was busy then.
  await app.exec(`
    document.getElementById('noneChk').checked = false;
    let changed = [];
    const seen = new MutationObserver((records) => changed.push(...records));
    seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    const part = (el) => el.closest('.grid tbody') ? 'rows' : el.closest('#sheet .sh-head') ? 'sheet' : el.closest('.kpis') ? 'figures' : el.closest('#toasts') ? 'toast' : null;
    window.__frames = [];
    window.__framed = false;
    window.__quiet = false;
    let changedAt = performance.now();
    const before = new Set(document.querySelectorAll('#toasts .toast'));
    const frame = () => {
      const records = [...changed, ...seen.takeRecords()];
      changed = [];
      const parts = new Set(records.map((m) => part(m.target.nodeType === 1 ? m.target : m.target.parentElement)).filter(Boolean));
      if (parts.size) window.__frames.push({ parts: [...parts].sort().join(' '), busy: document.getElementById('sheet').hasAttribute('aria-busy') });
      // Still once the last answer's figures have counted up: a quarter of a second without a
      // change (painted without compositing they move on in steps a tenth of a second apart).
      if (parts.size) changedAt = performance.now();
      if (performance.now() - changedAt > 250) window.__quiet = true;
      if ([...document.querySelectorAll('#toasts .toast')].every((el) => before.has(el))) requestAnimationFrame(frame);
      else (seen.disconnect(), (window.__framed = true));
    };
    requestAnimationFrame(frame);`);
  await app.waitFor(`window.__quiet`, undefined, 'the figures still');
  await app.exec(`window.__frames = []; document.getElementById('noneBtn').click()`);
  await app.waitFor(`window.__framed`, undefined, 'the decision’s toast');
  const frames = await app.exec(`return window.__frames`);
  const said = JSON.stringify(frames);
  const first = (p) => frames.findIndex((f) => f.parts.split(' ').includes(p));
  assert.deepEqual(frames[first('rows')], { parts: 'rows', busy: true }, said);
  assert.ok(first('rows') < first('sheet') && first('sheet') < first('figures') && first('figures') < first('toast'), said);
  // A toast put in with a change of the work area made WebKit repaint the whole work area.
  assert.equal(frames[first('toast')].parts, 'toast', said);
  assert.ok(frames.slice(0, first('figures')).every((f) => f.busy), said);
  assert.ok(await exists(`.grid tbody tr.none[data-id="${id}"]`), 'the row drawn with its new status');
  await sheetReady();
  await press('#resetBtn');
  await sheetReady();
  await closeSheet();
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Presses what `selector` names and records, frame by frame from that press on, which of the
// rows and the sheet changed, until asked for the list.
const pressRecordingParts = (selector) =>
  app.exec(`
    let changed = [];
    const seen = new MutationObserver((records) => changed.push(...records));
    const part = (el) => (el.closest('.grid tbody') ? 'rows' : el.closest('#sheet') ? 'sheet' : null);
    window.__parts = [];
    window.__recording = true;
    const frame = () => {
      const parts = new Set([...changed, ...seen.takeRecords()].map((m) => part(m.target.nodeType === 1 ? m.target : m.target.parentElement)).filter(Boolean));
      changed = [];
      if (parts.size) window.__parts.push([...parts].sort().join(' '));
      if (window.__recording) requestAnimationFrame(frame);
      else seen.disconnect();
    };
    seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    document.querySelector(arguments[0]).click();
    requestAnimationFrame(frame);`, selector);
const recordedParts = async () => {
  await settle();
  return app.exec(`window.__recording = false; return window.__parts`);
};

test('painted without compositing, a row and the sheet change in frames of their own as the sheet opens and closes', async (t) => {
  // There a frame that changes both is repainted as the one box around them: a click on a row or
  // on the sheet's close repainted the whole work area, 1.03 Mpx at 1440x900.
  if (!(await paintedWithoutCompositing())) return t.skip('the window is composited here');
  const id = await app.exec(`return document.querySelector('.grid tbody tr.ok[data-id]').dataset.id`);
  await pressRecordingParts(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  const opening = await recordedParts();
  await pressRecordingParts('#shClose');
  await sheetClosed();
  const closing = await recordedParts();
  for (const frames of [opening, closing]) {
    assert.ok(frames.includes('rows') && frames.includes('sheet') && !frames.includes('rows sheet'), JSON.stringify({ opening, closing }));
  }
  assert.ok(!(await exists(`.grid tbody tr.selected`)), 'no row left selected');
});

test('painted without compositing, a decision’s aftermath repaints the window a few times, not at every frame', async (t) => {
  // There every frame of a fading row, a sliding figure or a dimming button is a repaint of the
  // page in software: the row's flash, the figures' count-up and the buttons' transitions made
  // some sixty a second for most of a second after each decision, and the page's next answer
  // or click waited behind them.
  if (!(await paintedWithoutCompositing())) return t.skip('the window is composited here');
  const id = await openDebitWithoutInvoice();
  await app.exec(`document.getElementById('noneChk').checked = false`);
  // The background alone, over the same time.
  await pause(1500);
  await app.hook('test:paints');
  await pause(1500);
  const still = await app.hook('test:paints');
  await press('#noneBtn');
  await pause(1500);
  const after = await app.hook('test:paints');
  assert.ok(await exists(`.grid tbody tr.none[data-id="${id}"]`), 'the row drawn with its new status');
  const said = `still ${JSON.stringify(still)}, after the decision ${JSON.stringify(after)}`;
  assert.ok(after.frames - still.frames <= 24, said);
  await sheetReady();
  await press('#resetBtn');
  await sheetReady();
  await closeSheet();
});

// Opens the sheet of the first debit shown with its invoice; answers the id of the second one.
async function openFirstOfTwoMatched() {
  const [a, b] = await app.exec(`return [...document.querySelectorAll('.grid tbody tr.ok[data-id]')].map((r) => r.dataset.id).slice(0, 2)`);
  assert.ok(a && b, 'two debits with their invoice');
  await press(`.grid tbody tr[data-id="${a}"]`);
  await sheetReady();
  return b;
}

test('a sheet left open on one row says it is busy from the click on another until it shows that one', async () => {
  // Painted without compositing the sheet is drawn the frame after the rows: meanwhile the one
  // still shown must not pass for the new row's, whose buttons would then act on the other row.
  const b = await openFirstOfTwoMatched();
  const busyAtOnce = await app.exec(`document.querySelector('.grid tbody tr[data-id="${b}"]').click(); return document.getElementById('sheet').hasAttribute('aria-busy')`);
  assert.equal(busyAtOnce, true);
  await sheetReady();
  assert.match(await rowClass(b), /selected/);
  await closeSheet();
});

test('a sheet the selection has left takes no action, even in the frame before it is drawn anew', async () => {
  const b = await openFirstOfTwoMatched();
  // Another row clicked, then at once a button of the sheet still there: no decision is sent.
  const sent = await app.callsDuring(() => app.execAsync(async (row) => {
    document.querySelector(`.grid tbody tr[data-id="${row}"]`).click();
    document.querySelector('#sheet #resetBtn, #sheet #confirmBtn, #sheet [data-link]')?.click();
    // What the click would send goes within a few frames.
    for (let i = 0; i < 5; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  }, b));
  assert.ok(!sent.includes('set_decision'), sent.join(', '));
  await sheetReady();
  assert.match(await rowClass(b), /selected/);
  await closeSheet();
});

// Two rows selected one after the other before the first one's candidates come back: every state
// the sheet takes from the first press on is the selected row's, or says it is busy. The first
// row's candidates are held in the page, then let go in the task that selects the second row, so
// that they arrive before that row's sheet is drawn. From a closed sheet by a click, and from one
// open on another row by ↓.
const selections = [
  { name: 'a click, the sheet closed', open: false, second: (b) => document.querySelector(`.grid tbody tr[data-id="${b}"]`).click() },
  {
    name: '↓, the sheet open on another row',
    open: true,
    second: (_) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true })),
  },
];

for (const c of selections) {
  test(`two selections (${c.name}): the sheet shows the selected row or is busy`, async () => {
    const ids = await rowIds();
    const [first, a, b] = ids.slice(0, 3);
    // Each row's own title, as its sheet shows it.
    const titles = {};
    for (const id of [first, a, b]) {
      await press(`.grid tbody tr[data-id="${id}"]`);
      await sheetReady();
      titles[id] = await text('#sheet .sh-title');
    }
    assert.notEqual(titles[a], titles[b]);
    await closeSheet();
    if (c.open) {
      await press(`.grid tbody tr[data-id="${first}"]`);
      await sheetReady();
    }
    await tapChannel(app, 'candidates', (row) => {
      window.__held = null;
      return ({ cmd, args }, send) => {
        const reply = send();
        if (cmd !== 'candidates_operation' || args.opId !== row) return reply;
        window.__channel.untap('candidates');
        return reply.then((answer) => new Promise((resolve) => { window.__held = () => resolve(answer); }));
      };
    }, a);
    // The first row pressed, and the sheet's states noted from then on: before the press it
    // rightly shows the row selected before.
    await app.exec((row) => {
      document.querySelector(`.grid tbody tr[data-id="${row}"]`).click();
      const sheet = document.getElementById('sheet');
      window.__sheetStates = [];
      const note = () => window.__sheetStates.push({
        open: sheet.classList.contains('open'),
        busy: sheet.hasAttribute('aria-busy'),
        title: sheet.querySelector('.sh-title')?.textContent ?? null,
        selected: document.querySelector('.grid tbody tr.selected')?.dataset.id ?? null,
      });
      window.__sheetWatch = new MutationObserver(note);
      window.__sheetWatch.observe(sheet, { subtree: true, childList: true, characterData: true, attributes: true });
      const frames = () => {
        note();
        if (window.__sheetWatch) requestAnimationFrame(frames);
      };
      frames();
    }, a);
    await app.waitFor('!!window.__held', undefined, 'the first row’s candidates held');
    // The second selection and the first row's candidates in one task.
    await app.exec(`(${c.second})(arguments[0]); window.__held();`, b);
    await app.waitFor(`document.querySelector('.grid tbody tr.selected')?.dataset.id === ${JSON.stringify(b)}`, undefined, 'the second row selected');
    await sheetReady();
    for (let i = 0; i < 3; i++) await settle();
    const states = await app.exec(() => {
      window.__sheetWatch.disconnect();
      window.__sheetWatch = null;
      return window.__sheetStates;
    });
    const wrong = states.filter((s) => s.open && !s.busy && s.selected && s.title !== titles[s.selected]);
    assert.deepEqual(wrong, [], `the sheet showed another row undimmed`);
    assert.equal(await text('#sheet .sh-title'), titles[b]);
    await closeSheet();
  });
}

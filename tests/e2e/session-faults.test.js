// Faults of the session page and the detail sheet, mended: each failing command is forced
// through the bridge's test hook, and the page must show what the back end holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  app, onExample, q, text, exists, press, count, foot, shown, settle, key, sheetReady, waitToast, clearToasts, search, openRow, closeSheet, rowIds, openCreatedSession,
} from './session-page.js';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeSession } from './gen.js';
import { tapChannel } from './channel.js';

onExample();

// Makes the nth coming call of a command fail with a text: the bridge's hook fails the next call,
// so it is placed on the page's channel just before the nth call.
function failCall(cmd, nth, message) {
  return tapChannel(app, 'fail', (name, n, text) => {
    let seen = 0;
    return (request, send) => {
      if (request.cmd !== name || ++seen !== n) return send();
      window.__channel.untap('fail');
      return send({ cmd: 'test:fail', args: { cmd: name, text } }).then(() => send());
    };
  }, cmd, nth, message);
}

const cells = (id) => app.exec(`const r = document.querySelector('tr[data-id="' + arguments[0] + '"]'); return r ? r.className.replace(/ ?(selected|flash|enter)/g, '') + '|' + r.querySelector('.c-inv').textContent + '|' + r.querySelector('.c-st').textContent : null`, id);

test('fault: a link that fails after the holder gave up its invoice gives it back', async () => {
  const id = await openRow('google', '17/10');
  const [inv, holder] = await app.exec(`const b = document.querySelector('#sheet [data-link][data-taken]:not([data-taken=""])'); return [b.dataset.link, b.dataset.taken]`);
  await search('google');
  const holderBefore = await cells(holder);
  const rowBefore = await cells(id);
  await clearToasts();
  await failCall('set_decision', 2, 'Base de données : disque plein');
  await press(`#sheet [data-link="${inv}"]`);
  await waitToast('Base de données : disque plein');
  await settle();
  await sheetReady();
  assert.equal(await cells(holder), holderBefore, 'the holder keeps its invoice');
  assert.equal(await cells(id), rowBefore);
  // what the page shows is what the back end holds
  const rec = await app.invoke('set_decision', { opKey: 'no-such-key', decision: null });
  assert.ok(rec.results.find((r) => r.opId === holder).pairs.some((p) => p.invoiceId === inv));
  await closeSheet();
});

test('fault: a none rule that fails puts the removed decision back', async () => {
  // a decision by hand first: the proposed invoice unlinked
  const id = await openRow('canva');
  assert.match(await text('#resetBtn'), /Délier la facture/);
  await press('#resetBtn');
  await waitToast('Facture déliée.');
  await sheetReady();
  await search('canva');
  const before = await cells(id);
  assert.match(before, /main/);
  // then "no invoice expected" with a rule, whose add_rule fails after the decision was removed
  await clearToasts();
  await app.exec(`document.getElementById('noneChk').checked = true; document.getElementById('noneKw').value = 'canva'`);
  await app.hook('test:fail', { cmd: 'add_rule', text: 'Base de données : verrou' });
  await press('#noneBtn');
  await waitToast('Base de données : verrou');
  await settle();
  await sheetReady();
  assert.equal(await cells(id), before, 'the manual decision is back and shown');
  const rec = await app.invoke('set_decision', { opKey: 'no-such-key', decision: null });
  const r = rec.results.find((x) => x.opId === id);
  assert.equal(r.manual, true);
  assert.equal(r.pairs.length, 0);
  await closeSheet();
});

test('fault: a rejected re-run keeps the window of the shown result', async () => {
  await press('#winBtn');
  await settle();
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  await clearToasts();
  await app.hook('test:fail', { cmd: 'rerun', text: 'Base de données : disque plein' });
  await press('[data-step="after"][data-d="1"]');
  await waitToast('Base de données : disque plein');
  await settle();
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  assert.equal(await app.exec(`return [...document.querySelectorAll('.pop output')].map((o) => o.textContent).join(' ')`), '0 j 4 j');
  // the next step starts from the settings of the shown result
  await press('[data-step="after"][data-d="-1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+3'`);
  await press('[data-step="after"][data-d="1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+4'`);
  await app.exec(`document.querySelector('.head h1').click()`);
  await settle();
});

test('fault: malformed saved views from a colleague still show', async () => {
  // What a shared folder may bring: filters that are no list, filter objects of no known shape,
  // a sort that is no sort.
  await app.invoke('save_view', { view: { id: 'v-bad1', name: 'Collègue A', filters: { f: 'flow' }, sort: 'date', updatedAt: '', deleted: false } });
  await app.invoke('save_view', { view: { id: 'v-bad2', name: 'Collègue B', filters: [null, 3, { f: 'amount', v: 'beaucoup' }, { f: 'kind', v: ['Carte'] }], sort: { key: 7 }, updatedAt: '', deleted: false } });
  // the page reads the list again when it saves a view of its own
  await press('.kpi[data-st="bad"]');
  await settle();
  await press('#saveView');
  await settle();
  await app.exec(`document.getElementById('viewName').value = 'Sans facture'; document.querySelector('#saveForm button[type=submit]').click();`);
  await waitToast('Vue « Sans facture » enregistrée.');
  await settle();
  assert.equal(await exists('[data-view="v-bad1"]'), true);
  const total = Number((await foot()).match(/ sur (\d+) /)[1]);
  assert.equal(await count('v-bad1'), total, 'no filter left: every operation');
  assert.equal(await count('v-bad2'), await count('v-card'));
  await press('[data-view="v-bad2"]');
  await settle();
  assert.equal(await app.exec(`return document.querySelectorAll('.fchip').length`), 1);
  assert.match(await text('.fchip'), /Type d'opération\s*Carte/);
  assert.equal(await exists('.savebar'), false);
  await press('[data-view="v-bad1"]');
  await settle();
  assert.equal(await app.exec(`return document.querySelectorAll('.fchip').length`), 0);
  assert.match(await foot(), /^(\d+) lignes affichées sur \1 /);
  for (const v of ['v-bad1', 'v-bad2']) await app.invoke('delete_view', { id: v });
  const mine = await app.exec(`return [...document.querySelectorAll('[data-delview]')].map((e) => e.dataset.delview).find((v) => !v.startsWith('v-bad'))`);
  await press(`[data-delview="${mine}"]`);
  await waitToast('supprimée.');
  await settle();
});

test('fault: a saved view answered with its keys reordered is not shown as modified', async () => {
  // the back end stores {key, dir} as {dir, key}; the save bar must go away after the save
  await press('.kpi[data-st="warn"]');
  await settle();
  await press('.grid th[data-sort="status"]');
  await settle();
  assert.equal(await exists('.savebar'), true);
  await press('#saveView');
  await settle();
  await app.exec(`document.getElementById('viewName').value = 'Tri'; document.querySelector('#saveForm button[type=submit]').click();`);
  await waitToast('Vue « Tri » enregistrée.');
  await settle();
  const id = await app.exec(`return document.querySelector('.view[aria-pressed="true"]').dataset.view`);
  const stored = (await app.invoke('list_views', {})).find((v) => v.id === id);
  assert.deepEqual(Object.keys(stored.sort), ['dir', 'key']);
  assert.equal(await exists('.savebar'), false);
  await press(`[data-delview="${id}"]`);
  await waitToast('supprimée.');
  await settle();
});

// The page's own money text of an amount, blanks made plain for comparing.
const moneyText = (x) => `${new Intl.NumberFormat('fr-FR', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(x)} €`.replace(/\s/g, ' ');

test('fault: a decision that moves only the amount without invoice updates its counter', async () => {
  // Linking NOTION LABS's invoice to the bank fees leaves NOTION LABS without invoice: the bad
  // count stays, the amount grows by 0,60 €, and no other figure of the KPI row moves.
  const before = (await app.invoke('open_session', { id: 'exemple' })).rec.counts;
  await app.waitFor(`document.getElementById('kBad').textContent.replace(/\\s/g, ' ') === ${JSON.stringify(moneyText(before.badAmount))}`);
  await openRow('commissions', '31/10');
  const link = await app.exec(`const b = [...document.querySelectorAll('#sheet [data-link][data-taken]')].find((e) => e.textContent === 'Lier ici (retirer du 16/10)'); return b ? b.dataset.link : null`);
  assert.ok(link, 'the invoice held by the debit of 16/10 is offered');
  await clearToasts();
  await press(`#sheet [data-link="${link}"]`);
  await waitToast('liée.');
  const after = (await app.invoke('open_session', { id: 'exemple' })).rec.counts;
  assert.equal(after.bad, before.bad);
  assert.notEqual(after.badAmount, before.badAmount);
  await app.waitFor(`document.getElementById('kBad').textContent.replace(/\\s/g, ' ') === ${JSON.stringify(moneyText(after.badAmount))}`);
  await closeSheet();
  // the same session opened again counts up from zero, and ends on its figures
  await app.exec(() => {
    window.__kpiTexts = [];
    new MutationObserver(() => window.__kpiTexts.push(document.getElementById('kRate')?.textContent)).observe(document.getElementById('work'), {
      subtree: true, childList: true, characterData: true,
    });
  });
  // The page showed that rate before the click: the opening's answer is waited for first.
  await app.callsDuring(() => app.click('#recent [data-sess="exemple"]'), 'open_session');
  await app.waitFor(`document.getElementById('kRate').textContent === '${after.justifiedRate} %'`);
  assert.ok((await app.exec(() => window.__kpiTexts)).includes('0 %'), 'the rate counted up from 0 %');
  await app.waitFor(`document.getElementById('kBad').textContent.replace(/\\s/g, ' ') === ${JSON.stringify(moneyText(after.badAmount))}`);
});

test('fault: a search for an amount as the page shows it', async () => {
  // the first debit of the example with cents, typed with two decimals and its separator
  const view = await app.invoke('open_session', { id: 'exemple' });
  const op = view.session.operations.find((o) => o.debit != null && o.debit >= 1000) || view.session.operations.find((o) => o.debit != null);
  const shownForm = moneyText(op.debit).replace(' €', '');
  await search(shownForm);
  assert.ok((await rowIds()).includes(op.id), `${shownForm} finds its line`);
  await search(shownForm.replace(/ /g, ''));
  assert.ok((await rowIds()).includes(op.id), `${shownForm} without separator finds its line`);
  // an unpaid invoice, typed as its row shows it
  const inv = view.session.invoices.find((i) => view.rec.unpaid.includes(i.id));
  await press('.ptab[data-tab="unpaid"]');
  await settle();
  await search(moneyText(inv.amount).replace(' €', ''));
  assert.ok((await rowIds()).includes(inv.id), 'the unpaid invoice is found by its shown amount');
  await search('');
});

test('fault: a page change shows the new page from its top', async () => {
  await app.exec(() => document.querySelector('.table-foot').scrollIntoView({ block: 'end' }));
  await settle();
  assert.ok(await app.exec(() => document.querySelector('#work .head').getBoundingClientRect().bottom < 0), 'the session page is scrolled down');
  await app.click('#nav [data-page="rules"]');
  await app.waitFor(`document.getElementById('clearManual')`);
  await settle();
  const seen = await app.exec(() => {
    const tb = document.querySelector('.titlebar').getBoundingClientRect().bottom;
    const h = document.querySelector('#work h1').getBoundingClientRect();
    const b = document.getElementById('clearManual').getBoundingClientRect();
    return { tb, title: h.top, button: b.top };
  });
  assert.ok(seen.title > seen.tb && seen.button > seen.tb, `title and button below the title bar: ${JSON.stringify(seen)}`);
  await app.click('#nav [data-page="session"]');
  await app.waitFor(`document.querySelector('.grid tbody tr[data-id]')`);
});

test('fault: a row selected with the arrow keys ends fully in sight', async () => {
  // A generated statement long enough for the table to skip rows, whose rows are not all of one
  // height; the page started again opens it, as the newest session.
  const dir = mkdtempSync(join(tmpdir(), 'tallimo-keys-'));
  const files = writeSession(dir, 152);
  await openCreatedSession(dir, files.statement, files.invoices);
  const n = await shown();
  assert.ok(n > 120, `${n} rows`);
  // Rows of a real statement differ in height (a wrapped status, a longer cell): here the rows to
  // check or without invoice are made taller.
  await app.exec(() => {
    const style = document.createElement('style');
    style.textContent = '.grid tbody tr.warn td, .grid tbody tr.bad td { height: 75px; }';
    document.head.append(style);
  });
  await settle();
  const heights = await app.exec(() => new Set([...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => Math.round(r.getBoundingClientRect().height))).size);
  assert.ok(heights > 1, 'rows of more than one height');
  // Where the selected row stands against what the table and the window show of it.
  const place = () => app.exec(() => {
    const tr = document.querySelector('.grid tbody tr.selected');
    if (!tr) return null;
    const r = tr.getBoundingClientRect();
    const wrap = document.querySelector('.table-wrap');
    const w = wrap.getBoundingClientRect();
    const head = document.querySelector('.grid thead th').getBoundingClientRect().bottom;
    const top = Math.max(head, document.querySelector('.titlebar').getBoundingClientRect().bottom);
    const bottom = Math.min(w.top + wrap.clientTop + wrap.clientHeight, innerHeight);
    return { top: r.top, bottom: r.bottom, min: top, max: bottom, index: [...document.querySelectorAll('.grid tbody tr[data-id]')].indexOf(tr) };
  });
  const check = async (what) => {
    // the frame after the key, once the table followed its scroll
    await settle();
    await settle();
    const p = await place();
    assert.ok(p, `${what}: a row is selected`);
    assert.ok(p.top >= p.min - 0.5 && p.bottom <= p.max + 0.5, `${what}: row ${JSON.stringify(p)} in sight`);
  };
  for (let i = 0; i < 60; i++) {
    await key('ArrowDown');
    await check(`ArrowDown ${i + 1}`);
  }
  for (let i = 0; i < 40; i++) {
    await key('ArrowUp');
    await check(`ArrowUp ${i + 1}`);
  }
  await key('Escape');
});

// The session page walked on the real window as an accountant would, on the example session:
// counters and tabs, filters, views, search, sort, the keyboard and the date window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  app, onExample, q, text, exists, press, rowIds, rowClass, count, foot, shown, lastToast, settle, key, sheetReady, sheetClosed, waitToast, clearToasts, search,
} from './session-page.js';

onExample();

test('the example opens on all debits, with its counts', async () => {
  assert.equal(await app.exec(`return document.querySelector('[data-view="v-all"]').getAttribute('aria-pressed')`), 'true');
  const debits = await count('v-all');
  const credits = await count('v-in');
  assert.ok(debits > 20 && credits >= 2, `${debits} debits, ${credits} credits`);
  assert.match(await foot(), new RegExp(`^${debits} lignes affichées sur ${debits + credits} · `));
  assert.equal(await exists('.savebar'), false);
  // the KPI figures count up to the result's
  await app.waitFor(`/^\\d+ %$/.test(${q('#kRate')}.textContent) && ${q('#kRate')}.textContent !== '0 %'`);
});

test('KPI and tab clicks', async () => {
  await press('.kpi[data-st="warn"]');
  await settle();
  assert.equal(await app.exec(`return document.querySelector('.kpi[data-st="warn"]').getAttribute('aria-pressed')`), 'true');
  assert.equal(await exists('.view[aria-pressed="true"]'), false);
  assert.match(await text('.savebar'), /Vue non enregistrée/);
  const warn = Number(await text('.kpi[data-st="warn"] .k-val'));
  assert.equal((await shown()), warn);
  for (const id of await rowIds()) assert.match(await rowClass(id), /^warn\b/);
  // a second click returns to all debits
  await press('.kpi[data-st="warn"]');
  await settle();
  assert.equal(await app.exec(`return document.querySelector('[data-view="v-all"]').getAttribute('aria-pressed')`), 'true');
  // the unpaid KPI switches tabs, and back
  await press('.kpi[data-tab="unpaid"]');
  await settle();
  assert.equal(await app.exec(`return document.querySelector('.ptab[data-tab="unpaid"]').getAttribute('aria-selected')`), 'true');
  const unpaid = Number(await text('.kpi[data-tab="unpaid"] .k-val'));
  assert.equal((await rowIds()).length, unpaid);
  await press('.ptab[data-tab="ops"]');
  await settle();
  assert.equal(await exists('.views'), true);
});

test('a filter added, edited and removed', async () => {
  const all = (await shown());
  await press('#addFilter');
  await settle();
  assert.equal(await exists('.pop .flist'), true);
  // "Retour" goes back from a field's editor to the list of fields
  await press('[data-addf="amount"]');
  await settle();
  await press('#fBack');
  await settle();
  assert.equal(await exists('.pop .flist'), true);
  assert.equal(await exists('.pop .fedit'), false);
  await press('[data-addf="amount"]');
  await settle();
  await app.exec(`document.getElementById('fOp').value = '>='; document.getElementById('fVal').value = '1 000';`);
  await press('#fApply');
  await settle();
  assert.equal(await exists('.pop'), false);
  assert.match(await text('.fchip'), /Sens/);
  assert.match(await app.exec(`return document.querySelectorAll('.fchip')[1].textContent`), /Montant\s*≥ 1\s000,00 €/);
  const big = (await shown());
  assert.ok(big > 0 && big < all);
  assert.match(await text('.savebar'), /Vue « Tous les débits » modifiée/);
  // a refusal keeps the editor open
  await press('[data-editf="1"]');
  await settle();
  await app.exec(`document.getElementById('fVal').value = 'abc';`);
  await clearToasts();
  await press('#fApply');
  await waitToast('Indiquez un montant.');
  assert.deepEqual(await lastToast(), { text: 'Indiquez un montant.', err: true });
  assert.equal(await exists('.pop .fedit'), true);
  // edited: at most 100 €
  await app.exec(`document.getElementById('fOp').value = '<='; document.getElementById('fVal').value = '100';`);
  await press('#fApply');
  await settle();
  const small = (await shown());
  assert.ok(small > 0 && small + big <= all);
  // choosing a field already filtered opens its editor
  await press('#addFilter');
  await settle();
  assert.match(await text('[data-addf="amount"]'), /déjà filtré/);
  await press('[data-addf="amount"]');
  await settle();
  assert.equal(await exists('#fDel'), true);
  await press('#fDel');
  await settle();
  assert.equal((await shown()), all);
  assert.equal(await exists('.savebar'), false);
});

test('a view saved, updated, reset and deleted', async () => {
  // status filter: À vérifier and Sans facture ticked
  await press('#addFilter');
  await settle();
  await press('[data-addf="status"]');
  await settle();
  await app.exec(`for (const i of document.querySelectorAll('input[name="fopt"]')) if (i.value === 'warn' || i.value === 'bad') i.click();`);
  await press('#fApply');
  await settle();
  const todo = (await shown());
  await press('#saveView');
  await settle();
  assert.equal(await app.exec(`return document.activeElement.id`), 'viewName');
  assert.equal(await app.exec(`return document.getElementById('viewName').maxLength`), 40);
  await app.exec(`document.getElementById('viewName').value = '  À contrôler  '; document.querySelector('#saveForm button[type=submit]').click();`);
  await waitToast('Vue « À contrôler » enregistrée.');
  await settle();
  const saved = await app.exec(`return document.querySelector('.view[aria-pressed="true"]').dataset.view`);
  assert.match(saved, /^v-u\d{13}-[0-9a-hjkmnp-tv-z]{8}$/);
  assert.equal(await count(saved), todo);
  // the back end answers the sort with its keys sorted: the bar still goes away
  assert.equal(await exists('.savebar'), false);
  const stored = (await app.invoke('list_views', {})).find((v) => v.id === saved);
  assert.deepEqual(stored.sort, { dir: 1, key: 'date' });

  // update: sort by status descending, then "Mettre à jour la vue"
  await press('.grid th[data-sort="status"]');
  await settle();
  await press('.grid th[data-sort="status"]');
  await settle();
  assert.match(await text('.grid th[data-sort="status"]'), /↓$/);
  assert.match(await text('.savebar'), /Vue « À contrôler » modifiée/);
  await press('#updateView');
  await waitToast('Vue « À contrôler » mise à jour.');
  await settle();
  assert.equal(await exists('.savebar'), false);
  assert.deepEqual((await app.invoke('list_views', {})).find((v) => v.id === saved).sort, { dir: -1, key: 'status' });

  // reset brings the view back after a change
  await press('[data-rmf="1"]');
  await settle();
  assert.equal(await exists('#resetView'), true);
  await press('#resetView');
  await settle();
  assert.equal((await shown()), todo);
  assert.equal(await exists('.savebar'), false);

  // deleting the pressed view returns to all debits
  await press(`[data-delview="${saved}"]`);
  await waitToast('Vue « À contrôler » supprimée.');
  await settle();
  assert.equal(await exists(`[data-view="${saved}"]`), false);
  assert.equal(await app.exec(`return document.querySelector('[data-view="v-all"]').getAttribute('aria-pressed')`), 'true');
});

test('search, sort and keyboard selection', async () => {
  const all = (await shown());
  await search('google');
  const google = await shown();
  assert.ok(google >= 3 && google < all);
  assert.equal((await rowIds()).length, google, 'a short list is drawn whole');
  await search('500');
  assert.ok((await shown()) >= google);
  await search(',');
  assert.equal((await shown()), all);
  await search('zzzz');
  assert.equal(await exists('#emptyReset'), true);
  assert.match(await foot(), /^0 ligne affichée sur \d+ · 0,00 € de débits/);
  await press('#emptyReset');
  await settle();
  assert.equal(await app.exec(`return document.getElementById('search').value`), '');
  assert.equal((await shown()), all);

  // typing keeps the focus and the caret in the search box
  await app.type('#search', 'goo');
  await settle();
  assert.equal(await app.exec(`return document.activeElement.id + ':' + document.activeElement.selectionStart`), 'search:3');
  await search('');

  // sort by amount (the debit column) ascending then descending
  const debitCol = await app.exec(`return [...document.querySelectorAll('.grid th[data-sort]')].find((t) => /Débit/i.test(t.textContent)).dataset.sort`);
  await press(`.grid th[data-sort="${debitCol}"]`);
  await settle();
  const amounts = () => app.exec(`return [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => Number(r.querySelectorAll('td.c-amt')[0].textContent.replace(/[^0-9,]/g, '').replace(',', '.')))`);
  let a = await amounts();
  assert.deepEqual(a, [...a].sort((x, y) => x - y));
  await press(`.grid th[data-sort="${debitCol}"]`);
  await settle();
  a = await amounts();
  assert.deepEqual(a, [...a].sort((x, y) => y - x));
  await press('[data-view="v-all"]');
  await settle();

  // keyboard: ArrowDown selects the first row and opens the sheet; Escape closes it
  await app.exec(`document.activeElement.blur()`);
  const ids = await rowIds();
  await key('ArrowDown');
  await sheetReady();
  assert.match(await rowClass(ids[0]), /selected/);
  await key('ArrowDown');
  await settle();
  assert.match(await rowClass(ids[1]), /selected/);
  await key('ArrowUp');
  await settle();
  assert.match(await rowClass(ids[0]), /selected/);
  await key('Escape');
  await sheetClosed();
});

// A row clicked while part of it is hidden scrolls into view whole; one clicked whole stays put.
test('a clicked row shows whole, and one already whole does not move', async () => {
  const ids = await rowIds();
  const place = (id) =>
    app.exec((i) => {
      const wrap = document.querySelector('.table-wrap');
      const work = document.querySelector('.work');
      const r = document.querySelector(`.grid tbody tr[data-id="${i}"]`).getBoundingClientRect();
      const head = document.querySelector('.grid thead th').getBoundingClientRect().bottom;
      return { top: r.top - head, wrap: wrap.scrollTop, work: work.scrollTop };
    }, id);
  // Half of the fourth row scrolled under the table's sticky head.
  await app.exec((i) => {
    const wrap = document.querySelector('.table-wrap');
    const r = document.querySelector(`.grid tbody tr[data-id="${i}"]`).getBoundingClientRect();
    wrap.scrollTop += r.top - document.querySelector('.grid thead th').getBoundingClientRect().bottom + r.height / 2;
  }, ids[3]);
  await settle();
  assert.ok((await place(ids[3])).top < -5, 'the row is cut by the head');
  await app.exec((i) => document.querySelector(`.grid tbody tr[data-id="${i}"]`).click(), ids[3]);
  await sheetReady();
  assert.match(await rowClass(ids[3]), /selected/);
  assert.ok(Math.abs((await place(ids[3])).top) < 1, 'the row shows whole, right under the head');

  const before = await place(ids[5]);
  assert.ok(before.top > 0, 'the sixth row shows whole');
  await app.exec((i) => document.querySelector(`.grid tbody tr[data-id="${i}"]`).click(), ids[5]);
  await sheetReady();
  assert.match(await rowClass(ids[5]), /selected/);
  assert.deepEqual(await place(ids[5]), before);
  await key('Escape');
  await sheetClosed();
});

test('the date window stepped: counts follow the back end', async () => {
  // The window's label is drawn from the steps pressed, each re-run's result when it answers:
  // the counts are read once every re-run sent has answered and been drawn.
  const step = (d, times = 1) =>
    app.callsDuring(async () => {
      for (let i = 0; i < times; i++) await press(`[data-step="after"][data-d="${d}"]`);
    }, 'rerun');
  await press('#winBtn');
  await settle();
  assert.equal(await exists('.pop .timeline'), true);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  const before = await count('v-todo');
  await step(-1);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+3');
  await step(-1, 3);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J');
  // a step at the bound re-runs with the same value
  await step(-1);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J');
  const narrow = await count('v-todo');
  assert.ok(narrow > before, `${narrow} to check with J → J, ${before} with J → J+4`);
  assert.equal(await exists('.pop .timeline'), true, 'the popover stays open');
  await step(1, 4);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  assert.equal(await count('v-todo'), before);
  // a click elsewhere closes the popover
  await app.exec(`document.querySelector('.head h1').click()`);
  await settle();
  assert.equal(await exists('.pop'), false);
});

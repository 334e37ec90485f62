// Faults of the session page and the detail sheet, mended: each failing command is forced
// through the bridge's test hook, and the page must show what the back end holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  app, onExample, q, text, exists, press, count, foot, shown, settle, key, sheetReady, waitToast, clearToasts, search, openRow, closeSheet,
} from './session-page.js';

onExample();

// Makes the nth coming call of a command fail with a text: the bridge's hook fails the next call,
// so the page's own channel is wrapped to place the hook just before the nth call.
async function failCall(cmd, nth, message) {
  await app.exec(
    (name, n, text) => {
      const ch = window.webkit.messageHandlers.tallimo;
      const orig = ch.__orig || (ch.__orig = ch.postMessage.bind(ch));
      let seen = 0;
      ch.postMessage = (msg) => {
        if (JSON.parse(msg).cmd !== name || ++seen !== n) return orig(msg);
        ch.postMessage = orig;
        return orig(JSON.stringify({ cmd: 'test:fail', args: { cmd: name, text } })).then(() => orig(msg));
      };
    },
    cmd, nth, message,
  );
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
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+3'`, 10000);
  await press('[data-step="after"][data-d="1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+4'`, 10000);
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

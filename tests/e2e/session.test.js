// The session page, its views and filters and the detail sheet, walked on the real window as an
// accountant would, on the example session; then the five mended faults, each with the failing
// command forced through the bridge's test hook; then screenshots in light and dark.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

let app;

// ---- small page helpers (everything runs in the page) ----------------------------------------
const q = (sel) => `document.querySelector(${JSON.stringify(sel)})`;
const text = (sel) => app.exec(`const e = ${q(sel)}; return e ? e.textContent : null`);
const exists = (sel) => app.exec(`return !!${q(sel)}`);
const press = (sel) => app.exec(`const e = ${q(sel)}; if (!e) throw new Error('missing ' + ${JSON.stringify(sel)}); e.click();`);
const rowIds = () => app.exec(`return [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => r.dataset.id)`);
const rowClass = (id) => app.exec(`const r = document.querySelector('.grid tbody tr[data-id="' + arguments[0] + '"]'); return r ? r.className : null`, id);
const count = (view) => app.exec(`return Number(document.querySelector('[data-view="' + arguments[0] + '"] .vc').textContent)`, view);
const foot = () => text('.table-foot span');
// How many rows the table lists (it draws only those near its visible part).
const shown = async () => Number((await foot()).match(/^(\d+) ligne/)[1]);
const lastToast = () => app.exec(`const t = [...document.querySelectorAll('#toasts .toast')].pop(); return t ? { text: t.textContent, err: t.classList.contains('err') } : null`);
const settle = () => app.execAsync(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
// A key pressed on the page, as the document's keyboard handler receives it.
const key = (k) => app.exec((name) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })), k);
const sheetReady = () => app.waitFor(`document.querySelector('#sheet.open') && !document.querySelector('#sheet').textContent.includes('Recherche…')`, 10000);
const sheetClosed = () => app.waitFor(`!document.querySelector('#sheet.open')`, 5000);
const waitToast = (part) => app.waitFor(`[...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes(${JSON.stringify(part)}))`, 8000);
const clearToasts = () => app.exec(`document.querySelectorAll('#toasts .toast').forEach((t) => t.remove())`);

async function search(value) {
  await app.exec(`const s = document.getElementById('search'); s.value = arguments[0]; s.dispatchEvent(new Event('input', { bubbles: true }));`, value);
  await settle();
}

// Selects the first row whose text holds every given part, through the search box.
async function openRow(needle, ...parts) {
  await search(needle);
  const id = await app.exec(
    `return ([...document.querySelectorAll('.grid tbody tr[data-id]')].find((r) => arguments[0].every((p) => r.textContent.includes(p))) || {}).dataset?.id`,
    parts.length ? parts : [''],
  );
  assert.ok(id, `a row for ${needle} ${parts}`);
  await press(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  return id;
}

async function closeSheet() {
  if (await exists('#sheet.open')) await press('#shClose');
  await sheetClosed();
  await search('');
}

before(async () => {
  app = await launch({ theme: 'light', width: 1440, height: 900 });
  await app.waitFor(`document.querySelector('.grid tbody tr[data-id]')`, 30000);
});
after(async () => {
  if (app) await app.quit();
});

// Every journey starts from all debits, no search, no popover, no selection.
beforeEach(async () => {
  if (!app) return;
  await app.exec(`document.querySelectorAll('#toasts .toast').forEach((t) => t.remove())`);
  if (await exists('.pop')) await app.exec(`document.querySelector('.head h1').click()`);
  if (await exists('#sheet.open')) await press('#shClose');
  if (!(await exists('.ptab[data-tab="ops"][aria-selected="true"]'))) await press('.ptab[data-tab="ops"]');
  await settle();
  await search('');
  await press('[data-view="v-all"]');
  await settle();
});

test('the example opens on all debits, with its counts', async () => {
  assert.equal(await app.exec(`return document.querySelector('[data-view="v-all"]').getAttribute('aria-pressed')`), 'true');
  const debits = await count('v-all');
  const credits = await count('v-in');
  assert.ok(debits > 20 && credits >= 2, `${debits} debits, ${credits} credits`);
  assert.match(await foot(), new RegExp(`^${debits} lignes affichées sur ${debits + credits} · `));
  assert.equal(await exists('.savebar'), false);
  // the KPI figures count up to the result's
  await app.waitFor(`/^\\d+ %$/.test(${q('#kRate')}.textContent) && ${q('#kRate')}.textContent !== '0 %'`, 3000);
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
  assert.match(saved, /^v-u\d+$/);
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

test('the date window stepped: counts follow the back end', async () => {
  await press('#winBtn');
  await settle();
  assert.equal(await exists('.pop .timeline'), true);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  const before = await count('v-todo');
  await press('[data-step="after"][data-d="-1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+3'`, 10000);
  for (let i = 0; i < 3; i++) await press('[data-step="after"][data-d="-1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J'`, 10000);
  // a step at the bound re-runs with the same value
  await press('[data-step="after"][data-d="-1"]');
  await settle();
  assert.equal(await text('#winBtn'), 'Fenêtre J → J');
  const narrow = await count('v-todo');
  assert.ok(narrow > before, `${narrow} to check with J → J, ${before} with J → J+4`);
  assert.equal(await exists('.pop .timeline'), true, 'the popover stays open');
  for (let i = 0; i < 4; i++) await press('[data-step="after"][data-d="1"]');
  await app.waitFor(`${q('#winBtn')}.textContent === 'Fenêtre J → J+4'`, 10000);
  await settle();
  assert.equal(await count('v-todo'), before);
  // a click elsewhere closes the popover
  await app.exec(`document.querySelector('.head h1').click()`);
  await settle();
  assert.equal(await exists('.pop'), false);
});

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
  await openRow('hiscox');
  assert.equal(await exists('#noneBtn'), true);
  await app.exec(`document.getElementById('noneChk').checked = true; document.getElementById('noneKw').value = 'hiscox'`);
  await press('#noneBtn');
  await waitToast('Règle retenue : « HISCOX ».');
  await sheetReady();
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

// ---- the mended faults -----------------------------------------------------------------------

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

// ---- screenshots -----------------------------------------------------------------------------

async function shoot(prefix) {
  await app.exec(`document.querySelector('.head h1').click()`);
  await search('');
  await press('[data-view="v-all"]');
  await new Promise((r) => setTimeout(r, 900));
  await app.screenshot(`${prefix}-session`);
  await press('#winBtn');
  await settle();
  await app.screenshot(`${prefix}-pop-window`);
  await press('#addFilter');
  await settle();
  await app.screenshot(`${prefix}-pop-fields`);
  await press('[data-addf="status"]');
  await settle();
  await app.screenshot(`${prefix}-pop-edit`);
  await key('Escape');
  await press('.kpi[data-st="warn"]');
  await settle();
  await press('#saveView');
  await settle();
  await app.screenshot(`${prefix}-pop-save`);
  await press('#saveCancel');
  await press('[data-view="v-all"]');
  await settle();
  await openRow('google', '17/10');
  await new Promise((r) => setTimeout(r, 600));
  await app.screenshot(`${prefix}-sheet`);
  await closeSheet();
  await press('.ptab[data-tab="unpaid"]');
  await settle();
  const first = (await rowIds())[0];
  if (first) {
    await press(`.grid tbody tr[data-id="${first}"]`);
    await sheetReady();
    await new Promise((r) => setTimeout(r, 600));
    await app.screenshot(`${prefix}-sheet-invoice`);
    await closeSheet();
  }
  await press('.ptab[data-tab="ops"]');
  await settle();
}

test('screenshots in light', async () => {
  await shoot('session-light');
});

test('screenshots in dark', async () => {
  const dark = await launch({ theme: 'dark', width: 1440, height: 900 });
  const light = app;
  app = dark;
  try {
    await app.waitFor(`document.querySelector('.grid tbody tr[data-id]')`, 30000);
    await shoot('session-dark');
  } finally {
    app = light;
    await dark.quit();
  }
});

// The rules page on the real window: the seeded rule of a new database, its
// deletion with the open session matched again, the new-rule form and the
// forgetting of manual decisions; and a double click on the buttons that send
// a command (forms, "Supprimer", the exports and the import) sending it once.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.js';
import { tapChannel } from './channel.js';
import { addRule, booted, shot, changeField, clearToasts, goTo, toasts, waitToast } from './importing.js';

let app;
before(async () => {
  app = await launch();
  await booted(app);
});
after(async () => { await app?.quit(); });

const rules = () => app.exec(() => [...document.querySelectorAll('#work .rule')].map(r => ({
  text: r.querySelector('b').textContent, small: r.querySelector('small').textContent, id: r.querySelector('[data-del]').dataset.del,
})));

// The status the session page shows for the example's loan instalment.
const loanRow = async () => {
  await goTo(app, 'session');
  const find = "[...document.querySelectorAll('#work tbody tr')].find(r => r.textContent.includes('ECHEANCE PRET'))";
  await app.waitFor(`!!${find}`);
  return app.exec(`return ${find}.textContent`);
};

test('deleting a rule matches the open session again', async () => {
  assert.match(await loanRow(), /Ignoré/, 'the seeded rule ignores the loan instalment');
  await goTo(app, 'rules');
  const list = await rules();
  assert.equal(list.length, 1);
  assert.equal(list[0].text, 'Libellé contenant « ECHEANCE PRET »');
  // The rule every database starts with was retained by nobody on a day: its line names none.
  assert.equal(list[0].small, 'Pas de facture attendue');
  assert.equal(await app.exec(() => document.querySelector('#work .head p').textContent), "Elles s'appliquent à chaque nouveau relevé.");
  await shot(app, 'rules-page-light');
  assert.equal(await app.exec(() => document.querySelector('#navRules').textContent), '1');

  await clearToasts(app);
  await app.click('[data-del="r-pret"]');
  await waitToast(app, 'Règle supprimée.');
  assert.deepEqual(await rules(), []);
  assert.equal(await app.exec(() => document.querySelector('#work .empty h3').textContent), 'Aucune règle');
  assert.equal(await app.exec(() => document.querySelector('#navRules').textContent), '0');
  await shot(app, 'rules-page-empty-light');
  // The session page shows the result the deletion answered: the loan line is no longer ignored.
  const row = await loanRow();
  assert.doesNotMatch(row, /Ignoré/);
  assert.match(row, /Sans facture/);
});

test('the new-rule form', async () => {
  await goTo(app, 'rules');
  // An alias without a supplier, or without a pattern, is refused before sending.
  await app.exec(() => { const k = document.querySelector('#rKind'); k.value = 'alias'; k.dispatchEvent(new Event('change')); });
  assert.equal(await app.exec(() => document.querySelector('#rSupL').hidden), false);
  await changeField(app, '#rPat', 'facebk');
  await clearToasts(app);
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  const refusal = await waitToast(app, 'Indiquez le texte du libellé et le fournisseur.');
  assert.equal(refusal.error, true);
  await changeField(app, '#rPat', '   ');
  await changeField(app, '#rSup', 'Meta Platforms');
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  await app.waitFor("window.__toastLog.filter(t => t.error).length === 2");
  assert.deepEqual(await rules(), []);

  await changeField(app, '#rPat', '  facebk ');
  await clearToasts(app);
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  await waitToast(app, 'Règle retenue : « FACEBK ».');
  let list = await rules();
  assert.deepEqual(list.map(r => r.text), ['Libellé contenant « FACEBK »']);
  assert.match(list[0].small, /^Correspond à Meta Platforms · retenue le /);
  assert.equal(await app.exec(() => document.querySelector('#rPat').value), '', 'the drawing empties the form');

  // Back to "none" after typing a supplier: the field hides, its text is still sent.
  await app.exec(() => { const k = document.querySelector('#rKind'); k.value = 'alias'; k.dispatchEvent(new Event('change')); });
  await changeField(app, '#rSup', 'Urssaf Île-de-France');
  await app.exec(() => { const k = document.querySelector('#rKind'); k.value = 'none'; k.dispatchEvent(new Event('change')); });
  assert.equal(await app.exec(() => document.querySelector('#rSupL').hidden), true);
  await changeField(app, '#rPat', 'urssaf idf');
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  await waitToast(app, 'Règle retenue : « URSSAF IDF ».');
  list = await rules();
  assert.equal(list.length, 2);
  const stored = (await app.invoke('delete_rule', { id: 'none-such' })).rules.find(r => r.pattern === 'URSSAF IDF');
  assert.deepEqual([stored.kind, stored.supplier], ['none', 'Urssaf Île-de-France']);
  // An empty pattern is stopped by the page's own check: nothing is sent, no toast.
  await clearToasts(app);
  await changeField(app, '#rPat', '');
  const sent = await app.callsDuring(() => app.exec(() => document.querySelector('#ruleForm button[type=submit]').click()));
  assert.deepEqual(sent, []);
  assert.deepEqual(await toasts(app), []);
  await shot(app, 'rules-page-filled-light');
});

test('a pattern without letter or digit is refused with its reason', async () => {
  await goTo(app, 'rules');
  const before = await rules();
  for (const kind of ['none', 'alias']) {
    await app.exec((k) => { const s = document.querySelector('#rKind'); s.value = k; s.dispatchEvent(new Event('change')); }, kind);
    await changeField(app, '#rPat', ' *** ');
    await changeField(app, '#rSup', 'Meta Platforms');
    await clearToasts(app);
    const sent = await app.callsDuring(() => app.exec(() => document.querySelector('#ruleForm').requestSubmit()), 'add_rule');
    // Refused before anything was stored: nothing is read again, and the form is free at once.
    assert.deepEqual(sent, ['add_rule']);
    assert.equal(await app.exec(() => document.querySelector('#ruleForm').hasAttribute('aria-busy')), false);
    const refusal = await waitToast(app, 'Le texte du libellé doit contenir au moins une lettre ou un chiffre.');
    assert.equal(refusal.error, true);
    assert.deepEqual(await rules(), before);
    assert.equal(await app.exec(() => document.querySelector('#rPat').value), ' *** ', 'the typed text stays, to be corrected');
  }
  await shot(app, 'rules-page-refused-light');
});

test('forgetting the manual decisions', async () => {
  const view = await app.invoke('open_session', { id: 'exemple' });
  const counts = [[0, '0 décision manuelle oubliée.'], [1, '1 décision manuelle oubliée.'], [2, '2 décisions manuelles oubliées.']];
  for (const [n, text] of counts) {
    for (const op of view.session.operations.filter(o => o.debit !== null).slice(0, n)) {
      await app.invoke('set_decision', { opKey: op.key, decision: { type: 'none' } });
    }
    await clearToasts(app);
    await app.click('#clearManual');
    await app.waitFor("!!document.querySelector('#forgetPop')");
    await app.click('#forgetYes');
    await waitToast(app, text);
    assert.equal(await app.exec(() => !!document.querySelector('#forgetPop')), false);
  }
});

test('forgetting asks first; Annuler, Escape and a click outside keep every decision', async () => {
  await goTo(app, 'rules');
  const view = await app.invoke('open_session', { id: 'exemple' });
  const op = view.session.operations.find(o => o.debit !== null);
  await app.invoke('set_decision', { opKey: op.key, decision: { type: 'none' } });
  const manual = async () => (await app.invoke('open_session', { id: 'exemple' })).rec.results.some(r => r.opId === op.id && r.manual);
  const open = async () => {
    await app.click('#clearManual');
    await app.waitFor("document.querySelector('#forgetPop')?.textContent.includes('Oublier toutes les décisions manuelles, dans tous les rapprochements ?')");
    assert.deepEqual(await app.exec(() => [...document.querySelectorAll('#forgetPop button')].map(b => b.textContent)), ['Annuler', 'Oublier']);
  };
  const closed = () => app.waitFor("!document.querySelector('#forgetPop')");
  await clearToasts(app);
  await open();
  await shot(app, 'rules-forget-confirm');
  await app.click('#forgetNo');
  await closed();
  await open();
  await app.exec(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
  await closed();
  await open();
  await app.click('#work .rules-page');
  await closed();
  assert.equal(await manual(), true, 'the manual decision is still there');
  assert.equal(await toasts(app).then(t => t.length), 0);
  await app.invoke('set_decision', { opKey: op.key, decision: null }).catch(() => {});
});

// A real double click on a part's button (two clicks 80 ms apart), then Enter in its field when
// it has one, while the first click's command waits: the command worker is held, and a chooser the
// click opens is held by the page (the test chooser answers at once, before a second click could
// come). Answers whether the part said it was busy once both clicks were in, and how many
// choosers opened.
async function pressTwice(c) {
  // Where the button stands once nothing moves it any more (a popover slides in): its centre the
  // same over two frames, and the button what a click there reaches.
  const at = await app.execAsync(async (sel) => {
    let last = null;
    for (let frame = 0; frame < 600; frame++) {
      const button = document.querySelector(sel);
      const r = button.getBoundingClientRect();
      const now = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      now.reached = button.contains(document.elementFromPoint(now.x, now.y));
      if (now.reached && last && last.x === now.x && last.y === now.y) return now;
      last = now;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return last;
  }, c.target);
  assert.ok(at.reached, `${c.target} is what a click at (${at.x}, ${at.y}) reaches`);
  await app.hook('test:hold', { on: true });
  await tapChannel(app, 'twice', (cmd) => {
    const held = [];
    window.__sentOnce = false;
    window.__release = () => {
      window.__channel.untap('twice');
      held.forEach((answer) => answer());
      return held.length;
    };
    return (request, send) => {
      if (request.cmd === cmd.command || request.cmd === cmd.chooser) window.__sentOnce = true;
      if (request.cmd !== cmd.chooser) return send();
      return new Promise((resolve) => held.push(() => resolve(JSON.stringify({ ok: cmd.answer }))));
    };
  }, { command: c.command, chooser: c.chooser ?? null, answer: c.answer ?? null });
  const seen = {};
  try {
    app.xdotool(['mousemove', '--window', app.windowId(), String(at.x), String(at.y), 'click', '--repeat', '2', '--delay', '80', '1']);
    await app.waitFor('window.__sentOnce', undefined, 'the first click taken');
    // The second click, 80 ms after the first, taken too.
    await new Promise((resolve) => setTimeout(resolve, 300));
    await app.frame();
    if (c.field) {
      await app.exec((f) => document.querySelector(f).focus(), c.field);
      await app.keys('\uE007');
    }
    seen.busy = await app.exec((b) => document.querySelector(b)?.getAttribute('aria-busy') === 'true', c.busy);
    await shot(app, `busy-${c.shot}-light`);
  } finally {
    await app.hook('test:hold', { on: false });
    seen.choosers = await app.exec(() => window.__release());
  }
  return seen;
}

const out = mkdtempSync(path.join(tmpdir(), 'tallimo-twice-'));
after(() => rmSync(out, { recursive: true, force: true }));
const workbook = path.join(out, 'deux_clics_rapproche.xlsx');
const rulesFile = path.join(out, 'regles-deux-clics.json');
const liveRules = async (pattern) => (await app.invoke('delete_rule', { id: 'none-such' })).rules.filter(r => r.pattern === pattern && !r.deleted).length;

const parts = [
  {
    name: 'the form of a new rule',
    async fill() {
      await goTo(app, 'rules');
      await app.exec(() => { const k = document.querySelector('#rKind'); k.value = 'none'; k.dispatchEvent(new Event('change')); });
      await changeField(app, '#rPat', 'double clic');
    },
    target: '#ruleForm button[type=submit]',
    busy: '#ruleForm',
    field: '#rPat',
    shot: 'form-ruleForm',
    command: 'add_rule',
    toast: 'Règle retenue : « DOUBLE CLIC ».',
    stored: () => liveRules('DOUBLE CLIC'),
  },
  {
    name: 'the form of a new view',
    async fill() {
      await goTo(app, 'session');
      await app.exec(() => document.querySelector('#addFilter').click());
      await app.waitFor("!!document.querySelector('[data-addf=status]')");
      await app.exec(() => document.querySelector('[data-addf="status"]').click());
      await app.waitFor("!!document.querySelector('input[name=fopt][value=bad]')");
      await app.exec(() => {
        document.querySelector('input[name="fopt"][value="bad"]').click();
        document.querySelector('#fApply').click();
      });
      await app.waitFor("!!document.querySelector('#saveView')");
      await app.exec(() => document.querySelector('#saveView').click());
      await changeField(app, '#viewName', 'Deux clics');
    },
    target: '#saveForm button[type=submit]',
    busy: '#saveForm',
    field: '#viewName',
    shot: 'form-saveForm',
    command: 'save_view',
    toast: 'Vue « Deux clics » enregistrée.',
    stored: async () => (await app.invoke('list_views')).filter(v => v.name === 'Deux clics' && !v.deleted).length,
  },
  {
    name: 'a rule\'s "Supprimer"',
    async fill() {
      await addRule(app, 'supprimee une fois');
      await clearToasts(app);
    },
    // The newest rule is listed last.
    target: '#work .rule:last-of-type [data-del]',
    busy: '#ruleList',
    shot: 'rule-list',
    command: 'delete_rule',
    toast: 'Règle supprimée.',
    stored: async () => 1 - await liveRules('SUPPRIMEE UNE FOIS'),
  },
  {
    name: '"Exporter Excel"',
    fill: () => goTo(app, 'session'),
    target: '#exportBtn',
    busy: '#exportBtn',
    chooser: 'plugin:dialog|save',
    answer: workbook,
    shot: 'export-workbook',
    command: 'export_xlsx',
    toast: 'Fichier Excel enregistré.',
    stored: () => Number(existsSync(workbook)),
  },
  {
    name: 'the rules file\'s "Exporter"',
    fill: () => goTo(app, 'settings'),
    target: '#expRules',
    busy: '#rulesFile',
    chooser: 'plugin:dialog|save',
    answer: rulesFile,
    shot: 'rules-file-export',
    command: 'export_rules',
    toast: 'Règles exportées.',
    stored: () => Number(existsSync(rulesFile)),
  },
  {
    name: 'the rules file\'s "Importer"',
    async fill() {
      await app.invoke('export_rules', { path: rulesFile });
      await goTo(app, 'settings');
    },
    target: '#impRules',
    busy: '#rulesFile',
    chooser: 'plugin:dialog|open',
    answer: rulesFile,
    shot: 'rules-file-import',
    command: 'import_rules',
    toast: 'Règles importées.',
    stored: async () => liveRules('DOUBLE CLIC'),
  },
];

for (const c of parts) {
  test(`a double click${c.field ? ' and Enter' : ''} on ${c.name} sends it once`, async () => {
    await c.fill();
    await clearToasts(app);
    let seen;
    const sent = await app.callsDuring(async () => { seen = await pressTwice(c); }, c.command);
    await waitToast(app, c.toast);
    await app.waitFor(`!document.querySelector('${c.busy}[aria-busy]')`, undefined, 'the part usable again');
    await app.frame();
    assert.deepEqual(sent.filter(cmd => cmd === c.command), [c.command]);
    if (c.chooser) assert.equal(seen.choosers, 1, 'one chooser opened');
    assert.deepEqual((await toasts(app)).map(t => t.text), [c.toast]);
    assert.equal(await c.stored(), 1);
    assert.equal(seen.busy, true, 'busy from the first click until the answer is drawn');
  });
}

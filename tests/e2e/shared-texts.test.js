// A colleague's shared file whose every text holds a comment opener, a tag
// and a quote, in a shared folder whose own name holds them too: the rules,
// settings and session pages show each as text, and the rule can still be
// deleted and a new one added.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { launch } from './harness.js';
import { addRule, booted, chooseSharedFolder, clearToasts, goTo, settingsView, shot, waitToast } from './importing.js';

const H = '<!--"<b>';
// An old stamp, so that the user's own changes win over the colleague's records.
const OLD = '2020-01-01T00:00:00Z' + H;

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-shared-texts-'));
const shared = path.join(dir, 'commun ' + H);
mkdirSync(shared);
after(() => rmSync(dir, { recursive: true, force: true }));

const alias = { id: 'r1' + H, kind: 'alias', pattern: 'FACEBK ' + H, supplier: 'Meta ' + H, createdAt: '<!--x12x34' + H, updatedAt: OLD, deleted: false };
const none = { id: 'r2' + H, kind: 'none', pattern: 'ZZTOP ' + H, supplier: H, createdAt: H, updatedAt: OLD, deleted: false };
const view = {
  id: 'v-u1' + H, name: 'Vue ' + H, filters: [{ f: 'text', v: H }, { f: 'status', v: [H] }], sort: { key: 'date', dir: 1 }, updatedAt: OLD, deleted: false,
};
writeFileSync(path.join(shared, 'regles-zor.json'), JSON.stringify({
  version: 1, updatedAt: H, rules: [alias, none], views: [view],
  profiles: [{ fingerprint: H, bank: H, mapping: { headerRow: H }, updatedAt: OLD, deleted: false }],
}));

// The comments and bold elements of the work area: a text read as markup
// would add some.
const parsed = (app, selector) => app.exec((sel) => {
  const walk = document.createTreeWalker(document.getElementById('work'), NodeFilter.SHOW_COMMENT);
  let comments = 0;
  while (walk.nextNode()) comments++;
  return { comments, bold: document.querySelectorAll(sel).length };
}, selector);

const ruleRows = (app) => app.exec(() => [...document.querySelectorAll('#work .rule')].map((r) => ({
  text: r.querySelector('b').textContent, small: r.querySelector('small').textContent, id: r.querySelector('[data-del]')?.dataset.del,
})));

test('a shared file of hostile texts shows them as text on every page', async () => {
  const app = await launch();
  try {
    await booted(app);
    await chooseSharedFolder(app, shared);
    const settings = await settingsView(app);
    assert.deepEqual(settings.chips, [shared, app.dataDir]);
    assert.match(settings.syncState, /^3 règles, 1 vue, 1 profil · /);
    assert.deepEqual(await parsed(app, '#work b'), { comments: 0, bold: 3 });

    await goTo(app, 'rules');
    let rows = await ruleRows(app);
    assert.deepEqual(rows.find((r) => r.id === alias.id),
      { id: alias.id, text: `Libellé contenant « ${alias.pattern} »`, small: `Correspond à ${alias.supplier} · retenue le 34/12/<!--` });
    assert.deepEqual(rows.find((r) => r.id === none.id),
      { id: none.id, text: `Libellé contenant « ${none.pattern} »`, small: 'Pas de facture attendue · retenue le /<b/<!--' });
    assert.deepEqual(await parsed(app, '#work .rule b'), { comments: 0, bold: 3 });
    assert.equal(await app.exec(() => !!document.querySelector('#work #ruleForm #rPat')), true);
    await shot(app, 'rules-hostile-texts');

    // Its Supprimer button deletes it; the form still adds a rule.
    await clearToasts(app);
    await app.exec((id) => [...document.querySelectorAll('#work [data-del]')].find((b) => b.dataset.del === id).click(), alias.id);
    await waitToast(app, 'Règle supprimée.');
    rows = await ruleRows(app);
    assert.deepEqual(rows.map((r) => r.id).sort(), ['r-pret', none.id]);
    await addRule(app, 'loyer bureaux');
    assert.equal((await ruleRows(app)).length, 3);

    await goTo(app, 'session');
    const button = (id) => `[...document.querySelectorAll('#work [data-view]')].find((b) => b.dataset.view === ${JSON.stringify(id)})`;
    await app.waitFor(`!!${button(view.id)}`);
    assert.equal(await app.exec(`return ${button(view.id)}.firstChild.nextSibling.textContent`), view.name);
    assert.equal(await app.exec(`return ${button(view.id)}.querySelector('[data-delview]').getAttribute('aria-label')`),
      `Supprimer la vue ${view.name}`);
    await app.exec(`${button(view.id)}.click()`);
    await app.waitFor(`${button(view.id)}.getAttribute('aria-pressed') === 'true'`);
    assert.deepEqual(await app.exec(() => [...document.querySelectorAll('#work .fchip .lbl')].map((c) => c.textContent)),
      [`Contient « ${H} »`, `Statut ${H}`]);
    assert.deepEqual(await parsed(app, '#work .views b, #work .fchip b b'), { comments: 0, bold: 0 });
    await shot(app, 'session-hostile-view');
  } finally {
    await app.quit();
  }
});

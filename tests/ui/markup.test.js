// The texts of a shared folder (a colleague's file) and of the back end reach the pages' markup
// only as text: a comment opener, a tag or a quote in any of them stays text, so it can neither
// hide the markup after it nor add any.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc } from '../../ui/src/format.js';
import { uiState } from '../../ui/src/state.js';
import { rulesPage } from '../../ui/src/screens/rules.js';
import { settingsPage } from '../../ui/src/screens/settings.js';
import { saveBar } from '../../ui/src/screens/views.js';
import { viewBar, filterChips } from '../../ui/src/screens/views/markup.js';
import { install } from './fixture.js';

const H = '<!--"<b>';
// A date that reads as one once sliced and turned round: "34/12/<!--".
const DATE = '<!--x12x34';

const view = {
  id: 'v-u1' + H, name: H, filters: [{ f: 'text', v: H }, { f: 'status', v: [H] }], sort: { key: 'date', dir: 1 }, updatedAt: H, deleted: false,
};

test('texts of a shared file or of the back end stay text on every page', () => {
  install();
  const cases = [
    ['rules page', () => {
      uiState.rules = [
        { id: H, kind: 'alias', pattern: H, supplier: H, createdAt: DATE + H, updatedAt: H, deleted: false },
        { id: 'r2', kind: 'none', pattern: 'URSSAF', supplier: '', createdAt: H, updatedAt: H, deleted: false },
      ];
      uiState.info = { sharedFolder: H };
      uiState.pop = null;
      return rulesPage();
    }, [`data-del="${esc(H)}"`, `Libellé contenant « ${esc(H)} »`, `Correspond à ${esc(H)} · retenue le 34/12/&lt;!--<`, 'id="ruleForm"']],
    ['settings page', () => {
      uiState.info = { version: H, sharedFolder: H, dataDir: H };
      return settingsPage();
    }, [`version ${esc(H)}<`, `title="${esc(H)}">${esc(H)}</b>`]],
    ['view bar', () => {
      uiState.views = [view];
      uiState.activeView = view.id;
      return viewBar();
    }, [`data-view="${esc(view.id)}"`, `>${esc(H)}<span class="vc">`, `aria-label="Supprimer la vue ${esc(H)}"`]],
    ['filter chips', () => {
      uiState.filters = view.filters;
      uiState.pop = null;
      return filterChips();
    }, [`<b>« ${esc(H)} »</b>`, `<b>${esc(H)}</b>`]],
    ['save bar of a changed view', () => {
      uiState.views = [view];
      uiState.activeView = view.id;
      uiState.filters = [];
      return saveBar();
    }, [`Vue « ${esc(H)} » modifiée`]],
  ];
  for (const [name, draw, shown] of cases) {
    const html = draw();
    assert.ok(!html.includes('<!--'), `${name}: a comment is opened in\n${html}`);
    for (const part of shown) assert.ok(html.includes(part), `${name}: ${part} missing in\n${html}`);
  }
});

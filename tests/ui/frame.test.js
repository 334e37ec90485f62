// The page's frame: the recent list's entries, the page title, the collapse and maximise buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recentList, pageTitle, collapseTexts, maxButton } from '../../ui/src/frame.js';

const summary = (over) => ({ id: 's1', title: 'Octobre 2026', bank: 'Crédit Test', debits: 42, justifiedRate: 83, sample: false, ...over });

test('a recent entry carries id, title, abbreviation, rate and details', () => {
  const html = recentList([summary()], 's1', 'session');
  assert.match(html, /data-sess="s1"/);
  assert.match(html, /title="Octobre 2026 · Crédit Test"/);
  assert.match(html, /aria-current="true"/);
  assert.match(html, /<span class="rc-ab">OCT<i><\/i><\/span>/);
  assert.match(html, /<b>Octobre 2026<\/b>/);
  assert.match(html, /<span class="ratio num">83 %<\/span>/);
  assert.match(html, /<small>Crédit Test · 42 débits<\/small>/);
});

test('recent entries: rate, example, open marker and current page', () => {
  const cases = [
    ['no rate', summary({ justifiedRate: null }), 's1', 'session', /<span class="ratio num"><\/span>/],
    ['a zero rate shows', summary({ justifiedRate: 0 }), 's1', 'session', /<span class="ratio num">0 %<\/span>/],
    ['example', summary({ sample: true, debits: 1 }), 's1', 'session', /1 débits · exemple<\/small>/],
    ['two-letter title', summary({ title: 'Q3' }), 's1', 'session', /<span class="rc-ab">Q3<i><\/i><\/span>/],
    ['not the open one', summary(), 's2', 'session', /aria-current="false"><span class="rc-ab">OCT<\/span>/],
    ['open, other page: marker kept', summary(), 's1', 'rules', /aria-current="false"><span class="rc-ab">OCT<i><\/i>/],
  ];
  for (const [name, s, openId, page, want] of cases) assert.match(recentList([s], openId, page), want, name);
});

test('recent entries escape data texts and keep list order', () => {
  const html = recentList([summary({ id: 'a"b', title: '<img src=x>', bank: 'B&B' }), summary({ id: 's2' })], null, 'session');
  assert.ok(!html.includes('<img'));
  assert.match(html, /data-sess="a&quot;b"/);
  assert.match(html, /B&amp;B/);
  assert.ok(html.indexOf('a&quot;b') < html.indexOf('"s2"'));
});

test('page title', () => {
  assert.equal(pageTitle('rules', null), 'Règles retenues');
  assert.equal(pageTitle('settings', { title: 'x' }), 'Réglages');
  assert.equal(pageTitle('session', { title: 'Octobre 2026', bank: 'Banque' }), 'Octobre 2026 · Banque');
  assert.equal(pageTitle('session', null), '');
});

test('collapse button and maximise button texts', () => {
  assert.deepEqual(collapseTexts(false), { label: 'Réduire la barre latérale', title: 'Réduire la barre latérale ( [ )' });
  assert.deepEqual(collapseTexts(true), { label: 'Déplier la barre latérale', title: 'Déplier la barre latérale ( [ )' });
  assert.equal(maxButton(true).title, 'Restaurer');
  assert.equal(maxButton(false).label, 'Agrandir la fenêtre');
});

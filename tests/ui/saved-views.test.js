// Saved views of the session page: read through one normalising step, the
// current one found, and whether the filters and sort shown differ from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiState, defaultFilters } from '../../ui/src/state.js';
import { viewCount } from '../../ui/src/shown-rows.js';
import { normalizeView, normalizeViews, sameValue, allViews, currentView, viewDirty } from '../../ui/src/saved-views.js';
import { install } from './fixture.js';

install();

test('views are read through one normalising step', () => {
  const cases = [
    // [stored view, normalised filters, normalised sort]
    [{ filters: 'oops', sort: null }, '[]', '{"key":"date","dir":1}'],
    [{ filters: null, sort: { key: 'amount', dir: -1 } }, '[]', '{"key":"amount","dir":-1}'],
    [{ filters: [null, 3, 'x', [], { f: 1 }, { f: 'nope', v: 1 }], sort: { key: 'amount' } }, '[]', '{"key":"date","dir":1}'],
    [{ filters: [{ v: ['ok'], f: 'status' }], sort: { dir: -1, key: 'c3' } }, '[{"f":"status","v":["ok"]}]', '{"key":"c3","dir":-1}'],
    [{ filters: [{ f: 'status', v: 'ok' }, { f: 'kind', v: ['Carte', 3] }], sort: { key: 'bogus', dir: 1 } }, '[{"f":"kind","v":["Carte"]}]', '{"key":"date","dir":1}'],
    [{ filters: [{ f: 'amount', v: '12' }, { f: 'amount', op: '>', v: 12 }], sort: { key: 'date', dir: 2 } }, '[{"f":"amount","op":"=","v":12}]', '{"key":"date","dir":1}'],
    [{ filters: [{ f: 'date', from: 3, to: '2026-10-31' }, { f: 'date', from: 'hier', to: null }], sort: 'x' }, '[{"f":"date","from":"","to":"2026-10-31"}]', '{"key":"date","dir":1}'],
    [{ filters: [{ f: 'text', v: '   ' }, { f: 'text', v: 7 }, { f: 'text', v: 'Orange' }], sort: [] }, '[{"f":"text","v":"Orange"}]', '{"key":"date","dir":1}'],
    [{ filters: [{ f: 'flow', v: 'both' }, { f: 'gap', v: 'out', extra: 1 }] }, '[{"f":"gap","v":"out"}]', '{"key":"date","dir":1}'],
  ];
  for (const [stored, filters, sort] of cases) {
    const v = normalizeView({ id: 'v-u1', name: 'Vue', updatedAt: '', deleted: false, ...stored });
    assert.equal(JSON.stringify(v.filters), filters, JSON.stringify(stored));
    assert.equal(JSON.stringify(v.sort), sort, JSON.stringify(stored));
  }
  // a record that cannot be a view is left out; the list itself may be anything
  assert.deepEqual(normalizeViews([null, { name: 'x' }, { id: 'a', name: 'A', filters: [], sort: null }]).map((v) => v.id), ['a']);
  assert.deepEqual(normalizeViews({ not: 'a list' }), []);
});

test('a malformed saved view still shows, applies and counts', () => {
  install();
  uiState.views = [{ id: 'v-u2', name: 'Cassée', filters: { f: 'flow' }, sort: 'date', updatedAt: '', deleted: false }];
  const v = allViews().find((x) => x.id === 'v-u2');
  assert.equal(v.name, 'Cassée');
  assert.equal(viewCount(v), 7);
  uiState.activeView = 'v-u2';
  Object.assign(uiState, { filters: [], sort: { key: 'date', dir: 1 } });
  assert.equal(viewDirty(), false);
});

test('canonical comparison ignores key order only', () => {
  assert.equal(sameValue({ key: 'date', dir: 1 }, { dir: 1, key: 'date' }), true);
  assert.equal(sameValue([{ f: 'amount', op: '>=', v: 1000 }], [{ v: 1000, op: '>=', f: 'amount' }]), true);
  assert.equal(sameValue([{ f: 'kind', v: ['Carte', 'Frais'] }], [{ f: 'kind', v: ['Frais', 'Carte'] }]), false);
  assert.equal(sameValue({ key: 'date', dir: 1 }, { key: 'date', dir: -1 }), false);
  assert.equal(sameValue([{ f: 'text', v: '1' }], [{ f: 'text', v: 1 }]), false);
  assert.equal(sameValue({ a: 1 }, { a: 1, b: 2 }), false);
});

test('viewDirty after a save answered with sorted keys', () => {
  install();
  Object.assign(uiState, { filters: [{ f: 'flow', v: 'debit' }, { f: 'amount', op: '<=', v: 50 }], sort: { key: 'amount', dir: -1 }, activeView: null });
  assert.equal(viewDirty(), true); // no current view
  uiState.views = [{ id: 'v-u9', name: 'Petits', filters: [{ f: 'flow', v: 'debit' }, { f: 'amount', op: '<=', v: 50 }], sort: { dir: -1, key: 'amount' }, updatedAt: 't', deleted: false }];
  uiState.activeView = 'v-u9';
  assert.equal(currentView().name, 'Petits');
  assert.equal(viewDirty(), false);
  uiState.sort = { key: 'amount', dir: 1 };
  assert.equal(viewDirty(), true);
  uiState.activeView = 'v-gone';
  assert.equal(currentView(), null);
});

test('allViews and currentView', () => {
  Object.assign(uiState, { filters: defaultFilters(), sort: { key: 'date', dir: 1 } });
  uiState.views = [{ id: 'v1', name: 'Mine', filters: [], sort: { key: 'date', dir: -1 } }];
  assert.deepEqual(allViews().map((v) => v.id), ['v-all', 'v-todo', 'v-big', 'v-card', 'v-in', 'v1']);
  uiState.activeView = 'v1';
  assert.equal(currentView().name, 'Mine');
  uiState.activeView = null;
  assert.equal(currentView(), null);
  uiState.activeView = 'v-gone';
  assert.equal(currentView(), null);
});

test('viewDirty compares filters and sort by value', () => {
  const cases = [
    ['v-all', [{ f: 'flow', v: 'debit' }], { key: 'date', dir: 1 }, false],
    ['v-all', [{ f: 'flow', v: 'debit' }], { key: 'date', dir: -1 }, true],
    ['v-all', [{ v: 'debit', f: 'flow' }], { dir: 1, key: 'date' }, false], // key order does not count
    ['v-all', [], { key: 'date', dir: 1 }, true],
    ['v-todo', [{ f: 'flow', v: 'debit' }, { f: 'status', v: ['warn', 'bad'] }], { key: 'status', dir: 1 }, false],
    [null, [{ f: 'flow', v: 'debit' }], { key: 'date', dir: 1 }, true],
  ];
  for (const [activeView, filters, sort, want] of cases) {
    Object.assign(uiState, { activeView, filters, sort });
    assert.equal(viewDirty(), want, JSON.stringify({ activeView, filters, sort }));
  }
});

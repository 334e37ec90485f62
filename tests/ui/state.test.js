import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  uiState, builtinViews, setSession, setRec, operationsById, invoicesById, resultsByOp, prevStatuses,
  currentSettings, defaultFilters,
} from '../../ui/src/state.js';

const session = {
  id: 's1', title: 'Octobre 2026', bank: 'Banque', settings: { before: 2, after: 6, tolerance: 0.05, useRules: false },
  operations: [{ id: 'o1' }, { id: 'o2' }, { id: 'o3' }],
  invoices: [{ id: 'f1' }],
};
const rec = (statuses) => ({ results: Object.entries(statuses).map(([opId, status]) => ({ opId, status })) });

beforeEach(() => {
  Object.assign(uiState, { session: null, rec: null, info: null, views: [], activeView: 'v-all', filters: defaultFilters(), sort: { key: 'date', dir: 1 } });
  setSession(null);
  setRec(null, true);
});

test('the page loads on the session page with the default view', () => {
  assert.equal(uiState.page, 'session');
  assert.deepEqual(uiState.filters, [{ f: 'flow', v: 'debit' }]);
  assert.notEqual(uiState.filters, builtinViews[0].filters, 'a copy, not the view itself');
  assert.deepEqual(builtinViews.map((v) => v.id), ['v-all', 'v-todo', 'v-big', 'v-card', 'v-in']);
  assert.ok(builtinViews.every((v) => v.builtin && v.updatedAt === '' && v.deleted === false));
});

test('setSession rebuilds the id maps', () => {
  setSession(session);
  assert.equal(uiState.session, session);
  assert.deepEqual([...operationsById.keys()], ['o1', 'o2', 'o3']);
  assert.deepEqual([...invoicesById.keys()], ['f1']);
  setSession({ ...session, operations: [{ id: 'o9' }], invoices: [] });
  assert.deepEqual([...operationsById.keys()], ['o9']);
  assert.equal(invoicesById.size, 0);
});

test('setRec keeps the previous status of each changed row unless fresh', () => {
  setRec(rec({ o1: 'ok', o2: 'bad' }), true);
  assert.equal(prevStatuses.size, 0);
  assert.equal(uiState.fresh, true);
  assert.equal(resultsByOp.get('o2').status, 'bad');

  setRec(rec({ o1: 'ok', o2: 'warn' }));
  assert.equal(uiState.fresh, false);
  assert.deepEqual(Object.fromEntries(prevStatuses), { o2: 'bad' });
  assert.equal(resultsByOp.get('o2').status, 'warn');

  setRec(rec({ o1: 'none' }));
  assert.deepEqual(Object.fromEntries(prevStatuses), { o1: 'ok' });
  assert.equal(resultsByOp.has('o2'), false, 'results of the old answer are gone');
});

test('currentSettings: the session, else app info, else the defaults', () => {
  assert.deepEqual(currentSettings(), { before: 0, after: 4, tolerance: 0.01, useRules: true });
  uiState.info = { settings: { before: 1, after: 3, tolerance: 0, useRules: true } };
  assert.equal(currentSettings().after, 3);
  setSession(session);
  assert.equal(currentSettings(), session.settings);
});

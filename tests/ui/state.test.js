// The page's state: sessions, results, and what changed since a result applied to it.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  uiState, builtinViews, setSession, setRec, operationsById, invoicesById, resultsByOp, prevStatuses,
  currentSettings, defaultFilters, changesSince,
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
  // The operations' lookup is made at its first use, whichever it is.
  assert.equal(operationsById.get('o2'), session.operations[1]);
  setSession(session);
  assert.equal(operationsById.size, 3);
  setSession(session);
  assert.equal(operationsById.has('o3'), true);
  setSession(session);
  assert.equal(operationsById.ready(2), false, 'made in part');
  assert.equal(operationsById.get('o3'), session.operations[2], 'a record not yet made');
  assert.deepEqual([...operationsById.keys()].sort(), ['o1', 'o2', 'o3']);
  assert.deepEqual([...invoicesById.keys()], ['f1']);
  setSession({ ...session, operations: [{ id: 'o9' }], invoices: [] });
  assert.deepEqual([...operationsById.keys()], ['o9']);
  assert.equal(invoicesById.size, 0);
});

test('the operations\' lookup finds every record of a large statement, whatever its ids', () => {
  const ids = [];
  for (let i = 0; i < 30000; i++) ids.push(`o${i}`);
  ids.push('', 'x', '7', 'é', 'VIR 2024-01-02 #1', 'VIR 2024-01-02 #2');
  const operations = ids.map((id) => ({ id }));
  setSession({ ...session, operations, invoices: [] });
  while (!operationsById.ready(7000));
  assert.equal(operationsById.size, ids.length);
  assert.ok(ids.every((id, i) => operationsById.get(id) === operations[i]));
  assert.equal(operationsById.get('o30000'), undefined);
  assert.equal(operationsById.has('o30000'), false);
  assert.equal(new Set(operationsById.keys()).size, ids.length);
  assert.equal([...operationsById.values()].filter((op) => op.id === 'x').length, 1);
});

test('a few reads while the lookup is being made find their records without making the rest', () => {
  const operations = [];
  for (let i = 0; i < 20000; i++) operations.push({ id: `o${i}` });
  setSession({ ...session, operations, invoices: [] });
  operationsById.ready(500);
  const reads = [['o10', 10], ['o19999', 19999], ['o500', 500], ['o20000', undefined], ['o499', 499]];
  for (const [id, i] of reads) {
    assert.equal(operationsById.get(id), i === undefined ? undefined : operations[i], id);
    assert.equal(operationsById.has(id), i !== undefined, id);
  }
  assert.equal(operationsById.ready(0), false, 'the rest is still to make');
  // Past a few such reads, one read makes the rest, so that many reads cost no scan each.
  for (let i = 0; i < 10 && !operationsById.ready(0); i++) operationsById.get(`o${i}`);
  assert.equal(operationsById.ready(0), true);
  assert.equal(operationsById.size, operations.length);
  assert.equal(operationsById.get('o12345'), operations[12345]);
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

// A change since the result shown replaces the results it carries, moves the invoices taken, and
// brings the counts and the serial; the recent list's entry takes the new rate at once.
test('setRec applies what changed since the result shown, and only on that result', () => {
  setSession(session);
  uiState.sessions = [{ id: 's1', justifiedRate: 50 }, { id: 's2', justifiedRate: 10 }];
  const whole = {
    results: [{ opId: 'o1', status: 'ok' }, { opId: 'o2', status: 'bad' }],
    unpaid: ['f2'],
    taken: { f1: 'o1' },
    counts: { justifiedRate: 50 },
    serial: 7,
    sessionId: 's1',
  };
  setRec(whole, true);
  const o1 = uiState.rec.results[0];
  const change = {
    since: 7,
    serial: 8,
    sessionId: 's1',
    results: [{ opId: 'o2', status: 'ok' }],
    unpaid: [],
    taken: { f2: 'o2' },
    untaken: [],
    counts: { justifiedRate: 100 },
  };
  assert.equal(setRec(change), true);
  assert.notEqual(uiState.rec, whole, 'a new result object, so that what was drawn from the former is drawn again');
  assert.deepEqual(uiState.rec, {
    results: [{ opId: 'o1', status: 'ok' }, { opId: 'o2', status: 'ok' }],
    unpaid: [],
    taken: { f1: 'o1', f2: 'o2' },
    counts: { justifiedRate: 100 },
    serial: 8,
    sessionId: 's1',
  });
  assert.equal(uiState.rec.results[0], o1, 'an unchanged result is the same object');
  assert.equal(resultsByOp.get('o2').status, 'ok');
  assert.deepEqual([...prevStatuses], [['o2', 'bad']]);
  assert.equal(uiState.fresh, false);
  assert.deepEqual(uiState.sessions.map((s) => s.justifiedRate), [100, 10]);

  // The next change chains on; an invoice given up leaves the taken ones.
  assert.equal(setRec({ ...change, since: 8, serial: 9, results: [{ opId: 'o1', status: 'bad' }], taken: {}, untaken: ['f1'] }), true);
  assert.deepEqual(uiState.rec.taken, { f2: 'o2' });
  assert.deepEqual(uiState.rec.results.map((r) => r.status), ['bad', 'ok']);

  // A change made on another result than the one shown is refused and changes nothing.
  const shown = uiState.rec;
  assert.equal(setRec({ ...change, since: 8, serial: 10 }), false);
  assert.equal(uiState.rec, shown);
  assert.equal(resultsByOp.get('o2').status, 'ok');
});

// Two changes applied before the page is drawn again ("Lier ici" on an invoice another debit
// holds): what changed since the result before both is each result replaced, from its first
// form to its last.
test('changesSince merges the changes applied since a result', () => {
  setSession(session);
  const whole = { results: [{ opId: 'o1', status: 'ok' }, { opId: 'o2', status: 'bad' }], unpaid: [], taken: {}, counts: {}, serial: 1 };
  setRec(whole, true);
  assert.deepEqual(changesSince(whole), []);
  const step = (since, results) => setRec({ since, serial: since + 1, results, unpaid: [], taken: {}, untaken: [], counts: {} });
  step(1, [{ opId: 'o1', status: 'bad' }]);
  const middle = uiState.rec;
  step(2, [{ opId: 'o1', status: 'none' }, { opId: 'o2', status: 'ok' }]);
  const from = (rec) => changesSince(rec).map(({ opId, was, now }) => [opId, was.status, now.status]);
  assert.deepEqual(from(whole), [['o1', 'ok', 'none'], ['o2', 'bad', 'ok']]);
  assert.deepEqual(from(middle), [['o1', 'bad', 'none'], ['o2', 'bad', 'ok']]);
  assert.equal(changesSince({ results: [] }), null, 'a result the changes do not lead from');
  setRec({ ...uiState.rec }, true);
  assert.equal(changesSince(middle), null, 'a whole result starts the history again');
});

// Changes of a few results and of many, in turn, each applied where its results stand; a whole
// result in another order starts over, so no position is taken from the list before it.
test('changes of a few results and of many land on their own results', () => {
  const ids = Array.from({ length: 200 }, (_, i) => `o${i}`);
  setSession({ ...session, operations: ids.map((id) => ({ id })) });
  const model = new Map();
  let serial = 1;
  const whole = (order) => {
    const results = order.map((opId) => ({ opId, status: 'bad' }));
    for (const r of results) model.set(r.opId, r.status);
    setRec({ results, unpaid: [], taken: {}, counts: {}, serial: ++serial }, true);
  };
  const change = (picked, status) => {
    const results = picked.map((opId) => ({ opId, status }));
    for (const r of results) model.set(r.opId, r.status);
    assert.equal(setRec({ since: serial, serial: ++serial, results, unpaid: [], taken: {}, untaken: [], counts: {} }), true);
    for (const r of uiState.rec.results) assert.equal(r.status, model.get(r.opId), r.opId);
    for (const [opId, s] of model) assert.equal(resultsByOp.get(opId).status, s);
  };
  whole(ids);
  change(['o3', 'o150'], 'ok');
  change(ids.filter((_, i) => i % 2), 'none');
  change(['o4', 'o151'], 'warn');
  whole([...ids].reverse());
  change(['o3', 'o150'], 'ok');
  change(ids.filter((_, i) => i % 3), 'none');
  assert.equal(uiState.rec.results.length, 200);
});

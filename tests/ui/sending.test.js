// The commands about the open session name the session they were pressed on, whichever session
// the page shows when they go; a decision put back names none.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The window's channel, played here: every call is noted and answered with nothing.
const sent = [];
globalThis.webkit = {
  messageHandlers: { tallimo: { postMessage: async (message) => (sent.push(JSON.parse(message)), '{"ok":null}') } },
};
const { uiState, setSession, setRec } = await import('../../ui/src/state.js');
const { pressedOn, putBackDecision } = await import('../../ui/src/sending.js');

const show = (id, serial) => {
  setSession({ id, settings: {}, operations: [{ id: 'o1' }], invoices: [] });
  setRec({ results: [], unpaid: [], taken: {}, counts: { justifiedRate: 0 }, serial, sessionId: id }, true);
};

test('each command pressed on a session names it, though another one is shown when it goes', async () => {
  show('A', 5);
  const on = pressedOn(uiState.session);
  show('B', 7);
  const cases = [
    { cmd: 'rerun', send: () => on.rerun({ before: 0, after: 5, tolerance: 0.01, useRules: true }) },
    { cmd: 'set_decision', send: () => on.setDecision('2026-10-01|PRLV', { type: 'none' }) },
    { cmd: 'candidates_operation', send: () => on.candidatesOperation('o1') },
    { cmd: 'candidates_invoice', send: () => on.candidatesInvoice('f1') },
    { cmd: 'export_xlsx', send: () => on.exportXlsx('/tmp/releve_rapproche.xlsx') },
  ];
  for (const c of cases) {
    sent.length = 0;
    await c.send();
    assert.deepEqual(sent.map((m) => [m.cmd, m.args.sessionId]), [[c.cmd, 'A']], c.cmd);
  }
  sent.length = 0;
  await putBackDecision('2026-10-01|PRLV', { type: 'link', invoices: ['N:F1'] });
  assert.deepEqual(sent.map((m) => [m.cmd, 'sessionId' in m.args]), [['set_decision', false]]);
});

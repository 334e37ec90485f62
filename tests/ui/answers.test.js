// Results taken in whatever order they arrive: one is installed only for the session shown and
// only when newer than the one shown; a newer result of another session waits for its opening.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { uiState, setSession, setRec, resultsByOp } from '../../ui/src/state.js';
import { readsAfterFailure } from '../../ui/src/answers.js';
import { Refusal } from '../../ui/src/bridge.js';

const session = (id) => ({ id, settings: {}, operations: [{ id: 'o1' }], invoices: [] });
const result = (sessionId, serial, status) => ({
  results: [{ opId: 'o1', status }], unpaid: [], taken: {}, counts: { justifiedRate: 0 }, serial, sessionId,
});

// Each test takes the answers' rules afresh, with nothing held for another session (a module of
// its own, over the same page state).
let installRec;
let isNewer;
let fresh = 0;
beforeEach(async () => {
  ({ installRec, isNewer } = await import(`../../ui/src/answers.js?test=${++fresh}`));
  uiState.sessions = [];
  setSession(session('A'));
  setRec(result('A', 5, 'bad'), true);
});

test('a result is installed only for the session shown, and only when newer', () => {
  const cases = [
    { name: 'newer, of the session shown', rec: result('A', 6, 'ok'), installed: true },
    { name: 'older, of the session shown', rec: result('A', 4, 'ok'), installed: false },
    { name: 'the one shown again', rec: result('A', 5, 'ok'), installed: false },
    { name: 'newer, of another session', rec: result('B', 9, 'ok'), installed: false },
    { name: 'none', rec: null, installed: false },
  ];
  for (const c of cases) {
    const shown = result('A', 5, 'bad');
    setRec(shown, true);
    assert.equal(installRec(c.rec), c.installed, c.name);
    assert.equal(uiState.rec === c.rec, c.installed, c.name);
    assert.equal(resultsByOp.get('o1').status, c.installed ? 'ok' : 'bad', c.name);
  }
});

test('a newer result of another session is held for it: an older one of that session is not newer', () => {
  installRec(result('B', 9, 'ok'));
  assert.equal(isNewer(result('B', 8, 'bad')), false, 'older than the one held for B');
  assert.equal(isNewer(result('B', 10, 'bad')), true);
  // A change cannot be held without the result it was made on.
  installRec({ ...result('C', 12, 'ok'), since: 11 });
  assert.equal(isNewer(result('C', 11, 'bad')), true);
});

test('a failure reads again what it may have stored, and nothing after a refusal before any write', () => {
  const both = ['shown', 'sessions'];
  const cases = [
    ['add_rule', new Refusal('Le texte du libellé doit contenir au moins une lettre ou un chiffre.'), []],
    ['add_rule', 'Base de données : verrou', both],
    ['delete_rule', 'Base de données : verrou', both],
    ['import_rules', 'Fichier de règles illisible', both],
    ['sync_shared', 'Écriture impossible : plus de place sur le disque', both],
    ['sync_shared', new Refusal('Aucun dossier partagé choisi.'), []],
    ['set_shared_folder', 'Introuvable : dossier partagé', both],
    ['export_xlsx', 'Classeur : disque plein', []],
    [null, 'Base de données : verrou', []],
  ];
  for (const [cmd, error, reads] of cases) assert.deepEqual(readsAfterFailure(cmd, error), reads, `${cmd} ${error}`);
});

// The page's half of the bridge: members sent ahead, answers by script, reasons that follow.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The window's channel, played here: each call runs the scripts the host would run before
// answering it, then answers with the given reply text.
const plays = [];
globalThis.webkit = {
  messageHandlers: {
    tallimo: {
      postMessage: async () => {
        const { scripts, reply } = plays.shift();
        for (const envelope of scripts) globalThis.__tallimoAnswer(envelope);
        return reply;
      },
    },
  },
};
const { invoke, behindOf, installBridge } = await import('../../ui/src/bridge.js');
installBridge();
const { noteReasons, reasonsOf, reasonsReady } = await import('../../ui/src/reasons.js');

test('a member sent ahead of a large answer is put back into it', async () => {
  const session = { id: 's1', operations: [{ id: 'o1' }] };
  plays.push({
    scripts: [
      { id: 7, ahead: 'session', value: session },
      { id: 7, ok: { rec: { results: [] }, rules: [] } },
    ],
    reply: '{"via":7}',
  });
  assert.deepEqual(await invoke('open_session', { id: 's1' }), { session, rec: { results: [] }, rules: [] });
});

test('an answer that comes after its reply is waited for, members ahead included', async () => {
  plays.push({ scripts: [{ id: 8, ahead: 'session', value: { id: 's2' } }], reply: '{"via":8}' });
  const answer = invoke('open_session', { id: 's2' });
  await new Promise((resolve) => setTimeout(resolve, 5));
  globalThis.__tallimoAnswer({ id: 8, ok: { rec: null, rules: [] } });
  assert.deepEqual(await answer, { session: { id: 's2' }, rec: null, rules: [] });
});

test('a failure after a member went ahead is the call\'s error, and the member is not handed to a later answer', async () => {
  plays.push({
    scripts: [
      { id: 9, ahead: 'session', value: { id: 's3' } },
      { id: 9, err: 'Aucun rapprochement ouvert.' },
    ],
    reply: '{"via":9}',
  });
  await assert.rejects(invoke('open_session', { id: 's3' }), (error) => error === 'Aucun rapprochement ouvert.');
  plays.push({ scripts: [{ id: 9, ok: { rec: null } }], reply: '{"via":9}' });
  assert.deepEqual(await invoke('open_session', { id: 's3' }), { rec: null });
});

test('large lists that came ahead in slices go back where they stand, in order', async () => {
  const ops = (from, to) => Array.from({ length: to - from }, (_, i) => ({ id: `o${from + i}` }));
  const results = (from, to) => Array.from({ length: to - from }, (_, i) => ({ opId: `o${from + i}` }));
  plays.push({
    scripts: [
      { id: 13, ahead: 'session', items: ops(0, 3), at: ['operations'] },
      { id: 13, ahead: 'session', items: ops(3, 5), at: ['operations'] },
      { id: 13, ahead: 'session', items: [{ id: 'f0' }], at: ['invoices'] },
      { id: 13, ahead: 'session', value: { id: 's7', operations: [], invoices: [], title: 'T' } },
      { id: 13, okItems: results(0, 2), at: ['rec', 'results'] },
      { id: 13, okItems: results(2, 5), at: ['rec', 'results'] },
      { id: 13, ok: { rec: { results: [], serial: 3 }, rules: [] } },
    ],
    reply: '{"via":13}',
  });
  assert.deepEqual(await invoke('open_session', { id: 's7' }), {
    session: { id: 's7', operations: ops(0, 5), invoices: [{ id: 'f0' }], title: 'T' },
    rec: { results: results(0, 5), serial: 3 },
    rules: [],
  });
  // Nothing of it is handed to the next answer.
  plays.push({ scripts: [{ id: 14, ok: { rec: { results: [] } } }], reply: '{"via":14}' });
  assert.deepEqual(await invoke('open_session', { id: 's8' }), { rec: { results: [] } });
});

test('small answers and errors come in the reply itself', async () => {
  plays.push({ scripts: [], reply: '{"ok":[]}' });
  assert.deepEqual(await invoke('list_views'), []);
  plays.push({ scripts: [], reply: '{"err":"opération introuvable"}' });
  await assert.rejects(invoke('candidates_operation', { opId: 'x' }), (error) => error === 'opération introuvable');
});

test('a refusal made before any write says so, and reads as its text', async () => {
  plays.push({ scripts: [], reply: '{"err":"Aucun rapprochement ouvert.","untouched":true}' });
  await assert.rejects(invoke('rerun', {}), (error) => error.untouched === true
    && error.message === 'Aucun rapprochement ouvert.' && String(error) === 'Aucun rapprochement ouvert.');
  // By script too, after a member went ahead.
  plays.push({
    scripts: [{ id: 12, ahead: 'session', value: { id: 's9' } }, { id: 12, err: 'Rapprochement introuvable', untouched: true }],
    reply: '{"via":12}',
  });
  await assert.rejects(invoke('open_session', { id: 's9' }), (error) => error.untouched === true);
});

test('the reasons that follow a session\'s answer are read where a sheet needs them', async () => {
  const results = [0, 1, 2, 3, 4].map((i) => ({ opId: `o${i}`, status: 'ok' }));
  plays.push({
    scripts: [
      { id: 11, ahead: 'session', value: { id: 's4' } },
      { id: 11, ok: { rec: { results }, rules: [] } },
    ],
    reply: '{"via":11}',
  });
  const view = await invoke('open_session', { id: 's4' });
  noteReasons(view.rec.results, behindOf(view));
  let arrived = false;
  const last = reasonsReady(results[4], results).then((reasons) => ((arrived = true), reasons));
  assert.equal(reasonsOf(results[3], results), null, 'nothing has arrived');

  const why = (i) => [{ kind: 'ok', title: 'Montant', detail: `Identique ${i}` }];
  globalThis.__tallimoAnswer({ id: 11, behind: 'reasons', from: 0, text: JSON.stringify([why(0), why(1), why(2)]) });
  globalThis.__tallimoAnswer({ id: 99, behind: 'reasons', from: 3, text: '[[],[]]' }); // another call's: ignored
  // A decision replaced the result at 1 where it stands, with its own reasons.
  const own = [{ kind: 'bad', title: 'Écart', detail: '' }];
  results[1] = { opId: 'o1', status: 'bad', reasons: own };
  assert.deepEqual(reasonsOf(results[2], results), why(2));
  assert.deepEqual(results[0].reasons, why(0), 'the whole part is read at once');
  assert.equal(reasonsOf(results[1], results), own);
  assert.equal(reasonsOf(results[4], results), null, 'the second part is still on its way');
  await new Promise((resolve) => setTimeout(resolve));
  assert.equal(arrived, false);

  globalThis.__tallimoAnswer({ id: 11, behind: 'reasons', from: 3, text: JSON.stringify([why(3), why(4)]) });
  globalThis.__tallimoAnswer({ id: 11, behindEnd: true });
  assert.deepEqual(await last, why(4));
  assert.deepEqual(reasonsOf(results[4], results), why(4));
  assert.deepEqual(reasonsOf(results[3], results), why(3));
  assert.equal(reasonsOf({ opId: 'elsewhere' }, results), null);
});

test('an answer that nothing follows has no reasons to wait for', async () => {
  plays.push({ scripts: [], reply: '{"ok":{"rec":{"results":[{"opId":"o1","reasons":[]}]}}}' });
  const view = await invoke('open_session', { id: 's5' });
  assert.equal(behindOf(view), null);
  noteReasons(view.rec.results, behindOf(view));
  assert.deepEqual(await reasonsReady(view.rec.results[0], view.rec.results), []);
  assert.deepEqual(reasonsOf(view.rec.results[0], view.rec.results), []);
});

test('a result\'s reasons are ready once its own part is there, before the parts after it', async () => {
  const results = Array.from({ length: 7 }, (_, i) => ({ opId: `o${i}`, status: 'ok' }));
  plays.push({ scripts: [{ id: 12, ahead: 'session', value: { id: 's6' } }, { id: 12, ok: { rec: { results } } }], reply: '{"via":12}' });
  const view = await invoke('open_session', { id: 's6' });
  noteReasons(view.rec.results, behindOf(view));
  const why = (i) => [{ kind: 'ok', title: 'Montant', detail: `Identique ${i}` }];
  const part = (from, to) => ({ id: 12, behind: 'reasons', from, text: JSON.stringify(Array.from({ length: to - from }, (_, j) => why(from + j))) });
  const settled = new Map(); // index asked → its reasons, once settled
  const ask = (i, result = results[i]) => reasonsReady(result, results).then((reasons) => settled.set(i, reasons));
  const turn = () => new Promise((resolve) => setTimeout(resolve));
  // Sheets opened before anything arrived: the first line's, a line of the second part, the last
  // line's, and a line a decision then replaces where it stands.
  const replaced = results[5];
  [0, 3, 6].forEach((i) => ask(i));
  ask(5, replaced);
  globalThis.__tallimoAnswer(part(0, 2));
  globalThis.__tallimoAnswer(part(2, 4));
  await turn();
  assert.deepEqual(settled.get(0), why(0), 'the first part is there: the first line is ready');
  // A sheet opened now, on a line whose part has arrived, is ready at once.
  ask(1);
  await turn();
  assert.deepEqual(settled.get(1), why(1));
  results[5] = { opId: 'o5', status: 'bad', reasons: [] };
  globalThis.__tallimoAnswer(part(4, 6));
  await turn();
  assert.deepEqual(settled.get(3), why(3), 'ready before the last part');
  assert.equal(settled.get(5), null, 'a result replaced meanwhile has no reasons to wait for');
  assert.equal(settled.has(6), false, 'the last line waits for its part');
  assert.equal(results[4].reasons, undefined, 'waiting reads no part that does not hold the line');
  globalThis.__tallimoAnswer(part(6, 7));
  globalThis.__tallimoAnswer({ id: 12, behindEnd: true });
  await turn();
  assert.deepEqual(settled.get(6), why(6));
  // After the end, a result no part held has none.
  assert.equal(await reasonsReady({ opId: 'elsewhere' }, results), null);
});

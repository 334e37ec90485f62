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
const { invoke, behindOf } = await import('../../ui/src/host.js');
const { noteReasons, reasonsOf, reasonsArrived } = await import('../../ui/src/reasons.js');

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

test('small answers and errors come in the reply itself', async () => {
  plays.push({ scripts: [], reply: '{"ok":[]}' });
  assert.deepEqual(await invoke('list_views'), []);
  plays.push({ scripts: [], reply: '{"err":"opération introuvable"}' });
  await assert.rejects(invoke('candidates_operation', { opId: 'x' }), (error) => error === 'opération introuvable');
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
  reasonsArrived(results).then(() => (arrived = true));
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
  await reasonsArrived(results);
  assert.deepEqual(reasonsOf(results[4], results), why(4));
  assert.deepEqual(reasonsOf(results[3], results), why(3));
  assert.equal(reasonsOf({ opId: 'elsewhere' }, results), null);
});

test('an answer that nothing follows has no reasons to wait for', async () => {
  plays.push({ scripts: [], reply: '{"ok":{"rec":{"results":[{"opId":"o1","reasons":[]}]}}}' });
  const view = await invoke('open_session', { id: 's5' });
  assert.equal(behindOf(view), null);
  noteReasons(view.rec.results, behindOf(view));
  await reasonsArrived(view.rec.results);
  assert.deepEqual(reasonsOf(view.rec.results[0], view.rec.results), []);
});

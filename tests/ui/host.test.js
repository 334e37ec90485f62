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
const { invoke } = await import('../../ui/src/host.js');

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

// The lookup made on demand: by shards, a step at a time, and what a read
// answers while it is being made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LookupOnDemand } from '../../ui/src/lookup.js';

// A map grows by copying its table: made side by side, the shards crossed each size together, and
// that one step copied as much as a single map would.
test('the lookup is made one shard after the other, each record of an id in the order given', () => {
  const adds = [];
  let made = 0;
  const lookup = new LookupOnDemand(() => {
    const shard = made++;
    const map = new Map();
    const set = map.set.bind(map);
    map.set = (k, v) => (adds.push(shard), set(k, v));
    return map;
  });
  const records = [];
  for (let i = 0; i < 5000; i++) records.push({ id: `o${i}` }, { id: `o${i % 7}`, again: i });
  lookup.defer(records);
  let steps = 0;
  while (!lookup.ready(300)) steps++;
  assert.ok(steps > 16, 'made in many steps');
  assert.equal(adds.length, records.length);
  assert.ok(adds.every((s, i) => i === 0 || s >= adds[i - 1]), 'no shard is added to once the next one is begun');
  assert.equal(new Set(adds).size, 16);
  // The last record of an id is the one kept, as in a map.
  const map = new Map(records.map((r) => [r.id, r]));
  assert.equal(lookup.size, map.size);
  assert.ok([...map].every(([id, r]) => lookup.get(id) === r));
  assert.equal(lookup.get('o3').again, 4994);
});

test('a read while the lookup is being made answers the last record of its id, made or not', () => {
  const records = [];
  for (let i = 0; i < 3000; i++) records.push({ id: `o${i}` });
  records.push({ id: 'o5', again: true }, { id: 'o2999', again: true });
  const lookup = new LookupOnDemand();
  lookup.defer(records);
  lookup.ready(records.length * 3); // the first shards whole, one begun, the rest not
  for (const [id, want] of [['o5', records[3000]], ['o2999', records[3001]], ['o0', records[0]], ['o1234', records[1234]], ['o3000', undefined]]) {
    assert.equal(lookup.get(id), want, id);
    assert.equal(lookup.has(id), want !== undefined, id);
  }
  assert.equal(lookup.ready(0), false, 'the rest is still to make');
});

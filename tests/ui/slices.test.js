import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inSlices } from '../../ui/src/slices.js';

const busy = (ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

test('work in slices yields to the page once a slice has spent its time, and ends once', async () => {
  let steps = 0;
  const turns = new Set();
  let turn = 0;
  const ticking = setInterval(() => turn++, 0);
  const ended = [];
  await new Promise((resolve) => {
    inSlices(
      () => {
        turns.add(turn);
        busy(2);
        return ++steps === 12;
      },
      () => {
        ended.push(steps);
        setTimeout(resolve, 20);
      },
      5,
    );
  });
  clearInterval(ticking);
  assert.deepEqual(ended, [12], 'done once, after the last step');
  assert.equal(steps, 12, 'no step after the work was whole');
  // 24 ms of steps in slices of 5 ms: the page's own timers ran in between, several times.
  assert.ok(turns.size >= 4, `steps ran in ${turns.size} turns`);
});

test('work whole at its first step ends at once, without a timer', () => {
  let done = 0;
  inSlices(() => true, () => done++);
  assert.equal(done, 1);
});

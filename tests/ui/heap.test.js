// The heap keeper: a buffer allocated on each tick while a large session is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keepCollecting } from '../../ui/src/heap.js';

// A window whose timer is run by hand and whose buffers are counted, or refused.
function fakeWindow({ refuse = false } = {}) {
  const env = { tick: null, made: 0 };
  env.setInterval = (f) => {
    env.tick = f;
    return 1;
  };
  env.ArrayBuffer = class {
    constructor(n) {
      if (refuse) throw new RangeError('Out of memory');
      env.made += 1;
      this.byteLength = n;
    }
  };
  return env;
}

test('a buffer is allocated on each tick while a large session is open, and let go once none is', () => {
  const env = fakeWindow();
  let large = false;
  const held = keepCollecting(() => large, env);
  env.tick();
  assert.equal(env.made, 0, 'nothing for a small session');
  large = true;
  env.tick();
  const first = held();
  env.tick();
  assert.equal(env.made, 2);
  assert.notEqual(held(), first, 'the former buffer is let go');
  assert.ok(held().byteLength >= 64 * 1024 * 1024, 'large enough to count against the engine\'s share');
  large = false;
  env.tick();
  assert.equal(held(), null);
});

test('a refused buffer changes nothing else', () => {
  const env = fakeWindow({ refuse: true });
  const held = keepCollecting(() => true, env);
  assert.doesNotThrow(() => env.tick());
  assert.equal(held(), null);
});

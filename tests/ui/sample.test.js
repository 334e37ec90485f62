// The sample laid out while a session opens, on the session page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionSample } from '../../ui/src/screens/session/markup.js';
import { money } from '../../ui/src/format.js';

// The hidden sample laid out while a session opens only spares the opening the
// lookups of the characters it holds.
test('the sample laid out while a session opens holds every character of an amount beyond letters and digits', () => {
  const sample = sessionSample();
  const chars = new Set([...money(-1234567.89), ...money(0.5)].filter((ch) => !/[0-9A-Za-z]/.test(ch)));
  for (const ch of chars) assert.ok(sample.includes(ch), `U+${ch.codePointAt(0).toString(16)} of an amount is in the sample`);
  assert.ok(/[\u202f\u00a0]/.test(sample), 'the amount has its French spaces');
});

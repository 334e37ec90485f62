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

// The sheet's sample spares the first sheet of a run the fonts of its kinds of text, which its
// classes choose: a kind the sheet draws and the sample lacks falls on that sheet again.
test('the sample laid out while a session opens holds every kind of text of a sheet', async () => {
  const { install, invoices, operations, results } = await import('./fixture.js');
  const { opSheet, invoiceSheet, sheetSample } = await import('../../ui/src/screens/sheet/markup.js');
  install();
  const classes = (html) => new Set([...html.matchAll(/class="([^"]*)"/g)].flatMap((m) => m[1].split(/\s+/)));
  const sample = classes(sheetSample());
  const debit = operations[6];
  const result = { ...results.find((r) => r.opId === debit.id), pairs: [{ ...results[0].pairs[0], similarity: 0.3 }] };
  const choices = [
    { pair: { ...result.pairs[0], amountOk: false, diff: 0.5 }, takenBy: 'o1', linkedHere: false },
    { pair: result.pairs[0], takenBy: null, linkedHere: true },
  ];
  const reasons = ['ok', 'warn', 'bad', 'none'].map((kind) => ({ kind, title: 'Montant', detail: 'exact' }));
  const sheets = [
    opSheet(debit, result, choices, reasons),
    opSheet(debit, { ...result, status: 'none', pairs: [] }, [], reasons),
    opSheet(operations[4], results.find((r) => r.opId === 'o5'), [], reasons),
    invoiceSheet(invoices[0], [{ opId: 'o1', pair: choices[0].pair }]),
  ];
  for (const html of sheets) {
    for (const c of classes(html)) assert.ok(sample.has(c), `the sample has the class ${c}`);
  }
});

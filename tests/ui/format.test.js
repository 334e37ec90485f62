// The display formats: escaping, icons, money, dates, day offsets, file sizes, text normalisation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  esc, icon, money, dateText, dayMonth, weekday, dayOffset, fileSize, clone, normText, kindLabels, kindKeys,
} from '../../ui/src/format.js';

const NNBSP = '\u202f';

test('esc replaces the five markup characters and blanks null', () => {
  assert.equal(esc(`<a href="x">Tom & Jerry's</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
  assert.equal(esc('&amp;'), '&amp;amp;');
});

test('icon refers to the sprite symbol and escapes its parts', () => {
  assert.equal(icon('check'), '<svg class="ico" aria-hidden="true"><use href="#i-check"></use></svg>');
  assert.equal(icon('x', 'big'), '<svg class="ico big" aria-hidden="true"><use href="#i-x"></use></svg>');
  assert.ok(!icon('"><script>').includes('<script>'));
});

test('money', () => {
  const cases = [
    [null, ''], [undefined, ''], [NaN, ''], ['abc', ''],
    [0, '0,00 €'], [1234.5, `1${NNBSP}234,50 €`], [-42.1, '-42,10 €'], [1234567.891, `1${NNBSP}234${NNBSP}567,89 €`],
    [0.005, '0,01 €'], ['12.3', '12,30 €'],
  ];
  for (const [input, want] of cases) assert.equal(money(input), want, `money(${input})`);
});

test('dates cut from ISO text, weekday as a UTC calendar day', () => {
  assert.equal(dateText('2026-10-04'), '04/10/2026');
  assert.equal(dateText('2026-10-04T12:00:00Z'), '04/10/2026');
  assert.equal(dateText(''), '');
  assert.equal(dateText(null), '');
  assert.equal(dayMonth('2026-10-04'), '04/10');
  const days = [
    ['2026-10-04', 'dim.'], ['2026-10-05', 'lun.'], ['2026-10-06', 'mar.'], ['2026-10-07', 'mer.'],
    ['2026-10-08', 'jeu.'], ['2026-10-09', 'ven.'], ['2026-10-10', 'sam.'], ['2024-02-29', 'jeu.'], ['', ''],
  ];
  for (const [iso, want] of days) assert.equal(weekday(iso), want, iso);
});

test('dayOffset uses the true minus sign', () => {
  assert.equal(dayOffset(0), 'J');
  assert.equal(dayOffset(4), 'J+4');
  assert.equal(dayOffset(-3), 'J\u22123');
});

test('fileSize', () => {
  const cases = [[0, '0 o'], [1023, '1023 o'], [1024, '1 Ko'], [1536, '2 Ko'], [1048575, '1024 Ko'],
    [1048576, '1,0 Mo'], [1572864, '1,5 Mo']];
  for (const [bytes, want] of cases) assert.equal(fileSize(bytes), want, String(bytes));
});

test('clone is deep', () => {
  const a = { f: 'status', v: ['ok'] };
  const b = clone(a);
  b.v.push('bad');
  assert.deepEqual(a, { f: 'status', v: ['ok'] });
  assert.equal(clone(undefined), undefined);
});

test('normText matches the back end normalisation', () => {
  const cases = [
    ['Société  Générale - Agence d\u2019Évry', 'SOCIETE GENERALE AGENCE D EVRY'],
    ['  prlv sepa URSSAF  ', 'PRLV SEPA URSSAF'],
    ['Ｆａｃｔｕｒｅ ½', 'FACTURE 1 2'],      // compatibility forms
    ['Crème brûlée & ça', 'CREME BRULEE CA'],
    ['a\tb\nc', 'A B C'],
    ['---', ''],
    [null, ''], [undefined, ''], [12.5, '12 5'],
  ];
  for (const [input, want] of cases) assert.equal(normText(input), want, String(input));
});

test('kinds in their order with their labels', () => {
  assert.deepEqual(kindKeys, ['Carte', 'Prelevement', 'Virement', 'Pret', 'Frais', 'Operation']);
  assert.equal(kindLabels.Pret, 'Prêt');
  assert.equal(kindLabels.Prelevement, 'Prélèvement');
});

// A command acts on the session it was pressed on, or not at all, and no newer result is thrown
// away. Another session B is clicked in "Récents" on the example A, its opening answered by the
// back end (which then has B open) but held in the page, and a command is pressed on A: nothing is
// written, stored or installed for B under A's name, and the page says so. A's own entry clicked,
// then its window stepped, with both answers held and the opening's let go first: the page shows
// the window and the figures the store holds. And the sheet taken to another row and back within
// one frame is not left busy.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  app, onExample, q, text, press, key, settle, waitToast, clearToasts, otherSession, openRow, sheetReady, truth, sameAsBackEnd,
} from './session-page.js';
import { holdAnswers, answeredHeld, letGo, stopHolding } from './held-answers.js';
import { shot } from './importing.js';

onExample();

const scratch = mkdtempSync(join(tmpdir(), 'tallimo-pressed-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const shownOnPage = (id) => `${q(`#recent [data-sess="${id}"]`)}?.getAttribute('aria-current') === 'true' && document.getElementById('winBtn')`;
async function showSession(id) {
  await press(`#recent [data-sess="${id}"]`);
  await app.waitFor(shownOnPage(id), undefined, `${id} shown`);
}
const toastsSeen = () => app.exec(() => window.__toastsSeen ?? []);

// The commands pressed on A, each with what it would have done had it reached B: the refusal it
// gets (none: nothing is sent), the success the page must not report, and what must not be
// stored or written.
const workbook = join(scratch, 'exemple_rapproche.xlsx');
let decided = null;
const commands = [
  {
    name: '"Exporter Excel"',
    async press() {
      await app.hook('test:dialog', { answers: [workbook] });
      await press('#exportBtn');
    },
    refusal: "Un autre rapprochement a été ouvert entre-temps : le classeur Excel n'a pas été enregistré.",
    success: 'Fichier Excel enregistré.',
    async nothingDone(sent) {
      // The chooser offered A's file name; no workbook is written under it.
      const chooser = sent.find((c) => c.cmd === 'plugin:dialog|save');
      assert.equal(chooser?.args.defaultPath, 'BNP_releve_octobre_2026_rapproche.xlsx');
      assert.equal(existsSync(workbook), false, 'a workbook written');
    },
  },
  {
    name: '"Pas de facture attendue" in the sheet',
    async before() {
      decided = await openRow('hiscox');
      await app.exec(() => {
        document.getElementById('noneChk').checked = false;
      });
    },
    async press() {
      await press('#noneBtn');
    },
    refusal: "Un autre rapprochement a été ouvert entre-temps : cette décision n'a pas été enregistrée.",
    success: 'Marqué « pas de facture attendue ».',
    async nothingDone() {
      assert.equal(truth('exemple').rec.results.find((r) => r.opId === decided).manual, false, 'the decision stored');
    },
  },
  {
    name: 'a step of the date window',
    async press() {
      await press('#winBtn');
      await press('[data-step="after"][data-d="1"]');
    },
    refusal: null,
    async nothingDone(sent) {
      assert.deepEqual(sent.filter((c) => c.cmd === 'rerun'), []);
    },
  },
];

for (const c of commands) {
  test(`${c.name} pressed on a session being left does nothing for the session opened instead`, async () => {
    const b = await otherSession();
    await showSession('exemple');
    await c.before?.();
    await clearToasts();
    await holdAnswers(app, { opening: { cmd: 'open_session', id: b } });
    try {
      await press(`#recent [data-sess="${b}"]`);
      await app.waitFor(answeredHeld('opening'), undefined, 'the opening of B answered, held in the page');
      await c.press();
      if (c.refusal) await waitToast(c.refusal);
      await settle();
      await shot(app, `pressed-on-a-left-${commands.indexOf(c) + 1}`);
    } finally {
      await stopHolding(app);
      await letGo(app, 'opening');
    }
    await app.waitFor(shownOnPage(b), undefined, 'B shown');
    await settle();
    await settle();
    const sent = await app.exec(() => window.__sentHeld);
    await c.nothingDone(sent);
    const seen = await toastsSeen();
    assert.deepEqual(seen.filter((t) => t.err).map((t) => t.text), c.refusal ? [c.refusal] : []);
    assert.ok(!seen.some((t) => t.text === c.success), `"${c.success}" reported`);
    // Nothing stored for either session: both windows as they were, B shown as the store holds it.
    const [a, stored] = [truth('exemple'), truth(b)];
    assert.deepEqual([a.session.settings.after, stored.session.settings.after], [4, 4]);
    assert.ok(!stored.rec.results.some((r) => r.manual), 'a decision stored in B');
    await sameAsBackEnd(b, `B shown after ${c.name} on A`);
  });
}

// The session shown opened again from its own entry in "Récents", and its window stepped while
// that opening is on its way: the back end answers the opening (the settings it read) and then
// the step. The page takes the opening first, then the step's newer result for the very session
// shown, and shows what the store holds.
test('a step answered after an opening of the same session is shown, window and figures', async () => {
  await showSession('exemple');
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+4');
  await holdAnswers(app, { opening: { cmd: 'open_session', id: 'exemple' }, step: { cmd: 'rerun' } });
  try {
    await press('#recent [data-sess="exemple"]');
    await app.waitFor(answeredHeld('opening'), undefined, 'the opening answered, held in the page');
    await press('#winBtn');
    await press('[data-step="after"][data-d="1"]');
    await app.waitFor(answeredHeld('step'), undefined, 'the step answered, held in the page');
    const lastShown = () => "performance.getEntriesByName('tallimo:result').at(-1)?.startTime ?? 0";
    const shownBefore = await app.exec(`return ${lastShown()}`);
    await letGo(app, 'opening');
    await app.waitFor(`${lastShown()} > ${shownBefore}`, undefined, 'the opening shown');
    await letGo(app, 'step');
  } finally {
    await stopHolding(app);
  }
  await settle();
  await settle();
  const stored = truth('exemple');
  assert.equal(stored.session.settings.after, 5);
  assert.equal(await text('#winBtn'), 'Fenêtre J → J+5');
  await sameAsBackEnd('exemple', 'the step after the opening');
  await shot(app, 'pressed-step-after-opening');
});

// With the sheet drawn, ↓ then ↑ within one frame: the sheet shows its row again, and is busy no
// longer once it does.
test('the sheet taken to the next row and back within one frame is not left busy', async () => {
  await showSession('exemple');
  const row = await app.exec(() => document.querySelector('.grid tbody tr.ok[data-id]').dataset.id);
  await press(`.grid tbody tr[data-id="${row}"]`);
  await sheetReady();
  const title = await text('#sheet .sh-title');
  await app.exec(() => {
    for (const name of ['ArrowDown', 'ArrowUp']) {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
    }
  });
  await app.waitFor(`document.querySelector('.grid tbody tr.selected')?.dataset.id === ${JSON.stringify(row)}`, undefined, 'the row selected again');
  await sheetReady();
  assert.equal(await text('#sheet .sh-title'), title);
  await key('Escape');
});

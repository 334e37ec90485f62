// Settings sent for a session the page is leaving never reach the session opened instead. With
// the command worker held, another session is clicked in "Récents" and, before it is drawn, the
// example's window is stepped or the manual decisions are forgotten; once the worker is let go,
// each session keeps its own window, stored and shown. Nor does a result the settings page asks
// for after a synchronisation or a rules import reach a session clicked meanwhile.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  app, onExample, q, text, press, settle, waitToast, clearToasts, otherSession, rowIds, sheetReady, truth, sameAsBackEnd,
  chooseSharedFolder, errorToasts,
} from './session-page.js';
import { writeSession } from './gen.js';
import { dropToRunStep, shot } from './importing.js';
import { tapChannel } from './channel.js';

onExample();

const shownOnPage = (id) => `${q(`#recent [data-sess="${id}"]`)}?.getAttribute('aria-current') === 'true' && document.getElementById('winBtn')`;
const windowText = () => text('#winBtn');

// Session `id` clicked in "Récents" and drawn from its opening's answer. An opening that answers
// once the test has gone on to another page brings the page back to the session page, so the
// answer is waited for; the session marked in "Récents" may well be the one shown before.
async function showSession(id) {
  await app.callsDuring(() => press(`#recent [data-sess="${id}"]`), 'open_session');
  await app.waitFor(shownOnPage(id), undefined, `${id} shown`);
}

// The example shown with its window widened to J → J+6.
async function exampleWidened() {
  await showSession('exemple');
  await press('#winBtn');
  const after = () => app.exec(() => parseInt(document.querySelector('[data-step="after"]').parentElement.querySelector('output').textContent, 10));
  for (let now = await after(); now !== 6; now = await after()) {
    const label = await windowText();
    await press(`[data-step="after"][data-d="${now < 6 ? 1 : -1}"]`);
    await app.waitFor(`${q('#winBtn')}.textContent !== ${JSON.stringify(label)}`, undefined, 'the step answered');
  }
  assert.equal(await windowText(), 'Fenêtre J → J+6');
  await app.exec(`document.querySelector('.head h1').click()`);
  await settle();
}

// What the store holds of each session's window; the one the page shows is opened last, so that
// the back end is left where the page is.
async function storedWindows(shown) {
  const windows = {};
  for (const id of ['exemple', shown]) {
    const { before, after } = (await app.invoke('open_session', { id })).session.settings;
    windows[id] = { before, after };
  }
  return windows;
}

const cases = [
  {
    name: 'its window is stepped',
    async whileHeld() {
      await press('#winBtn');
      await press('[data-step="after"][data-d="1"]');
    },
  },
  {
    name: 'the manual decisions are forgotten',
    async before() {
      await press('#nav [data-page="rules"]');
      await app.waitFor(`document.getElementById('clearManual')`);
      await press('#clearManual');
      await app.waitFor(`document.getElementById('forgetYes')`);
    },
    async whileHeld() {
      // Forgotten first, the other session clicked while that is still queued.
      await press('#forgetYes');
    },
    firstAction: true,
    async after() {
      await waitToast('oubliée');
    },
  },
];

for (const c of cases) {
  test(`a session left while ${c.name} keeps its own window, stored and shown`, async () => {
    const id = await otherSession();
    await exampleWidened();
    await c.before?.();
    await app.hook('test:hold', { on: true });
    try {
      if (c.firstAction) await c.whileHeld();
      await press(`#recent [data-sess="${id}"]`);
      if (!c.firstAction) await c.whileHeld();
    } finally {
      await app.hook('test:hold', { on: false });
    }
    await app.waitFor(shownOnPage(id), undefined, 'the other session shown');
    await c.after?.();
    // Whatever the page sent on the way has been taken in before the store is read.
    await settle();
    await settle();
    assert.equal(await windowText(), 'Fenêtre J → J+4');
    assert.deepEqual(await storedWindows(id), { exemple: { before: 0, after: 6 }, [id]: { before: 0, after: 4 } });
    assert.equal(await windowText(), 'Fenêtre J → J+4');
    assert.deepEqual(await errorToasts(), []);
  });
}

// Right after an import the page asks for the recent list; a step of the window clicked before
// that list comes back is for the session just imported, the one the back end has open, and is
// neither refused nor sent for the session shown before. The list is kept on its way by the page
// (its message held back) for as long as the clicks take.
test('a window stepped before the recent list follows an import is the imported session’s', async () => {
  await exampleWidened();
  const dir = mkdtempSync(join(tmpdir(), 'tallimo-switch-'));
  try {
    const files = writeSession(dir, 60);
    await dropToRunStep(app, [files.statement, files.invoices]);
    await tapChannel(app, 'lists', () => {
      window.__heldLists = [];
      return (request, send) =>
        request.cmd === 'list_sessions' && window.__heldLists
          ? new Promise((resolve) => window.__heldLists.push(() => resolve(send())))
          : send();
    });
    await press('#impRun');
    // (A list asked for by the stored counts' news is held as well.)
    await app.waitFor(`window.__heldLists.length >= 1 && !document.querySelector('#modalRoot .win')`, undefined, 'the run answered, the recent list asked for');
    // The import takes the settings of the session shown when the dialog opened.
    assert.equal(await windowText(), 'Fenêtre J → J+6');
    await press('#winBtn');
    await press('[data-step="after"][data-d="-1"]');
    await app.waitFor(`${q('#winBtn')}?.textContent === 'Fenêtre J → J+5'`, undefined, 'the step drawn');
    await shot(app, 'import-shown-before-recent-list');
    await app.exec(() => {
      const held = window.__heldLists;
      window.__heldLists = null;
      held.forEach((release) => release());
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const current = `${q('#recent [aria-current="true"]')}?.dataset.sess`;
  await app.waitFor(`${current} && ${current} !== 'exemple'`, undefined, 'the imported session marked in "Récents"');
  const id = await app.exec(`return ${current}`);
  await settle();
  assert.deepEqual(await storedWindows(id), { exemple: { before: 0, after: 6 }, [id]: { before: 0, after: 5 } });
  assert.equal(await windowText(), 'Fenêtre J → J+5');
  assert.deepEqual(await errorToasts(), []);
});

// A folder for the settings page's journeys: the shared folder, chosen once, and a rules file.
let scratch = null;
after(() => scratch && rmSync(scratch, { recursive: true, force: true }));
async function scratchFolder() {
  if (!scratch) {
    scratch = mkdtempSync(join(tmpdir(), 'tallimo-switch-'));
    const shared = join(scratch, 'commun');
    mkdirSync(shared);
    await chooseSharedFolder(shared);
  }
  return scratch;
}

// After "Synchroniser maintenant" the page asks for the views, then for the open session's result
// again; after "Importer" it asks for the views before it installs the result the import
// answered. The page itself clicks the other session in "Récents" right after it asks for the
// views, so that the click always lands there; after the import the views are kept on their way
// until the other session is drawn, as a slow answer would.
const refreshes = [
  {
    name: '"Synchroniser maintenant"',
    async prepare() {
      await scratchFolder();
    },
    button: '#syncNow',
    toast: 'Règles synchronisées.',
  },
  {
    name: '"Importer"',
    async prepare() {
      const file = join(await scratchFolder(), 'regles-export.json');
      await app.invoke('export_rules', { path: file });
      await app.hook('test:dialog', { answers: [file] });
    },
    button: '#impRules',
    holdViews: true,
    toast: 'Règles importées.',
  },
];

for (const c of refreshes) {
  test(`a session clicked in "Récents" while ${c.name} refreshes the open one shows and stores its own result`, async () => {
    const id = await otherSession();
    await showSession('exemple');
    await c.prepare();
    await press('#nav [data-page="settings"]');
    await app.waitFor(`${q(c.button)}`, undefined, `${c.button} drawn`);
    await tapChannel(app, 'views', (other, hold) => (request, send) => {
      if (request.cmd !== 'list_views') return send();
      window.__channel.untap('views');
      if (!hold) {
        const answer = send();
        document.querySelector(other).click();
        return answer;
      }
      document.querySelector(other).click();
      return new Promise((resolve) => {
        const drawn = () => (document.querySelector(`${other}[aria-current="true"]`) ? resolve(send()) : setTimeout(drawn, 10));
        drawn();
      });
    }, `#recent [data-sess="${id}"]`, !!c.holdViews);
    await clearToasts();
    await press(c.button);
    await waitToast(c.toast);
    await app.waitFor(shownOnPage(id), undefined, 'the other session shown');
    await settle();
    await settle();
    await sameAsBackEnd(id, `the session clicked after ${c.name}`);
    await shot(app, `switch-after-${c.button.slice(1)}`);

    // A line of it the back end links to an invoice: its sheet shows that invoice and the line's
    // own checks; "Pas de facture attendue" on it is stored on it, and drawn as stored.
    const view = truth(id);
    const drawn = await rowIds();
    const result = view.rec.results.find((r) => r.status === 'ok' && !r.manual && r.pairs.length === 1 && drawn.includes(r.opId));
    assert.ok(result, 'a drawn line linked to one invoice');
    const op = view.session.operations.find((o) => o.id === result.opId);
    const invoice = view.session.invoices.find((i) => i.id === result.pairs[0].invoiceId);
    await press(`.grid tbody tr[data-id="${op.id}"]`);
    await sheetReady();
    const sheet = await app.exec(() => ({
      title: document.querySelector('#sheet .sh-title').textContent,
      linked: [...document.querySelectorAll('#sheet .cand.linked .chip')].map((chip) => chip.textContent),
      checks: [...document.querySelectorAll('#sheet .checks li div')].map((li) => li.firstChild.textContent),
    }));
    assert.equal(sheet.title, op.clean);
    assert.ok(sheet.linked.includes(invoice.num), `the sheet shows ${invoice.num} linked: ${sheet.linked}`);
    if (result.reasons) assert.deepEqual(sheet.checks, result.reasons.map((r) => r.title));
    await app.exec(() => {
      const rule = document.getElementById('noneChk');
      if (rule) rule.checked = false;
    });
    await press('#noneBtn');
    await waitToast('Marqué « pas de facture attendue ».');
    await sheetReady();
    const stored = truth(id).rec.results.find((r) => r.opId === op.id);
    assert.deepEqual({ status: stored.status, manual: stored.manual }, { status: 'none', manual: true });
    await sameAsBackEnd(id, `a decision on the session clicked after ${c.name}`);
    await press('#shClose');
    assert.deepEqual(await errorToasts(), []);
  });
}

// Answers taken in whatever order they reach the page. The page itself holds back the answer of
// one opening of session B (its reply to the page's message, as a large answer sent in slices comes
// late) until another command has answered; B then shows what the back end holds for it: its rate,
// its unpaid invoices, its rows, and the rules badge the stored rules. `held(id)` names the opening
// held: B clicked in "Récents", or the reload of B that follows "Synchroniser maintenant".
function holdOpening(id) {
  return tapChannel(app, 'opening', (sessionId) => {
    window.__sent = [];
    window.__answered = [];
    window.__held = null;
    return ({ cmd, args }, send) => {
      window.__sent.push(cmd);
      const reply = send();
      if (cmd === 'open_session' && args.id === sessionId && !window.__held) {
        return reply.then((answer) => new Promise((resolve) => { window.__held = () => resolve(answer); }));
      }
      return reply.then((answer) => {
        window.__answered.push(cmd);
        return answer;
      });
    };
  }, id);
}

// Lets the held opening go.
const release = () =>
  app.exec(() => {
    window.__channel.untap('opening');
    window.__held();
  });

// Lets the held opening go once `cmd` has answered and the page has taken its answer in.
async function releaseAfter(cmd) {
  await app.waitFor(`window.__held && window.__answered.includes(${JSON.stringify(cmd)})`, undefined, `${cmd} answered, the opening held`);
  await settle();
  await settle();
  await release();
}

// The sheet of a debit of the session shown that may be marked without invoice (one without
// invoice when there is one), its rule box set as told.
async function sheetOfUnpaidDebit(rule) {
  const id = await app.exec(() => ['bad', 'warn', 'ok'].map((s) => document.querySelector(`.grid tbody tr.${s}[data-id]`)).find(Boolean)?.dataset.id);
  assert.ok(id, 'a debit that may be marked drawn');
  await press(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  await app.exec((kw) => {
    document.getElementById('noneChk').checked = !!kw;
    document.getElementById('noneKw').value = kw ?? '';
  }, rule);
}

// "Synchroniser maintenant" pressed on B, the reload of B that follows held, and the page back on
// B's rows.
async function syncWithReloadHeld(b) {
  await scratchFolder();
  await press('#nav [data-page="settings"]');
  await app.waitFor(q('#syncNow'), undefined, '#syncNow drawn');
  await holdOpening(b);
  await press('#syncNow');
  await app.waitFor(`!!window.__held`, undefined, 'the reload of B sent and answered');
  await press('#nav [data-page="session"]');
  await app.waitFor(q('.grid tbody tr[data-id]'), undefined, 'the rows of B');
}

const orders = [
  {
    name: 'a rule the sheet adds once B is clicked (the opening before the rule)',
    async run(b) {
      await showSession('exemple');
      await sheetOfUnpaidDebit('PRLV SEPA');
      await holdOpening(b);
      // The decision goes, then B's opening, then the rule once the decision has answered.
      await app.exec((sel) => {
        document.getElementById('noneBtn').click();
        document.querySelector(sel).click();
      }, `#recent [data-sess="${b}"]`);
      await releaseAfter('add_rule');
    },
  },
  {
    name: 'a rule the sheet adds before B is clicked (the opening after the rule)',
    async run(b) {
      await showSession('exemple');
      await sheetOfUnpaidDebit('FACTURE CARTE');
      await holdOpening(b);
      await press('#noneBtn');
      await app.waitFor(`window.__sent.includes('add_rule')`, undefined, 'the rule sent');
      await press(`#recent [data-sess="${b}"]`);
      await releaseAfter('add_rule');
    },
  },
  {
    name: 'a decision on B made while its reload after a synchronisation is on its way',
    async run(b) {
      await showSession(b);
      await syncWithReloadHeld(b);
      await sheetOfUnpaidDebit(null);
      await press('#noneBtn');
      await waitToast('Marqué « pas de facture attendue ».');
      await releaseAfter('set_decision');
      await waitToast('Règles synchronisées.');
      await press('#shClose');
    },
  },
  {
    name: 'a re-run of B made while its reload after a synchronisation is on its way',
    async run(b) {
      await showSession(b);
      const before = await windowText();
      await syncWithReloadHeld(b);
      await press('#winBtn');
      await press('[data-step="after"][data-d="1"]');
      await app.waitFor(`${q('#winBtn')}.textContent !== ${JSON.stringify(before)}`, undefined, 'the step drawn');
      await releaseAfter('rerun');
      await waitToast('Règles synchronisées.');
      await app.exec(`document.querySelector('.head h1').click()`);
    },
  },
];

for (const c of orders) {
  test(`answers in any order: ${c.name}`, async () => {
    const b = await otherSession();
    await clearToasts();
    await c.run(b);
    await app.waitFor(shownOnPage(b), undefined, 'B shown');
    await settle();
    await settle();
    await sameAsBackEnd(b, c.name);
    const stored = truth(b);
    assert.equal(await text('#navRules'), String(stored.rules.length), 'the rules badge');
    assert.equal(await windowText(), `Fenêtre J → J+${stored.session.settings.after}`);
    assert.equal(await text(`#recent [data-sess="${b}"] .ratio`), `${stored.rec.counts.justifiedRate} %`);
    assert.deepEqual(await errorToasts(), []);
    await shot(app, `answers-order-${orders.indexOf(c) + 1}`);
  });
}

// A row pressed and another session clicked in the same task: the sheet's candidates, asked for
// the session left, are not asked of the one opened instead ("opération introuvable"). The
// opening's answer is held until the sheet's drawing, the frame after the rows, has come.
test('a row pressed with another session clicked in the same task asks nothing of the wrong session', async () => {
  const b = await otherSession();
  await showSession('exemple');
  await clearToasts();
  await holdOpening(b);
  await app.exec((sel) => {
    document.querySelector('.grid tbody tr.ok[data-id]').click();
    document.querySelector(sel).click();
  }, `#recent [data-sess="${b}"]`);
  await app.waitFor(`!!window.__held`, undefined, 'the opening of B answered');
  for (let i = 0; i < 4; i++) await settle();
  const sent = await app.exec(() => window.__sent);
  await release();
  await app.waitFor(shownOnPage(b), undefined, 'B shown');
  for (let i = 0; i < 4; i++) await settle();
  assert.ok(!sent.slice(sent.indexOf('open_session')).includes('candidates_operation'), sent.join(', '));
  assert.deepEqual(await errorToasts(), []);
  assert.equal(await app.exec(() => document.querySelector('#sheet.open') !== null), false, 'no sheet open on B');
});

// Detail sheet: the side panel for the selected row, drawn and acted on. For a debit it shows the
// checks, the candidate invoices and the decisions; for a credit the operation alone; for an
// unpaid invoice the debits that could pay it (the markup is sheet/markup.js's). Decisions go to
// set_decision, remembered rules to add_rule; the candidates asked for and the decisions made
// name the session the sheet was drawn in (sending.js).
import { dateText } from '../format.js';
import { uiState, operationsById, invoicesById, resultsByOp, since } from '../state.js';
import { reasonsOf, reasonsReady } from '../reasons.js';
import { firstInvoice } from '../filters.js';
import { decisionOf } from '../decide.js';
import { api, openingsDone } from '../api.js';
import { pressedOn, putBackDecision } from '../sending.js';
import { render, toast, guard, mark, busyWhile, afterPaint, paintedWithoutCompositing } from '../cycle.js';
import { installRec, takeRulesAnswer, guardChange } from '../answers.js';
import { ruleAddedText } from './pages-model.js';
import { patchChildren, patchElement } from '../patch.js';
import { renderSessionRows } from './session.js';
import { sheetHead, checksList, section, hint, opHead, invoiceHead, opSheet, invoiceSheet } from './sheet/markup.js';

// ---- drawing ---------------------------------------------------------------------------------

let sheetSeq = 0;
// What the sheet shows: the selection, and the session and result it was drawn from. Candidates
// are asked for again only when one of them changes, so typing in the search box leaves the
// sheet (and a keyword being typed in it) alone.
let shown = null;

const sheetEl = () => document.getElementById('sheet');

function close(el) {
  el.classList.remove('open');
  el.setAttribute('aria-hidden', 'true');
}

function open(el) {
  el.setAttribute('aria-hidden', 'false');
  requestAnimationFrame(() => {
    // The selection may have been cleared, or moved to a row still to be drawn, in between.
    if (shown && showsSelection(shown)) el.classList.add('open');
  });
}

// Whether the sheet drawn as `s` is the one of the row selected in the session shown.
const showsSelection = (s) => {
  const sel = uiState.selected;
  return !!sel && s.kind === sel.kind && s.id === sel.id && s.session === uiState.session;
};

// Asks the back end for a row's candidates, for the session the sheet was drawn in (`state`),
// with `ask(commands)`: only once no other session is being opened, as the back end would refuse
// them for that one; when the page has left the session meanwhile, nothing is asked (null).
async function candidatesOf(state, ask) {
  await openingsDone(state.session.id);
  return uiState.session === state.session ? guard(ask(pressedOn(state.session))) : null;
}

// Whether the candidates awaited by drawing `seq` (of `state`) are still to be shown: no later
// drawing began, and the row is still the one selected. Another row selected meanwhile is drawn
// the frame after the rows: until then the sheet stays busy rather than show this one's, and this
// drawing is forgotten, so that coming back to its row draws it anew.
function stillWanted(state, seq) {
  if (seq !== sheetSeq) return false;
  if (showsSelection(state)) return true;
  if (shown === state) shown = null;
  return false;
}

// A debit's sheet: its checks and the invoices it could pay, asked for; a credit's, the
// operation alone. `again`: the same row after a decision, whose head alone is brought up to date
// while its candidates are asked for again.
function drawOperationSheet(el, op, state, again, seq) {
  const result = resultsByOp.get(op.id);
  const results = uiState.rec?.results;
  if (!result) {
    patchChildren(
      el,
      sheetHead(`Encaissement · ligne ${op.row}`, op.clean, op.label, op.credit, op.date) +
        `<div class="sh-body">${hint("Les crédits ne sont pas rapprochés avec les factures d'achats.")}</div>`,
    );
    return finishDrawing(el, state);
  }
  const head = again && el.querySelector('.sh-head');
  if (head) patchElement(head, opHead(op, result));
  else {
    // The reasons of a session just opened may still be on their way (reasons.js).
    const reasons = reasonsOf(result, results);
    patchChildren(
      el,
      opHead(op, result) +
        `<div class="sh-body">${section('Contrôles', reasons ? checksList(reasons) : hint('Recherche…'))}${section('Factures possibles', hint('Recherche…'))}</div>`,
    );
  }
  el.setAttribute('aria-busy', 'true');
  // Its own result's reasons are enough: the parts that hold other results' may still come.
  Promise.all([candidatesOf(state, (on) => on.candidatesOperation(op.id)), reasonsReady(result, results)]).then(([choices, reasons]) => {
    if (!stillWanted(state, seq)) return;
    state.op = op;
    state.result = result;
    patchChildren(el, opSheet(op, result, Array.isArray(choices) ? choices : [], reasons));
    finishDrawing(el, state);
  });
}

// An unpaid invoice's sheet: the debits that could pay it, asked for.
function drawInvoiceSheet(el, inv, state, again, seq) {
  if (!again) patchChildren(el, invoiceHead(inv) + `<div class="sh-body">${hint('Recherche…')}</div>`);
  el.setAttribute('aria-busy', 'true');
  candidatesOf(state, (on) => on.candidatesInvoice(inv.id)).then((choices) => {
    if (!stillWanted(state, seq)) return;
    state.inv = inv;
    patchChildren(el, invoiceSheet(inv, Array.isArray(choices) ? choices : []));
    finishDrawing(el, state);
  });
}

export function renderSheet() {
  const el = sheetEl();
  if (!el) return;
  bindSheet(el);
  const sel = uiState.selected;
  if (!sel || uiState.page !== 'session' || !uiState.session) {
    sheetSeq++;
    shown = null;
    el.removeAttribute('aria-busy');
    close(el);
    return;
  }
  if (shown && showsSelection(shown) && shown.rec === uiState.rec) {
    // Drawn already: a busy mark the rows' frame put on it meanwhile (another row selected and
    // back) goes.
    if (shown.done) showDrawn(el, shown);
    return;
  }
  // The same row after a decision: the sheet stays as it is while its
  // candidates are asked for again, its head brought up to date at once; a
  // placeholder would flash and the whole panel be painted twice.
  const again = !!shown && showsSelection(shown);
  const seq = ++sheetSeq;
  const state = { kind: sel.kind, id: sel.id, rec: uiState.rec, session: uiState.session, done: false };
  // The same row drawn anew keeps the action whose answer it shows.
  if (again) state.action = shown.action;
  const record = sel.kind === 'op' ? operationsById.get(sel.id) : invoicesById.get(sel.id);
  if (!record) return el.removeAttribute('aria-busy');
  shown = state;
  if (sel.kind === 'op') drawOperationSheet(el, record, state, again, seq);
  else drawInvoiceSheet(el, record, state, again, seq);
}

// Painted without compositing, WebKit paints a frame that changes a row and the sheet as the one
// box around them both, most of the window: a click on a row, or on the sheet's close, repainted
// 1.03 Mpx where the row and the sheet apart are 0.06 and 0.38. There the sheet is drawn in the
// frame after the rows; elsewhere at once.
let sheetPlanned = false;
export function renderSheetAfterRows() {
  if (!paintedWithoutCompositing()) return renderSheet();
  // Meanwhile a sheet left open on another row says it is busy: nothing takes it for this row's.
  const el = sheetEl();
  if (el && shown && uiState.selected && !showsSelection(shown) && el.classList.contains('open')) el.setAttribute('aria-busy', 'true');
  if (sheetPlanned) return;
  sheetPlanned = true;
  afterPaint().then(() => {
    sheetPlanned = false;
    renderSheet();
  });
}

function finishDrawing(el, state) {
  state.done = true;
  showDrawn(el, state);
}

// The sheet shows the selected row's state, drawn whole (`state`): it is open, and busy no longer,
// whichever drawing brought it there. Drawn anew by the answer of an action still being drawn, it
// stays busy until that action ends (act): its candidates may come back before the frame that
// shows it.
function showDrawn(el, state) {
  if (!state.action?.busy) el.removeAttribute('aria-busy');
  if (!el.classList.contains('open')) open(el);
}

// ---- actions ---------------------------------------------------------------------------------

// Sends a decision on the result shown with `send` (the session's setDecision, or putBackDecision).
// Its answer is installed at once, so that the next command names the result it was made on;
// answers whether the back end took it.
async function decide(send, key, decision) {
  const rec = await guard(send(key, decision));
  if (rec) installRec(rec);
  return !!rec;
}

// Adds a rule from the sheet; its answer (the rules, the result) is installed at once.
async function remember(kind, pattern, supplier) {
  const up = await guardChange('add_rule', api.addRule(kind, pattern, supplier, since()));
  if (!up) return false;
  takeRulesAnswer(up);
  toast(ruleAddedText(pattern));
  return true;
}

// Redraws once the actions' answers are installed: rows whose status changed flash. Painted
// without compositing, WebKit paints a frame whose changes lie in many places as the one box
// around them all, in memory mapped afresh for each frame: the answer's row, sheet, figures and
// toast together made that box most of the window, 24-27 ms of painting at 100 000 lines. There
// the answer is drawn in four frames, each painted in a few small pieces: the rows, the sheet,
// the rest, then the toast (see toast). Settles once all is drawn, so that the sheet stays busy
// until then.
async function finish(message) {
  mark('tallimo:decision');
  if (paintedWithoutCompositing()) {
    renderSessionRows();
    await afterPaint();
    renderSheet();
    await afterPaint();
  }
  render();
  if (message) await toast(message);
}

async function linkHere(on, op, invId, takenBy) {
  const inv = invoicesById.get(invId);
  if (!inv) return;
  const holder = takenBy ? operationsById.get(takenBy) : null;
  let unlinked = false;
  let restore = null;
  if (holder) {
    restore = decisionOf(resultsByOp.get(holder.id));
    unlinked = await decide(on.setDecision, holder.key, { type: 'unlink' });
  }
  if (await decide(on.setDecision, op.key, { type: 'link', invoices: [inv.key] })) return finish(`Facture ${inv.num || inv.supplier} liée.`);
  // The link failed after the holder gave up its invoice: give it back.
  if (unlinked) {
    await decide(putBackDecision, holder.key, restore);
    await finish();
  }
}

async function confirmProposal(on, op, result) {
  const inv = firstInvoice(result);
  if (!inv) return;
  const ticked = !!document.getElementById('aliasChk')?.checked;
  const kw = (document.getElementById('aliasKw')?.value || '').trim();
  const learnt = ticked && kw && (await remember('alias', kw, inv.supplier));
  if (await decide(on.setDecision, op.key, { type: 'link', invoices: [inv.key] })) await finish(ticked ? null : 'Rapprochement validé.');
  else if (learnt) await finish();
}

async function confirmGroup(on, op, result) {
  const keys = result.pairs.map((p) => invoicesById.get(p.invoiceId)).filter(Boolean).map((i) => i.key);
  if (await decide(on.setDecision, op.key, { type: 'link', invoices: keys })) await finish('Paiement groupé validé.');
}

async function noInvoiceExpected(on, op, result) {
  const ticked = !!document.getElementById('noneChk')?.checked;
  const kw = (document.getElementById('noneKw')?.value || '').trim();
  if (!ticked || !kw) {
    if (await decide(on.setDecision, op.key, { type: 'none' })) await finish('Marqué « pas de facture attendue ».');
    return;
  }
  // No manual decision may outrank the rule, so it goes first; it is put back if the rule fails.
  const removed = decisionOf(result);
  const cleared = await decide(on.setDecision, op.key, null);
  if (!(await remember('none', kw)) && cleared && removed) await decide(putBackDecision, op.key, removed);
  await finish();
}

async function resetDecision(on, op, result) {
  if (result.manual) {
    if (await decide(on.setDecision, op.key, null)) await finish('Décision annulée.');
  } else if (result.ruleId) {
    toast(`Cette ligne suit la règle « ${result.rulePattern} ». Modifiez-la dans Règles retenues.`, true);
  } else if (await decide(on.setDecision, op.key, { type: 'unlink' })) {
    await finish('Facture déliée.');
  }
}

async function linkToDebit(on, inv, opId) {
  const op = operationsById.get(opId);
  if (!op) return;
  if (!(await decide(on.setDecision, op.key, { type: 'link', invoices: [inv.key] }))) return;
  toast(`Facture liée au débit du ${dateText(op.date)}.`);
  uiState.selected = { kind: 'op', id: op.id };
  uiState.tab = 'ops';
  render();
}

// One action of the sheet at a time: from the click until its answer is drawn the sheet is busy,
// and a second click or key press does nothing. An answer that is drawn shows the same row's sheet
// anew, which keeps the action: busy until both the action has ended and its candidates are back
// (whichever comes last lifts the mark). One that changed nothing leaves it as it was. `run(on)`
// sends with the commands pressed on the session the sheet shows.
function act(run) {
  const action = { busy: false };
  shown.action = action;
  const on = pressedOn(shown.session);
  return busyWhile(action, () => (shown?.action === action && shown.done ? sheetEl() : null), () => run(on));
}

let bound = null;
function bindSheet(el) {
  if (bound === el) return;
  bound = el;
  el.addEventListener('click', (e) => {
    const hit = (sel) => e.target.closest(sel);
    const s = shown;
    let b;
    if (hit('#shClose')) {
      uiState.selected = null;
      render();
    } else if (!s || !s.done || s.action?.busy || !showsSelection(s)) {
      // actions of a sheet still being drawn wait for its candidates, a second action for the
      // first one's answer, and a sheet the selection left (drawn anew the frame after the rows)
      // takes none
    } else if ((b = hit('[data-linkop]'))) {
      if (s.inv) act((on) => linkToDebit(on, s.inv, b.dataset.linkop));
    } else if (!s.op) {
      // the remaining actions are those of a debit
    } else if ((b = hit('[data-link]'))) {
      act((on) => linkHere(on, s.op, b.dataset.link, b.dataset.taken));
    } else if (hit('#confirmBtn')) {
      act((on) => confirmProposal(on, s.op, s.result));
    } else if (hit('#confirmGroup')) {
      act((on) => confirmGroup(on, s.op, s.result));
    } else if (hit('#noneBtn')) {
      act((on) => noInvoiceExpected(on, s.op, s.result));
    } else if (hit('#resetBtn')) {
      act((on) => resetDecision(on, s.op, s.result));
    }
  });
}

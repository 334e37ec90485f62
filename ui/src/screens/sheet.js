// Detail sheet: the side panel for the selected row. For a debit it shows the checks, the
// candidate invoices and the decisions; for a credit the operation alone; for an unpaid invoice
// the debits that could pay it. Decisions go to set_decision, remembered rules to add_rule.
import { esc, icon, money, dateText, dayMonth, weekday, dayOffset, kindLabels } from '../format.js';
import { uiState, operationsById, invoicesById, resultsByOp, since, currentSettings } from '../state.js';
import { reasonsOf, reasonsReady } from '../reasons.js';
import { statusChip, statusLook } from '../status.js';
import { firstInvoice } from '../filters.js';
import { proposeKeyword, expectsNoInvoice, scorePercent, decisionOf } from '../decide.js';
import { api } from '../api.js';
import { render, toast, guard, mark, installRec, busyWhile } from '../cycle.js';
import { patchChildren, patchElement } from '../patch.js';

const checkLook = { ok: ['t-ok', 'check'], warn: ['t-warn', 'alert'], bad: ['t-bad', 'x'], none: ['t-none', 'info'] };

export function sheetHead(eyebrow, title, raw, amount, date, extra = '') {
  return (
    `<div class="sh-head"><div class="sh-top"><span class="eyebrow">${esc(eyebrow)}</span>` +
    `<button type="button" id="shClose" class="icon-btn" aria-label="Fermer le détail">${icon('close')}</button></div>` +
    `<div class="sh-title">${esc(title)}</div>` +
    (raw && raw !== title ? `<div class="sh-raw">${esc(raw)}</div>` : '') +
    `<div class="sh-amount num">${esc(money(amount))}</div>` +
    `<div class="sh-meta"><span>${esc(weekday(date))} ${esc(dateText(date))}</span>${extra}</div></div>`
  );
}

export function checksList(reasons) {
  const items = (reasons || [])
    .map((r) => {
      const [cls, ic] = checkLook[r.kind] || checkLook.none;
      return `<li><span class="ci ${cls}">${icon(ic)}</span><div>${esc(r.title)}<small>${esc(r.detail)}</small></div></li>`;
    })
    .join('');
  return `<ul class="checks">${items}</ul>`;
}

export function scoreBar(score) {
  const p = scorePercent(score);
  return `<span class="match"><span class="bar"><i style="width:${p}%"></i></span>${p} %</span>`;
}

const section = (title, body, cls = 'sec') => `<section class="${cls}">${title ? `<h3 class="eyebrow">${title}</h3>` : ''}${body}</section>`;
const hint = (text) => `<p class="hint">${text}</p>`;

function opHead(op, result) {
  return sheetHead(`${kindLabels[op.kind] || op.kind} · ligne ${op.row}`, op.clean, op.label, op.debit, op.date, statusChip(result));
}

function invoiceHead(inv) {
  return sheetHead(`Facture ${inv.num || 'sans n°'}`, inv.supplier, '', inv.amount, inv.date, `<span class="status t-bad">${icon('x')}Sans paiement</span>`);
}

function candidateCard(choice) {
  const p = choice.pair;
  const inv = invoicesById.get(p.invoiceId);
  if (!inv) return '';
  const holder = choice.takenBy ? operationsById.get(choice.takenBy) : null;
  const sim = Math.round(p.similarity * 100);
  const chips =
    `<span class="chip">${esc(inv.num || 'sans n°')}</span>` +
    `<span class="chip">${esc(dateText(inv.date))}</span>` +
    (p.amountOk ? `<span class="chip ok">Montant exact</span>` : `<span class="chip bad">Écart ${esc(money(p.diff))}</span>`) +
    `<span class="chip ${p.inWindow ? 'ok' : 'warn'}">${esc(dayOffset(p.delta))}</span>` +
    `<span class="chip ${p.similarity >= 0.6 ? 'ok' : 'warn'}">Nom ${sim} %</span>`;
  const action = choice.linkedHere
    ? `<span class="chip ok">${icon('link')}Liée</span>`
    : `<button type="button" class="btn btn-ghost btn-sm" data-link="${esc(inv.id)}" data-taken="${esc(choice.takenBy || '')}">${icon('link')}` +
      (holder ? `Lier ici (retirer du ${esc(dayMonth(holder.date))})` : 'Lier') +
      `</button>`;
  return (
    `<div class="cand${choice.linkedHere ? ' linked' : ''}">` +
    `<div class="cand-top"><b title="${esc(inv.supplier)}">${esc(inv.supplier)}</b><span>${esc(money(inv.amount))}</span></div>` +
    `<div class="chips">${chips}</div>` +
    `<div class="cand-bot">${scoreBar(p.score)}${action}</div></div>`
  );
}

/** `reasons`: the result's reasons (reasonsOf), null when they could not be had. */
export function opSheet(op, result, choices, reasons = result.reasons) {
  const keyword = proposeKeyword(op);
  const first = result.pairs[0];
  const inv = firstInvoice(result);
  const aliasOffer = first && first.similarity < 0.6 && !result.manual && !result.group && inv;
  const cards = choices.length ? choices.map(candidateCard).join('') : hint('Aucune facture proche par le montant ou par le fournisseur.');
  let body = section('Contrôles', checksList(reasons));
  if (aliasOffer) {
    body += section(
      '',
      `<label class="opt"><input type="checkbox" id="aliasChk" checked><span>Retenir : les libellés contenant ` +
        `<input type="text" id="aliasKw" value="${esc(keyword)}" aria-label="Mot du libellé"> correspondent à <b>${esc(inv.supplier)}</b>.</span></label>` +
        `<div class="row"><button type="button" id="confirmBtn" class="btn btn-ok">${icon('check')}Valider ce rapprochement</button></div>`,
      'sec decide',
    );
  }
  if (result.group && !result.manual) {
    body += section('', `<div class="row"><button type="button" id="confirmGroup" class="btn btn-ok">${icon('check')}Valider le paiement groupé</button></div>`, 'sec decide');
  }
  body += section('Factures possibles', cards);
  const isNone = result.status === 'none';
  let decide = '';
  if (!isNone) {
    decide +=
      `<label class="opt"><input type="checkbox" id="noneChk"${expectsNoInvoice(op) ? ' checked' : ''}>` +
      `<span>Toujours pour les libellés contenant <input type="text" id="noneKw" value="${esc(keyword)}" aria-label="Mot du libellé"></span></label>`;
  }
  let row = '';
  if (!isNone) row += `<button type="button" id="noneBtn" class="btn btn-ghost">${icon('minus')}Pas de facture attendue</button>`;
  if (result.pairs.length || isNone || result.manual) {
    const label = result.manual ? 'Annuler ma décision' : result.pairs.length ? 'Délier la facture' : 'Rétablir le contrôle';
    row += `<button type="button" id="resetBtn" class="btn btn-quiet">${label}</button>`;
  }
  body += section('Décision', decide + `<div class="row">${row}</div>`, 'sec decide');
  return opHead(op, result) + `<div class="sh-body">${body}</div>`;
}

export function invoiceSheet(inv, choices) {
  const { before, after } = currentSettings();
  const check = {
    kind: 'bad',
    title: 'Aucun débit rapproché',
    detail: `Pas de débit libre de ${money(inv.amount)} de ${dayOffset(-before)} à ${dayOffset(after)} après le ${dateText(inv.date)}.`,
  };
  const cards = choices
    .map((c) => {
      const op = operationsById.get(c.opId);
      if (!op) return '';
      const p = c.pair;
      const r = resultsByOp.get(op.id);
      const look = r && statusLook[r.status];
      return (
        `<div class="cand"><div class="cand-top"><b title="${esc(op.label)}">${esc(op.clean)}</b><span>${esc(money(op.debit))}</span></div>` +
        `<div class="chips"><span class="chip">${esc(dateText(op.date))}</span>` +
        (p.amountOk ? `<span class="chip ok">Montant exact</span>` : `<span class="chip bad">Écart ${esc(money(p.diff))}</span>`) +
        `<span class="chip ${p.inWindow ? 'ok' : 'warn'}">${esc(dayOffset(p.delta))}</span>` +
        (look ? `<span class="chip">${esc(look.label)}</span>` : '') +
        `</div><div class="cand-bot">${scoreBar(p.score)}` +
        `<button type="button" class="btn btn-ghost btn-sm" data-linkop="${esc(op.id)}">${icon('link')}Lier à ce débit</button></div></div>`
      );
    })
    .join('');
  const list = choices.length ? cards : hint("Aucun débit proche. La facture n'est peut-être pas encore payée, ou elle l'a été depuis un autre compte.");
  return invoiceHead(inv) + `<div class="sh-body">${section('Contrôles', checksList([check]))}${section('Débits possibles', list)}</div>`;
}

/** A hidden sample of the sheet's kinds of text, laid out with the session page's sample while
 * the back end opens a session (session/markup.js says why). Without it the first sheet of a run
 * found its fonts itself: some 2 600 queries to the system's font library for its dozen
 * new sizes and weights, and 25-70 ms more than the next sheets on a slow machine, the first after
 * a large import included. */
export function sheetSample() {
  const A = 'aÉé’…·—%«»';
  const N = `${money(-1234.56)} ${dayMonth('2025-03-12')}`;
  const chips = ['', ' ok', ' bad', ' warn'].map((c) => `<span class="chip${c}">${A} ${N}</span>`).join('');
  const buttons = ['btn-ok', 'btn-ghost', 'btn-quiet', 'btn-ghost btn-sm'].map((c) => `<span class="btn ${c}">${A}</span>`).join('');
  return (
    `<div class="session-sample" aria-hidden="true"><div class="sheet">` +
    sheetHead(A, A, `${A} ${N}`, -1234.56, '2025-03-12', `<span class="status t-warn">${A}<small>${A}</small></span>`) +
    `<div class="sh-body">${section(A, checksList(Object.keys(checkLook).map((kind) => ({ kind, title: `${A} ${N}`, detail: `${A} ${N}` }))))}` +
    `<div class="cand linked"><div class="cand-top"><b>${A}</b><span>${N}</span></div><div class="chips">${chips}</div>` +
    `<div class="cand-bot">${scoreBar(0.5)}</div></div>` +
    section('', `<label class="opt"><span>${A} <input type="text" tabindex="-1" value="${A}"> <b>${A}</b></span></label><div class="row">${buttons}</div>`, 'sec decide') +
    `${hint(A)}</div></div>` +
    `<div class="toast"><span>${A} ${N}</span></div></div>`
  );
}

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
    // The selection may have been cleared in between.
    if (shown && uiState.selected) el.classList.add('open');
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
  if (shown && shown.kind === sel.kind && shown.id === sel.id && shown.rec === uiState.rec && shown.session === uiState.session) {
    if (shown.done && !el.classList.contains('open')) open(el);
    return;
  }
  // The same row after a decision: the sheet stays as it is while its
  // candidates are asked for again, its head brought up to date at once; a
  // placeholder would flash and the whole panel be painted twice.
  const again = shown && shown.kind === sel.kind && shown.id === sel.id && shown.session === uiState.session;
  const seq = ++sheetSeq;
  const state = { kind: sel.kind, id: sel.id, rec: uiState.rec, session: uiState.session, done: false };
  if (sel.kind === 'op') {
    const op = operationsById.get(sel.id);
    if (!op) return el.removeAttribute('aria-busy');
    shown = state;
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
    Promise.all([guard(api.candidatesOperation(op.id)), reasonsReady(result, results)]).then(([choices, reasons]) => {
      if (seq !== sheetSeq) return;
      state.op = op;
      state.result = result;
      patchChildren(el, opSheet(op, result, Array.isArray(choices) ? choices : [], reasons));
      finishDrawing(el, state);
    });
  } else {
    const inv = invoicesById.get(sel.id);
    if (!inv) return el.removeAttribute('aria-busy');
    shown = state;
    if (!again) patchChildren(el, invoiceHead(inv) + `<div class="sh-body">${hint('Recherche…')}</div>`);
    el.setAttribute('aria-busy', 'true');
    guard(api.candidatesInvoice(inv.id)).then((choices) => {
      if (seq !== sheetSeq) return;
      state.inv = inv;
      patchChildren(el, invoiceSheet(inv, Array.isArray(choices) ? choices : []));
      finishDrawing(el, state);
    });
  }
}

function finishDrawing(el, state) {
  state.done = true;
  el.removeAttribute('aria-busy');
  open(el);
}

// ---- actions ---------------------------------------------------------------------------------

// Sends a decision on the result shown. Its answer is installed at once, so that the next
// command names the result it was made on; answers whether the back end took it.
async function decide(key, decision) {
  const rec = await guard(api.setDecision(key, decision, since()));
  if (rec) installRec(rec);
  return !!rec;
}

// Adds a rule from the sheet; its answer (the rules, the result) is installed at once.
async function remember(kind, pattern, supplier) {
  const up = await guard(api.addRule(kind, pattern, supplier, since()));
  if (!up) return false;
  uiState.rules = up.rules;
  if (up.rec) installRec(up.rec);
  toast(`Règle retenue : « ${pattern.toUpperCase()} ».`);
  return true;
}

// Redraws once the actions' answers are installed: rows whose status changed flash.
function finish(message) {
  mark('tallimo:decision');
  if (message) toast(message);
  render();
}

async function linkHere(op, invId, takenBy) {
  const inv = invoicesById.get(invId);
  if (!inv) return;
  const holder = takenBy ? operationsById.get(takenBy) : null;
  let unlinked = false;
  let restore = null;
  if (holder) {
    restore = decisionOf(resultsByOp.get(holder.id));
    unlinked = await decide(holder.key, { type: 'unlink' });
  }
  if (await decide(op.key, { type: 'link', invoices: [inv.key] })) return finish(`Facture ${inv.num || inv.supplier} liée.`);
  // The link failed after the holder gave up its invoice: give it back.
  if (unlinked) {
    await decide(holder.key, restore);
    finish();
  }
}

async function confirmProposal(op, result) {
  const inv = firstInvoice(result);
  if (!inv) return;
  const ticked = !!document.getElementById('aliasChk')?.checked;
  const kw = (document.getElementById('aliasKw')?.value || '').trim();
  const learnt = ticked && kw && (await remember('alias', kw, inv.supplier));
  if (await decide(op.key, { type: 'link', invoices: [inv.key] })) finish(ticked ? null : 'Rapprochement validé.');
  else if (learnt) finish();
}

async function confirmGroup(op, result) {
  const keys = result.pairs.map((p) => invoicesById.get(p.invoiceId)).filter(Boolean).map((i) => i.key);
  if (await decide(op.key, { type: 'link', invoices: keys })) finish('Paiement groupé validé.');
}

async function noInvoiceExpected(op, result) {
  const ticked = !!document.getElementById('noneChk')?.checked;
  const kw = (document.getElementById('noneKw')?.value || '').trim();
  if (!ticked || !kw) {
    if (await decide(op.key, { type: 'none' })) finish('Marqué « pas de facture attendue ».');
    return;
  }
  // No manual decision may outrank the rule, so it goes first; it is put back if the rule fails.
  const removed = decisionOf(result);
  const cleared = await decide(op.key, null);
  if (!(await remember('none', kw)) && cleared && removed) await decide(op.key, removed);
  finish();
}

async function resetDecision(op, result) {
  if (result.manual) {
    if (await decide(op.key, null)) finish('Décision annulée.');
  } else if (result.ruleId) {
    toast(`Cette ligne suit la règle « ${result.rulePattern} ». Modifiez-la dans Règles retenues.`, true);
  } else if (await decide(op.key, { type: 'unlink' })) {
    finish('Facture déliée.');
  }
}

async function linkToDebit(inv, opId) {
  const op = operationsById.get(opId);
  if (!op) return;
  if (!(await decide(op.key, { type: 'link', invoices: [inv.key] }))) return;
  toast(`Facture liée au débit du ${dateText(op.date)}.`);
  uiState.selected = { kind: 'op', id: op.id };
  uiState.tab = 'ops';
  render();
}

// One action of the sheet at a time: from the click until its answer is drawn the sheet is busy,
// and a second click or key press does nothing. An answer that is drawn shows the sheet anew
// (busy again until its candidates are back, which the drawing marks itself); one that changed
// nothing leaves it as it was.
function act(run) {
  const s = shown;
  return busyWhile(s, () => (shown === s ? sheetEl() : null), run);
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
    } else if (!s || !s.done || s.busy) {
      // actions of a sheet still being drawn wait for its candidates, and a second action for
      // the first one's answer
    } else if ((b = hit('[data-linkop]'))) {
      if (s.inv) act(() => linkToDebit(s.inv, b.dataset.linkop));
    } else if (!s.op) {
      // the remaining actions are those of a debit
    } else if ((b = hit('[data-link]'))) {
      act(() => linkHere(s.op, b.dataset.link, b.dataset.taken));
    } else if (hit('#confirmBtn')) {
      act(() => confirmProposal(s.op, s.result));
    } else if (hit('#confirmGroup')) {
      act(() => confirmGroup(s.op, s.result));
    } else if (hit('#noneBtn')) {
      act(() => noInvoiceExpected(s.op, s.result));
    } else if (hit('#resetBtn')) {
      act(() => resetDecision(s.op, s.result));
    }
  });
}

// Detail sheet: the side panel for the selected row. For a debit it shows the checks, the
// candidate invoices and the decisions; for a credit the operation alone; for an unpaid invoice
// the debits that could pay it. Decisions go to set_decision, remembered rules to add_rule.
import { esc, icon, money, dateText, dayMonth, weekday, dayOffset, kindLabels } from '../format.js';
import { uiState, operationsById, invoicesById, resultsByOp, setRec, currentSettings } from '../state.js';
import { statusChip, statusLook, firstInvoice } from '../filters.js';
import { proposeKeyword, expectsNoInvoice, scorePercent, decisionOf } from '../decide.js';
import { api } from '../api.js';
import { render, toast, guard, mark } from '../cycle.js';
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

export function opSheet(op, result, choices) {
  const keyword = proposeKeyword(op);
  const first = result.pairs[0];
  const inv = firstInvoice(result);
  const aliasOffer = first && first.similarity < 0.6 && !result.manual && !result.group && inv;
  const cards = choices.length ? choices.map(candidateCard).join('') : hint('Aucune facture proche par le montant ou par le fournisseur.');
  let body = section('Contrôles', checksList(result.reasons));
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
    else patchChildren(el, opHead(op, result) + `<div class="sh-body">${section('Contrôles', checksList(result.reasons))}${section('Factures possibles', hint('Recherche…'))}</div>`);
    el.setAttribute('aria-busy', 'true');
    guard(api.candidatesOperation(op.id)).then((choices) => {
      if (seq !== sheetSeq) return;
      state.op = op;
      state.result = result;
      patchChildren(el, opSheet(op, result, Array.isArray(choices) ? choices : []));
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

// Installs an answered result (rows whose status changed flash) and redraws.
function finish(rec, message) {
  if (!rec) return;
  mark('tallimo:decision');
  setRec(rec);
  if (message) toast(message);
  render();
}

async function linkHere(op, invId, takenBy) {
  const inv = invoicesById.get(invId);
  if (!inv) return;
  const holder = takenBy ? operationsById.get(takenBy) : null;
  let unlinked;
  let restore = null;
  if (holder) {
    restore = decisionOf(resultsByOp.get(holder.id));
    unlinked = await guard(api.setDecision(holder.key, { type: 'unlink' }));
  }
  const rec = await guard(api.setDecision(op.key, { type: 'link', invoices: [inv.key] }));
  if (rec) return finish(rec, `Facture ${inv.num || inv.supplier} liée.`);
  // The link failed after the holder gave up its invoice: give it back.
  if (unlinked) {
    const back = await guard(api.setDecision(holder.key, restore));
    finish(back || unlinked);
  }
}

async function confirmProposal(op, result) {
  const inv = firstInvoice(result);
  if (!inv) return;
  const ticked = !!document.getElementById('aliasChk')?.checked;
  const kw = (document.getElementById('aliasKw')?.value || '').trim();
  if (ticked && kw) {
    const up = await guard(api.addRule('alias', kw, inv.supplier));
    if (up) {
      uiState.rules = up.rules;
      toast(`Règle retenue : « ${kw.toUpperCase()} ».`);
    }
  }
  const rec = await guard(api.setDecision(op.key, { type: 'link', invoices: [inv.key] }));
  finish(rec, ticked ? null : 'Rapprochement validé.');
}

async function confirmGroup(op, result) {
  const keys = result.pairs.map((p) => invoicesById.get(p.invoiceId)).filter(Boolean).map((i) => i.key);
  finish(await guard(api.setDecision(op.key, { type: 'link', invoices: keys })), 'Paiement groupé validé.');
}

async function noInvoiceExpected(op, result) {
  const ticked = !!document.getElementById('noneChk')?.checked;
  const kw = (document.getElementById('noneKw')?.value || '').trim();
  if (!ticked || !kw) {
    finish(await guard(api.setDecision(op.key, { type: 'none' })), 'Marqué « pas de facture attendue ».');
    return;
  }
  // No manual decision may outrank the rule, so it goes first; it is put back if the rule fails.
  const removed = decisionOf(result);
  const cleared = await guard(api.setDecision(op.key, null));
  const up = await guard(api.addRule('none', kw));
  if (!up) {
    if (cleared && removed) {
      const back = await guard(api.setDecision(op.key, removed));
      finish(back || cleared);
    } else {
      finish(cleared);
    }
    return;
  }
  uiState.rules = up.rules;
  toast(`Règle retenue : « ${kw.toUpperCase()} ».`);
  if (up.rec) {
    setRec(up.rec);
    render();
  }
}

async function resetDecision(op, result) {
  if (result.manual) {
    finish(await guard(api.setDecision(op.key, null)), 'Décision annulée.');
  } else if (result.ruleId) {
    toast(`Cette ligne suit la règle « ${result.rulePattern} ». Modifiez-la dans Règles retenues.`, true);
  } else {
    finish(await guard(api.setDecision(op.key, { type: 'unlink' })), 'Facture déliée.');
  }
}

async function linkToDebit(inv, opId) {
  const op = operationsById.get(opId);
  if (!op) return;
  const rec = await guard(api.setDecision(op.key, { type: 'link', invoices: [inv.key] }));
  if (!rec) return;
  setRec(rec);
  toast(`Facture liée au débit du ${dateText(op.date)}.`);
  uiState.selected = { kind: 'op', id: op.id };
  uiState.tab = 'ops';
  render();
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
    } else if (!s || !s.done) {
      // actions of a sheet still being drawn wait for its candidates
    } else if ((b = hit('[data-linkop]'))) {
      if (s.inv) linkToDebit(s.inv, b.dataset.linkop);
    } else if (!s.op) {
      // the remaining actions are those of a debit
    } else if ((b = hit('[data-link]'))) {
      linkHere(s.op, b.dataset.link, b.dataset.taken);
    } else if (hit('#confirmBtn')) {
      confirmProposal(s.op, s.result);
    } else if (hit('#confirmGroup')) {
      confirmGroup(s.op, s.result);
    } else if (hit('#noneBtn')) {
      noInvoiceExpected(s.op, s.result);
    } else if (hit('#resetBtn')) {
      resetDecision(s.op, s.result);
    }
  });
}

// The detail sheet's markup: its head, checks, candidate cards and decision section for a debit,
// the possible debits for an unpaid invoice, and the hidden sample of its kinds of text. Pure: it
// builds markup text from the records and the id maps, never touches the DOM.
import { esc, icon, money, dateText, dayMonth, weekday, dayOffset, kindLabels } from '../../format.js';
import { operationsById, invoicesById, resultsByOp, currentSettings } from '../../state.js';
import { statusChip, statusLook } from '../../status.js';
import { firstInvoice } from '../../filters.js';
import { proposeKeyword, expectsNoInvoice, scorePercent } from '../../decide.js';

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

export const section = (title, body, cls = 'sec') => `<section class="${cls}">${title ? `<h3 class="eyebrow">${title}</h3>` : ''}${body}</section>`;
export const hint = (text) => `<p class="hint">${text}</p>`;

export function opHead(op, result) {
  return sheetHead(`${kindLabels[op.kind] || op.kind} · ligne ${op.row}`, op.clean, op.label, op.debit, op.date, statusChip(result));
}

export function invoiceHead(inv) {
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
 * the back end opens a session (the session page's markup says why). Without it the first sheet of a run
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

// The rules page "Règles retenues": the rules the matching remembers, their
// deletion, the forgetting of every manual decision and the new-rule form.
import { api } from '../api.js';
import { esc, icon } from '../format.js';
import { uiState, since } from '../state.js';
import { render, renderNav, toast, guard, busyWhile, togglePop, showPop } from '../cycle.js';
import { applyRulesAnswer, installRec, guardChange } from '../answers.js';
import { forShownSession, pressedOn } from '../sending.js';
import { forgottenText, hasSharedFolder, retainedDay, ruleFormError, ruleAddedText } from './pages-model.js';

// The new-rule form, busy from its submission until the answer is drawn: a second click or Enter
// meanwhile would store the rule twice, and share both copies. The list likewise from a click on
// "Supprimer": a second click would delete it twice.
const ruleForm = { busy: false };
const ruleList = { busy: false };

export function rulesPage() {
  const shared = hasSharedFolder(uiState.info) ? ' et sont partagées avec les autres postes par le dossier commun' : '';
  const list = uiState.rules.length
    ? uiState.rules.map(ruleRow).join('')
    : `<div class="empty"><div class="ill">${icon('rules')}</div><h3>Aucune règle</h3>`
      + "<p>Créez-en une depuis le détail d'une opération ou avec le formulaire.</p></div>";
  return '<header class="head"><div class="head-txt"><div class="eyebrow">Mémoire de l\'outil</div>'
    + `<h1 class="display">Règles retenues</h1><p>Elles s'appliquent à chaque nouveau relevé${shared}.</p></div>`
    + `<div class="head-actions"><span class="anchor"><button type="button" id="clearManual" class="btn btn-ghost">Oublier les décisions manuelles</button>${forgetPopover()}</span></div></header>`
    + `<div class="rules-page"><section id="ruleList" class="panel"${ruleList.busy ? ' aria-busy="true"' : ''}>${list}</section>`
    + `<form id="ruleForm" class="panel form"${ruleForm.busy ? ' aria-busy="true"' : ''}><h2 class="display">Nouvelle règle</h2>`
    + '<label class="field">Type<select id="rKind"><option value="none">Pas de facture attendue</option>'
    + '<option value="alias">Libellé = fournisseur</option></select></label>'
    + '<label class="field">Le libellé contient<input id="rPat" type="text" placeholder="ex. URSSAF" required></label>'
    + '<label id="rSupL" class="field" hidden>Fournisseur<input id="rSup" type="text" placeholder="ex. Meta Platforms"></label>'
    + `<button type="submit" class="btn btn-primary">${icon('plus')}Ajouter la règle</button></form></div>`;
}

// Forgetting cannot be undone and reaches every session, so it is asked first, in a popover that
// Escape or a click outside closes like any other.
function forgetPopover() {
  if (uiState.pop?.type !== 'forget') return '';
  return '<div id="forgetPop" class="pop wide right confirm" role="alertdialog" aria-labelledby="forgetQ">'
    + '<p id="forgetQ">Oublier toutes les décisions manuelles, dans tous les rapprochements ?</p>'
    + '<div class="row"><button type="button" id="forgetNo" class="btn btn-ghost btn-sm">Annuler</button>'
    + '<button type="button" id="forgetYes" class="btn btn-primary btn-sm">Oublier</button></div></div>';
}

function ruleRow(rule) {
  const alias = rule.kind === 'alias';
  const what = alias ? 'Correspond à ' + esc(rule.supplier) : 'Pas de facture attendue';
  const day = retainedDay(rule);
  return `<div class="rule"><span class="r-ic ${alias ? 't-ok' : 't-none'}">${icon(alias ? 'link' : 'minus')}</span>`
    + `<div class="r-txt"><b>Libellé contenant « ${esc(rule.pattern)} »</b>`
    + `<small>${what}${day === null ? '' : ` · retenue le ${esc(day)}`}</small></div>`
    + `<button type="button" class="btn btn-quiet btn-sm" data-del="${esc(rule.id)}">Supprimer</button></div>`;
}

export function bindRulesPage() {
  const work = document.getElementById('work');
  work.querySelectorAll('[data-del]').forEach(b => {
    b.onclick = () => busyWhile(ruleList, () => document.getElementById('ruleList'), async () => {
      const { answer } = await forShownSession(
        () => api.deleteRule(b.dataset.del, since()),
        (call) => guardChange('delete_rule', call),
      );
      await applyRulesAnswer(answer, 'Règle supprimée.');
    });
  });
  work.querySelector('#clearManual').onclick = () => togglePop('forget');
  const no = work.querySelector('#forgetNo');
  if (no) {
    no.onclick = () => showPop(null);
    work.querySelector('#forgetYes').onclick = () => {
      showPop(null);
      clearManual();
    };
    no.focus();
  }
  const kind = work.querySelector('#rKind');
  kind.onchange = () => { work.querySelector('#rSupL').hidden = kind.value !== 'alias'; };
  work.querySelector('#ruleForm').onsubmit = event => {
    event.preventDefault();
    busyWhile(ruleForm, () => document.getElementById('ruleForm'), async () => {
      const pattern = work.querySelector('#rPat').value.trim();
      const supplier = work.querySelector('#rSup').value.trim();
      const refusal = ruleFormError(kind.value, pattern, supplier);
      if (refusal) {
        toast(refusal, true);
        return;
      }
      const { answer } = await forShownSession(
        () => api.addRule(kind.value, pattern, supplier, since()),
        (call) => guardChange('add_rule', call),
      );
      await applyRulesAnswer(answer, ruleAddedText(pattern));
    });
  };
}

// Forgets the manual decisions of every session; the open one is matched
// again with its own settings. The rules page shows no result (its form may
// hold a rule being typed): the recent list shows the new rate, and the
// session page, when the user went back to it meanwhile, the new result.
async function clearManual() {
  const n = await guard(api.clearDecisions());
  if (n === undefined) return;
  toast(forgottenText(n));
  // When another session is being opened meanwhile, the one matched again is that one, once
  // shown: settings of the one left would reach the back end after the other is open (the one
  // left is counted again by the back end). Its result is taken by the answers' rules.
  const { answer: rec } = await forShownSession((shown) => shown && pressedOn(shown).rerun(shown.settings));
  if (!rec) return;
  installRec(rec);
  if (uiState.page === 'session') render();
  else renderNav();
}

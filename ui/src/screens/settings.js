// The settings page "Réglages": version, shared rules folder, rules file,
// updates, data folder.
import { api } from '../api.js';
import { dialog, updater, processes } from '../bridge.js';
import { esc, icon } from '../format.js';
import { uiState } from '../state.js';
import { render, toast, guard, errorText, busyWhile } from '../cycle.js';
import { applyRulesAnswer, reloadShown, guardChange } from '../answers.js';
import { forShownSession } from '../sending.js';
import {
  syncSummary, hasSharedFolder, RULES_FILTERS, RULES_EXPORT_NAME,
} from './pages-model.js';

// The rules file's section, busy from a click on "Exporter" or "Importer" until the answer is
// shown: a second click meanwhile would open a second chooser and write or read the file twice.
const rulesFile = { busy: false };

export function settingsPage() {
  const info = uiState.info || {};
  const shared = hasSharedFolder(info);
  const section = (title, body, cls = '', attrs = '') => `<section class="panel form${cls}"${attrs}><h2 class="display">${title}</h2>${body}</section>`;
  return '<header class="head"><div class="head-txt">'
    + `<div class="eyebrow">Tallimo${info.version ? ' · version ' + esc(info.version) : ''}</div>`
    + '<h1 class="display">Réglages</h1></div></header><div class="rules-page settings">'
    + section('Dossier partagé',
      '<p>Règles, vues et profils d\'import sont partagés avec les autres postes par un fichier <b class="file">regles-zor.json</b> '
      + 'dans ce dossier réseau. Sans réseau, l\'app continue avec sa copie locale.</p>'
      + `<div class="meta-chip">${shared ? `<b title="${esc(info.sharedFolder)}">${esc(info.sharedFolder)}</b>` : '<b>Aucun dossier choisi</b>'}</div>`
      + `<div class="row"><button type="button" id="pickShared" class="btn btn-primary">${icon('upload')}Choisir le dossier</button>`
      + (shared
        ? `<button type="button" id="syncNow" class="btn btn-ghost">${icon('swap')}Synchroniser maintenant</button>`
          + '<button type="button" id="unshare" class="btn btn-quiet">Ne plus partager</button>'
        : '')
      + '</div><p id="syncState" class="status-line"></p>', ' shared')
    + section('Règles et vues',
      '<p>Pour un poste hors réseau : exportez les règles, vues et profils dans un fichier, puis importez-le sur l\'autre poste.</p>'
      + `<div class="row"><button type="button" id="expRules" class="btn btn-ghost">${icon('download')}Exporter</button>`
      + `<button type="button" id="impRules" class="btn btn-ghost">${icon('upload')}Importer</button></div>`,
      '', ` id="rulesFile"${rulesFile.busy ? ' aria-busy="true"' : ''}`)
    + section('Mises à jour',
      '<p>L\'app vérifie et installe les nouvelles versions publiées par Zor.</p>'
      + `<div class="row"><button type="button" id="checkUpd" class="btn btn-ghost">${icon('swap')}Vérifier les mises à jour</button></div>`
      + '<p id="updState" class="status-line"></p>')
    + section('Données',
      '<p>Historique, règles et décisions sont gardés sur ce poste, avec une sauvegarde automatique à chaque fermeture (7 dernières).</p>'
      + `<div class="meta-chip">${info.dataDir ? `<b title="${esc(info.dataDir)}">${esc(info.dataDir)}</b>` : '<b>Dossier inconnu</b>'}</div>`)
    + '</div>';
}

// Writes a status line of the page as drawn now; after a redraw or on
// another page there is nothing to write into.
function statusLine(id, text) {
  const line = document.getElementById(id);
  if (line) line.textContent = text;
}

// After a shared-folder change: the application information and views
// again, and the open session's result and rules, which the folder may
// have changed. Each failure shows its toast and keeps the former values.
export async function reloadShared() {
  const info = await guard(api.appInfo());
  if (info) uiState.info = info;
  const views = await guard(api.listViews());
  if (views) uiState.views = views;
  await reloadShown();
}

// Runs one shared-folder command `cmd`; a SyncReport answer is shown in the status line. One that
// failed reads again what it may have stored before (guardChange).
async function sharedChange(cmd, call, done) {
  const answer = await guardChange(cmd, call);
  if (answer === undefined) return;
  await reloadShared();
  render();
  if (answer) statusLine('syncState', syncSummary(answer));
  toast(done);
}

async function pickShared() {
  const current = hasSharedFolder(uiState.info) ? uiState.info.sharedFolder : undefined;
  const path = await guard(dialog.open({ directory: true, multiple: false, title: 'Dossier partagé des règles', defaultPath: current }));
  if (!path) return;
  await sharedChange('set_shared_folder', api.setSharedFolder(Array.isArray(path) ? path[0] : path), 'Dossier partagé choisi.');
}

async function exportRules() {
  const path = await guard(dialog.save({ defaultPath: RULES_EXPORT_NAME, filters: RULES_FILTERS }));
  if (!path) return;
  if (await guard(api.exportRules(path)) !== undefined) toast('Règles exportées.');
}

async function importRules() {
  const chosen = await guard(dialog.open({ multiple: false, filters: RULES_FILTERS }));
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return;
  const { answer } = await forShownSession(() => api.importRules(path), (call) => guardChange('import_rules', call));
  if (!answer) return;
  const views = await guard(api.listViews());
  if (views) uiState.views = views;
  applyRulesAnswer(answer, 'Règles importées.');
}

// A second click while a sequence runs is ignored: the running one goes on
// writing its progress into the page's status line.
let updating = false;

async function checkUpdates() {
  if (updating) return;
  updating = true;
  statusLine('updState', 'Vérification…');
  try {
    const update = await updater.check();
    if (!update) {
      statusLine('updState', 'Vous avez la dernière version.');
      return;
    }
    statusLine('updState', 'Version ' + update.version + ' disponible. Téléchargement…');
    await update.downloadAndInstall();
    statusLine('updState', 'Mise à jour installée. Redémarrage…');
    await processes.restart();
  } catch (error) {
    statusLine('updState', 'Vérification impossible pour l\'instant : ' + errorText(error));
  } finally {
    updating = false;
  }
}

export function bindSettingsPage() {
  const work = document.getElementById('work');
  const on = (id, handler) => { const el = work.querySelector('#' + id); if (el) el.onclick = handler; };
  on('pickShared', pickShared);
  on('syncNow', () => sharedChange('sync_shared', api.syncShared(), 'Règles synchronisées.'));
  on('unshare', () => sharedChange('set_shared_folder', api.setSharedFolder(null), 'Partage arrêté. Les règles restent sur ce poste.'));
  const fileAction = (run) => () => busyWhile(rulesFile, () => document.getElementById('rulesFile'), run);
  on('expRules', fileAction(exportRules));
  on('impRules', fileAction(importRules));
  on('checkUpd', checkUpdates);
}

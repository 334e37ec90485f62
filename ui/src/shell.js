// The page's frame, on top of every screen: which screen draws the page, navigation and the
// recent list, the sidebar's collapse, the title bar, the keyboard shortcuts, file drop and the
// start-up sequence.
import { appWindow, webview, backend } from './bridge.js';
import { api } from './api.js';
import { icon } from './format.js';
import { uiState, prevStatuses } from './state.js';
import { render, setPageDrawer, toast, errorText, guard, afterPaint } from './cycle.js';
import { showResult } from './answers.js';
import { refreshSessions } from './sending.js';
import { keyAction } from './keys.js';
import { collapseTexts, maxButton } from './frame.js';
import { startBackground } from './background/start.js';
import { keepCollecting, LARGE_SESSION } from './heap.js';
import { renderSession, bindSessionPage } from './screens/session.js';
import { shownRowIds, revealRow } from './screens/session/row-window.js';
import { sessionSample } from './screens/session/markup.js';
import { renderSheet, renderSheetAfterRows } from './screens/sheet.js';
import { sheetSample } from './screens/sheet/markup.js';
import { rulesPage, bindRulesPage } from './screens/rules.js';
import { settingsPage, bindSettingsPage } from './screens/settings.js';
import { importState, openImport, closeImport, addImportFiles, pickImportFiles } from './screens/import.js';

const $ = (sel) => document.querySelector(sel);

// ---- the page of the moment ----------------------------------------------

// Draws the current page into #work and refreshes the sheet.
function drawPage(work) {
  if (uiState.page === 'rules') {
    work.innerHTML = rulesPage();
    bindRulesPage();
  } else if (uiState.page === 'settings') {
    work.innerHTML = settingsPage();
    bindSettingsPage();
  } else if (!uiState.session || !uiState.rec) {
    work.innerHTML = emptyState();
    $('#emptyImport').addEventListener('click', () => openImport());
  } else {
    renderSession(work);
    renderSheetAfterRows();
    // The drawing used up the entry and flash marks.
    uiState.fresh = false;
    prevStatuses.clear();
    return;
  }
  renderSheet();
}

function emptyState() {
  return (
    `<section class="panel"><div class="empty">` +
    `<div class="ill">${icon('upload')}</div>` +
    `<h3>Aucun rapprochement ouvert</h3>` +
    `<p>Importez un relevé bancaire et la liste des factures d'achats pour commencer.</p>` +
    `<button type="button" id="emptyImport" class="btn btn-primary">${icon('plus')}Nouveau rapprochement</button>` +
    `</div></section>`
  );
}

export async function openSessionById(id) {
  const view = await guard(api.openSession(id));
  if (view) showResult(view);
}

// ---- sidebar ------------------------------------------------------------

export function applySidebar() {
  $('.shell').classList.toggle('collapsed', uiState.collapsed);
  const { label, title } = collapseTexts(uiState.collapsed);
  const btn = $('#collapseBtn');
  btn.setAttribute('aria-label', label);
  btn.title = title;
}

/** Folds or unfolds the sidebar and stores the preference; a failed store is silent. */
export function toggleSidebar() {
  uiState.collapsed = !uiState.collapsed;
  applySidebar();
  api.setPref('sidebar_collapsed', String(uiState.collapsed)).catch(() => {});
}

// ---- title bar ----------------------------------------------------------

async function bindTitleBar() {
  const update = async () => {
    const { icon: shape, title, label } = maxButton(await appWindow.isMaximized());
    $('#tbMaxIco').innerHTML = shape;
    const btn = $('#tbMax');
    btn.title = title;
    btn.setAttribute('aria-label', label);
  };
  const quietly = (promise) => Promise.resolve(promise).catch(() => {});
  $('#tbMin').addEventListener('click', () => quietly(appWindow.minimize()));
  $('#tbMax').addEventListener('click', () => quietly(Promise.resolve(appWindow.toggleMaximize()).then(update)));
  $('#tbClose').addEventListener('click', () => quietly(appWindow.close()));
  await appWindow.onResized(() => quietly(update()));
  await update();
}

// ---- keyboard and drop --------------------------------------------------

function onKey(e) {
  const todo = keyAction(
    { key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, tag: e.target?.tagName },
    {
      importOpen: importState != null,
      importRunning: !!importState?.running,
      pop: uiState.pop,
      selected: uiState.selected,
      page: uiState.page,
      hasSession: !!uiState.session,
      tab: uiState.tab,
      rowIds: shownRowIds,
    },
  );
  if (!todo) return;
  if (todo.prevent) e.preventDefault();
  switch (todo.action) {
    case 'closeImport':
      closeImport();
      break;
    case 'closePop':
      uiState.pop = null;
      render();
      break;
    case 'clearSelection':
      uiState.selected = null;
      render();
      break;
    case 'toggleSidebar':
      toggleSidebar();
      break;
    case 'pickFiles':
      pickImportFiles();
      break;
    case 'select':
      uiState.selected = { kind: todo.kind, id: todo.id };
      render();
      if (todo.scroll) revealRow(todo.id);
      break;
    case 'pressNone':
      $('#noneBtn')?.click();
      break;
  }
}

function onDragDrop(event) {
  if (event.type !== 'drop' || !event.paths?.length) return;
  if (importState != null) addImportFiles(event.paths);
  else openImport(event.paths);
}

// ---- start-up -----------------------------------------------------------

/** Binds the frame's fixed controls and the session page's lasting listeners; run once, when the
 * script loads. */
export function bindShell() {
  setPageDrawer(drawPage);
  bindSessionPage();
  $('#collapseBtn').addEventListener('click', toggleSidebar);
  for (const b of document.querySelectorAll('#nav [data-page]')) {
    b.addEventListener('click', () => {
      uiState.page = b.dataset.page;
      uiState.selected = null;
      uiState.pop = null;
      uiState.fresh = true;
      render();
    });
  }
  $('#recent').addEventListener('click', (e) => {
    const b = e.target.closest('[data-sess]');
    if (b) openSessionById(b.dataset.sess);
  });
  document.addEventListener('keydown', onKey);
}

/** Starts the page: animation, title bar, drop, then the newest session or the example. */
export async function boot() {
  // Set by the host before this script runs when it reloaded the page after
  // the page's process ended.
  const displayRestart = window.__tallimoRestart ?? null;
  // Each step is marked before its call to the host, so that a start that
  // stops shows where (the tests report it when the page never boots).
  const step = (name) => performance.mark(`tallimo:boot ${name}`);
  // Laid out while the back end opens the session; the page replaces it.
  $('#work').innerHTML = sessionSample() + sheetSample();
  startBackground($('#bgfx'));
  keepCollecting(() => (uiState.session?.operations?.length ?? 0) >= LARGE_SESSION);
  bindTitleBar().catch(() => {});
  try {
    step('drop');
    await webview.onDragDropEvent(onDragDrop);
  } catch {
    // the page works without drop
  }
  // The sessions' stored counts changed in the back end: the recent list shows them.
  backend.onCountsStored(refreshSessions).catch(() => {});
  try {
    step('app_info');
    uiState.info = await api.appInfo();
    uiState.collapsed = !!uiState.info.sidebarCollapsed;
    applySidebar();
    step('list_views');
    uiState.views = await api.listViews();
    step('list_sessions');
    uiState.sessions = await api.listSessions();
    let view;
    if (uiState.sessions.length) {
      // After the display was restarted the host names the session that was
      // open, so the page comes back where it was.
      const open = uiState.sessions.find((s) => s.id === displayRestart?.session) ?? uiState.sessions[0];
      step('open_session');
      view = await guard(api.openSession(open.id));
    } else {
      step('create_sample_session');
      view = await guard(api.createSampleSession());
      step('list_sessions');
      uiState.sessions = await api.listSessions();
    }
    step('draw');
    if (view) showResult(view);
    else render();
  } catch (error) {
    toast(errorText(error), true);
    render();
  }
  if (displayRestart) toast("L'affichage a été relancé.");
  // Tests wait for this; the start-up benchmark reads the two marks.
  document.documentElement.dataset.ready = 'true';
  performance.mark('tallimo:booted');
  afterPaint().then(() => performance.mark('tallimo:painted'));
}

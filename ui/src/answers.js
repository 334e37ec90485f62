// The back end's answers taken into the page: the session and result shown, the rules, and what is
// read again after a command that changed the store. Every answer carrying a result comes here,
// and these are its rules, the only ones that decide whether a result is installed (no caller
// judges an answer by the session object it sent it for: an opening of the same session replaces
// that object, and the newer result for the very session shown would be thrown away):
// - Which session an answer is for: the one its result names (`sessionId`). Commands run in the
//   order they were sent, so a command sent before another session was opened may be answered
//   with that other session's result; a result is never installed over another session's. How
//   the commands are sent is sending.js's.
// - Which result is newer: the one of the larger serial. The back end numbers the results it
//   answers with one count for all sessions, in the order its commands ran, while their answers
//   may reach the page in another order (a session's opening, large, comes in slices after the
//   small answer of a command sent behind it). The page never installs a result older than the
//   one it holds for that session: the one shown, or the one set aside for a session being opened
//   (a rule added on the way), which is then shown in place of the opening's older result. The
//   rules go with the serial of the answer that brought them and give way only to newer ones.
// - What a failed command reads again: the table READ_AGAIN_AFTER_FAILURE below, and only after a
//   failure that may have come after a write.
import { uiState, setSession, setRec, kpiStart, defaultFilters, defaultSort } from './state.js';
import { api, leavingSession } from './api.js';
import { render, guard, toast, mark } from './cycle.js';
import { forShownSession, refreshSessions } from './sending.js';

// The newest whole result answered for a session other than the one shown.
let aside = null;
// The serial of the answer the rules shown came with.
let rulesSerial = 0;

const serialOf = (rec) => rec?.serial ?? 0;

// What the page holds for the session `id`: the result shown, or the one set aside.
const heldFor = (id) => [uiState.rec, aside].find((rec) => rec && rec.sessionId === id) ?? null;

/** The one test every result passes: whether `rec` is newer than what the page holds for its
 * session. */
export const isNewer = (rec) => !!rec && serialOf(rec) > serialOf(heldFor(rec.sessionId));

// Rules that came with an answer of that serial (none: an answer without a result, which no
// session's opening can overtake).
function takeRules(rules, serial) {
  if (!rules || (serial !== undefined && serial < rulesSerial)) return;
  uiState.rules = rules;
  if (serial !== undefined) rulesSerial = serial;
}

/** Installs a SessionView that an opening answered and shows it on the session page with the
 * default view. Its result gives way to a newer one the page holds for that session. */
export function showResult(view) {
  mark('tallimo:result');
  const rec = isNewer(view.rec) ? view.rec : heldFor(view.session.id);
  // The session shown keeps its record with the newer result it shows (a window stepped after
  // the opening was sent): the opening's would hold the settings before.
  if (rec === view.rec || uiState.session?.id !== view.session.id) setSession(view.session);
  aside = null;
  setRec(rec, true);
  takeRules(view.rules, serialOf(view.rec));
  uiState.page = 'session';
  uiState.tab = 'ops';
  uiState.selected = null;
  uiState.search = '';
  uiState.activeView = 'v-all';
  uiState.filters = defaultFilters();
  uiState.sort = defaultSort();
  kpiStart.rate = 0;
  kpiStart.bad = 0;
  render();
}

/** Takes the result a command answered. For the session shown it is installed (setRec) when it
 * is newer; a change made on a result the page no longer shows (an answer missed on the way)
 * cannot be applied: the session's whole result is then asked for again, the page kept where it
 * is. A whole result of another session is set aside for when that session's opening is shown.
 * Answers whether the result shown changed. */
export function installRec(rec) {
  if (!isNewer(rec)) return false;
  if (rec.sessionId !== uiState.session?.id) {
    if (!('since' in rec)) aside = rec;
    return false;
  }
  if (setRec(rec)) return true;
  resync();
  return false;
}

// The session shown, opened again, once no other opening is under way; `withSession`: its record
// replaced too. Its result and rules are taken by the rules above: a session clicked meanwhile
// keeps its own. Answers whether the session answered is still the one shown.
async function reopen(withSession) {
  const { answer: view } = await forShownSession((shown) => shown && api.openSession(shown.id));
  if (!view) return false;
  takeRules(view.rules, serialOf(view.rec));
  if (view.session.id !== uiState.session?.id) return false;
  if (isNewer(view.rec)) {
    if (withSession) setSession(view.session);
    setRec(view.rec, withSession);
  }
  return true;
}

async function resync() {
  const session = uiState.session;
  // A session the page is leaving is not opened again: the back end would end with it open
  // behind the one the page shows next, which comes whole anyway.
  if (!session || leavingSession(session.id)) return;
  if (await reopen(true)) render();
}

/** Reads the session shown again (its result and the rules), for what a command changed in the
 * store beside the answer it gave (a synchronisation). A session clicked meanwhile keeps its own. */
export const reloadShown = () => reopen(false);

// What the page reads again after a command failed, so that it shows what the store holds: the
// commands that may store part of their work before failing (the rules, the decisions or the
// sessions' marks, then a synchronisation, or the rest of an import, fails), each with its reads.
// A failure the back end marks untouched (a refusal before any write: a pattern without a letter,
// another session open) reads nothing again: at 100 000 lines the session is 100 Mo read for
// nothing. A command not in the table reads nothing again.
const READ_AGAIN_AFTER_FAILURE = {
  add_rule: ['shown', 'sessions'],
  delete_rule: ['shown', 'sessions'],
  import_rules: ['shown', 'sessions'],
  set_shared_folder: ['shown', 'sessions'],
  sync_shared: ['shown', 'sessions'],
};

/** The reads that a failure of the command `cmd` with `error` calls for (READ_AGAIN_AFTER_FAILURE):
 * 'shown', the session shown opened again, and 'sessions', the session list asked for again. */
export function readsAfterFailure(cmd, error) {
  if (error?.untouched === true) return [];
  return READ_AGAIN_AFTER_FAILURE[cmd] ?? [];
}

/** Awaits the command `cmd` as guard does (its answer, or undefined with its error shown); after a
 * failure, what the table reads again for it is read again and drawn. Another page keeps what is
 * typed in it: the navigation and the recent list alone are drawn, and the session page shows the
 * result read when it is next drawn. */
export function guardChange(cmd, promise) {
  return guard(promise, async (error) => {
    const reads = readsAfterFailure(cmd, error);
    if (!reads.length) return;
    if (reads.includes('shown')) await reloadShown();
    if (reads.includes('sessions')) await refreshSessions();
    if (uiState.page === 'session') render();
  });
}

/** Takes the answer of a rule command (a RulesUpdate): the rules, and its result (installRec). */
export function takeRulesAnswer(answer) {
  takeRules(answer.rules, answer.rec ? serialOf(answer.rec) : undefined);
  installRec(answer.rec);
}

/** Shows the answer of a rule command with its message. A failed command (no answer) has shown
 * its error and read again what it may have stored (guardChange). */
export async function applyRulesAnswer(answer, text) {
  if (!answer) return;
  takeRulesAnswer(answer);
  toast(text);
  render();
}

// How the page sends the commands about the open session; answers.js takes their answers in.
// Every sender follows these rules:
// - A command pressed on a session names that session. The re-run of the date window, a
//   decision, a row's candidates and the workbook export act on the session the back end has
//   open, and commands run in the order they were sent: one pressed on a session while another
//   one was being opened would run on that other one. So each goes with the id of the session it
//   was pressed on (`pressedOn`, taken at the press, never when the command goes), and the back
//   end refuses it, in French and changing nothing, when that session is no longer the open one.
//   The refusal is the command's error: the page reports nothing done that was not.
// - A decision put back after a later step of the same press failed names no session: decisions
//   follow the statement line's key into every session, so the store is mended whichever one is
//   open (`putBackDecision`).
// - A command whose answer carries the open session's result without being about one session (a
//   rule added or deleted, rules imported, the re-run after "Oublier", a reopening) goes once no
//   opening of a session is under way, for the session shown then (`forShownSession`).
// - The session list is asked for again after what changed the sessions' counts
//   (`refreshSessions`).
import { uiState, since, noteOpenRate } from './state.js';
import { api, openingsDone } from './api.js';
import { guard, renderNav } from './cycle.js';

/** The commands about the open session as pressed on `session`: each names it. Their answers
 * (results, candidates, the path written) go through guard and the answers' rules as any. */
export function pressedOn(session) {
  const id = session.id;
  return {
    rerun: (settings) => api.rerun(settings, since(), id),
    setDecision: (opKey, decision) => api.setDecision(opKey, decision, since(), id),
    candidatesOperation: (opId) => api.candidatesOperation(opId, id),
    candidatesInvoice: (invoiceId) => api.candidatesInvoice(invoiceId, id),
    exportXlsx: (path) => api.exportXlsx(path, id),
  };
}

/** Puts back the decision `decision` (null: none) of the statement line `opKey`, which an earlier
 * step of the same press changed before a later one failed. */
export const putBackDecision = (opKey, decision) => api.setDecision(opKey, decision, since());

/** Sends a command whose answer carries the open session's result (a rule change, a re-run, a
 * reopening) and answers {answer, session}: the answer (undefined when the command failed, its
 * error shown) and the session shown when it went. The command goes once no opening of a session
 * is under way, so that the session the back end has open is the one the page shows; `send(session)`
 * is called then, and what it reads of the result shown (since) is that session's. `guarded`
 * awaits the command's promise: guard, or the answers' guardChange for a command whose failure
 * reads the store again. */
export async function forShownSession(send, guarded = guard) {
  await openingsDone();
  const session = uiState.session;
  const answer = await guarded(send(session));
  return { answer, session };
}

/** Fetches the sessions and their stored counts again and redraws the recent list; when the list
 * cannot be fetched the old one stays. The open session's figure is the one of the result shown,
 * which may be newer than the list's. */
export async function refreshSessions() {
  const sessions = await guard(api.listSessions());
  if (!sessions) return;
  uiState.sessions = sessions;
  noteOpenRate();
  renderNav();
}

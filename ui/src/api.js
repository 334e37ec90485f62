// The command client: one method per back-end command. A method takes its
// arguments by position and sends them under their keys; an argument left out
// is not sent, and the command reads it as absent.
import { invoke, behindOf } from './bridge.js';
import { noteReasons } from './reasons.js';

const COMMANDS = [
  ['appInfo', 'app_info'],
  ['previewFile', 'preview_file', 'path', 'kind', 'statementMapping', 'invoiceMapping'],
  ['createSession', 'create_session', 'statement', 'invoices', 'settings'],
  ['createSampleSession', 'create_sample_session'],
  ['listSessions', 'list_sessions'],
  ['openSession', 'open_session', 'id'],
  ['deleteSession', 'delete_session', 'id'],
  // `since`: the serial of the result the page shows (state.js), so that the answer carries
  // only what changed since. `sessionId`: the session the command was pressed on; the back end
  // refuses it when another one has been opened meanwhile (sending.js).
  ['rerun', 'rerun', 'settings', 'since', 'sessionId'],
  ['setDecision', 'set_decision', 'opKey', 'decision', 'since', 'sessionId'],
  ['clearDecisions', 'clear_decisions'],
  ['candidatesOperation', 'candidates_operation', 'opId', 'sessionId'],
  ['candidatesInvoice', 'candidates_invoice', 'invoiceId', 'sessionId'],
  ['addRule', 'add_rule', 'kind', 'pattern', 'supplier', 'since'],
  ['deleteRule', 'delete_rule', 'id', 'since'],
  ['listViews', 'list_views'],
  ['saveView', 'save_view', 'view'],
  ['deleteView', 'delete_view', 'id'],
  ['setPref', 'set_pref', 'key', 'value'],
  ['setSharedFolder', 'set_shared_folder', 'path'],
  ['syncShared', 'sync_shared'],
  ['exportRules', 'export_rules', 'path'],
  ['importRules', 'import_rules', 'path'],
  ['exportXlsx', 'export_xlsx', 'path', 'sessionId'],
];

// The commands that make a session the open one, with the argument naming the session opened
// (none: a session made anew), and the calls of them under way.
const OPENING = { open_session: 'id', create_session: null, create_sample_session: null };
const openings = new Set(); // {target: the id opened or null, call}

/** True while the page is leaving the session `id`: a call that opens another session is under
 * way, and the page's session is about to be replaced. Nothing more is sent for it meanwhile. */
export const leavingSession = (id) => [...openings].some((o) => o.target !== id);

/** Resolves once no call opening a session is under way, and the page has installed what the
 * last one answered; given `except`, openings of that session (the one shown, opened again) are
 * not waited for. */
export async function openingsDone(except = undefined) {
  const waited = () => [...openings].filter((o) => except === undefined || o.target !== except);
  if (!waited().length) return;
  while (waited().length) await Promise.allSettled(waited().map((o) => o.call));
  // The caller's own handling of the answer runs in the same turn; one more turn lets it end.
  await new Promise((resolve) => setTimeout(resolve));
}

function tracked(target, call) {
  // The session's results come without their reasons, which follow the answer.
  call = call.then((view) => {
    noteReasons(view?.rec?.results, behindOf(view));
    return view;
  });
  const entry = { target, call };
  openings.add(entry);
  const settled = () => openings.delete(entry);
  call.then(settled, settled);
  return call;
}

export const api = Object.fromEntries(
  COMMANDS.map(([method, cmd, ...keys]) => [
    method,
    (...values) => {
      const args = {};
      keys.forEach((key, i) => {
        if (values[i] !== undefined) args[key] = values[i];
      });
      const call = invoke(cmd, args);
      return cmd in OPENING ? tracked(OPENING[cmd] ? args[OPENING[cmd]] : null, call) : call;
    },
  ]),
);

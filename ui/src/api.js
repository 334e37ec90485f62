// The command client: one method per back-end command. A method takes its
// arguments by position and sends them under their keys; an argument left out
// is not sent, and the command reads it as absent.
import { invoke } from './host.js';

const COMMANDS = [
  ['appInfo', 'app_info'],
  ['previewFile', 'preview_file', 'path', 'kind', 'statementMapping', 'invoiceMapping'],
  ['createSession', 'create_session', 'statement', 'invoices', 'settings'],
  ['createSampleSession', 'create_sample_session'],
  ['listSessions', 'list_sessions'],
  ['openSession', 'open_session', 'id'],
  ['deleteSession', 'delete_session', 'id'],
  // `since`: the serial of the result the page shows (state.js), so that the answer carries
  // only what changed since.
  ['rerun', 'rerun', 'settings', 'since'],
  ['setDecision', 'set_decision', 'opKey', 'decision', 'since'],
  ['clearDecisions', 'clear_decisions'],
  ['candidatesOperation', 'candidates_operation', 'opId'],
  ['candidatesInvoice', 'candidates_invoice', 'invoiceId'],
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
  ['exportXlsx', 'export_xlsx', 'path'],
];

export const api = Object.fromEntries(
  COMMANDS.map(([method, cmd, ...keys]) => [
    method,
    (...values) => {
      const args = {};
      keys.forEach((key, i) => {
        if (values[i] !== undefined) args[key] = values[i];
      });
      return invoke(cmd, args);
    },
  ]),
);

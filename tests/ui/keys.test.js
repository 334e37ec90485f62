// The keyboard shortcuts' table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyAction } from '../../ui/src/keys.js';

const rows = ['o1', 'o2', 'o3'];
const base = {
  importOpen: false, importRunning: false, pop: null, selected: null,
  page: 'session', hasSession: true, tab: 'ops', rowIds: () => rows,
};
const sel = (id, kind = 'op') => ({ selected: { kind, id } });

test('the shortcut table', () => {
  const cases = [
    // [name, press, situation, expected action or null]
    ['Escape closes an idle dialog', { key: 'Escape' }, { importOpen: true, pop: { type: 'window' } }, { action: 'closeImport' }],
    ['Escape leaves a running dialog', { key: 'Escape' }, { importOpen: true, importRunning: true }, null],
    ['Escape closes the popover first', { key: 'Escape' }, { pop: { type: 'window' }, ...sel('o1') }, { action: 'closePop' }],
    ['Escape clears the selection', { key: 'Escape' }, sel('o1'), { action: 'clearSelection' }],
    ['Escape in a field still closes the popover', { key: 'Escape', tag: 'input' }, { pop: { type: 'fields' } }, { action: 'closePop' }],
    ['Escape with nothing open', { key: 'Escape' }, {}, null],
    ['[ folds the sidebar', { key: '[' }, {}, { action: 'toggleSidebar' }],
    ['[ typed in the search box', { key: '[', tag: 'INPUT' }, {}, null],
    ['[ in a textarea', { key: '[', tag: 'TEXTAREA' }, {}, null],
    ['[ while the dialog is open', { key: '[' }, { importOpen: true }, null],
    ['Ctrl+O picks files', { key: 'o', ctrlKey: true }, {}, { action: 'pickFiles', prevent: true }],
    ['Cmd+Shift+O picks files', { key: 'O', metaKey: true }, { page: 'rules' }, { action: 'pickFiles', prevent: true }],
    ['o alone does nothing', { key: 'o' }, {}, null],
    ['Ctrl+O while the dialog is open', { key: 'o', ctrlKey: true }, { importOpen: true }, null],
    ['ArrowDown without selection takes the first row', { key: 'ArrowDown' }, {}, { action: 'select', kind: 'op', id: 'o1', prevent: true, scroll: true }],
    ['ArrowUp without selection takes the first row', { key: 'ArrowUp' }, {}, { action: 'select', kind: 'op', id: 'o1', prevent: true, scroll: true }],
    ['ArrowDown moves on', { key: 'ArrowDown' }, sel('o1'), { action: 'select', kind: 'op', id: 'o2', prevent: true, scroll: true }],
    ['ArrowDown stays on the last row', { key: 'ArrowDown' }, sel('o3'), { action: 'select', kind: 'op', id: 'o3', prevent: true, scroll: true }],
    ['ArrowUp stays on the first row', { key: 'ArrowUp' }, sel('o1'), { action: 'select', kind: 'op', id: 'o1', prevent: true, scroll: true }],
    ['ArrowDown from a row no longer listed', { key: 'ArrowDown' }, sel('o9'), { action: 'select', kind: 'op', id: 'o1', prevent: true, scroll: true }],
    ['arrows on the unpaid tab select invoices', { key: 'ArrowDown' }, { tab: 'unpaid' }, { action: 'select', kind: 'inv', id: 'o1', prevent: true, scroll: true }],
    ['Enter selects the first row', { key: 'Enter' }, {}, { action: 'select', kind: 'op', id: 'o1' }],
    ['a second Enter does nothing', { key: 'Enter' }, sel('o1'), null],
    ['N on a selected operation', { key: 'n' }, sel('o2'), { action: 'pressNone' }],
    ['upper-case N too', { key: 'N' }, sel('o2'), { action: 'pressNone' }],
    ['N without selection', { key: 'n' }, {}, null],
    ['N on the unpaid tab', { key: 'n' }, { tab: 'unpaid', ...sel('f1', 'inv') }, null],
    ['arrows on another page', { key: 'ArrowDown' }, { page: 'rules' }, null],
    ['arrows without a session', { key: 'ArrowDown' }, { hasSession: false }, null],
    ['arrows without rows', { key: 'ArrowDown' }, { rowIds: () => [] }, null],
    ['arrows in the search box', { key: 'ArrowDown', tag: 'input' }, {}, null],
  ];
  for (const [name, press, at, want] of cases) {
    assert.deepEqual(keyAction(press, { ...base, ...at }), want, name);
  }
});

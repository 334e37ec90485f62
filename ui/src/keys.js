// The global keyboard shortcuts as a pure decision: given a key press and the
// page's situation, which action to take. The shell applies the answer.

const FIELD_TAGS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);

/**
 * @param {{key: string, ctrlKey?: boolean, metaKey?: boolean, tag?: string}} press
 *   tag: the tag name of the element the key press comes from.
 * @param {{importOpen: boolean, importRunning: boolean, pop: object|null,
 *   selected: {kind: string, id: string}|null, page: string, hasSession: boolean,
 *   tab: string, rowIds: () => string[]}} at
 * @returns {null | {action: string, prevent?: boolean, kind?: string, id?: string, scroll?: boolean}}
 *   actions: closeImport, closePop, clearSelection, toggleSidebar, pickFiles,
 *   select (kind, id), pressNone.
 */
export function keyAction(press, at) {
  const { key } = press;
  if (key === 'Escape') {
    if (at.importOpen && !at.importRunning) return { action: 'closeImport' };
    if (at.pop) return { action: 'closePop' };
    if (at.selected) return { action: 'clearSelection' };
  }
  if (at.importOpen || FIELD_TAGS.has(String(press.tag ?? '').toUpperCase())) return null;
  if (key === '[') return { action: 'toggleSidebar' };
  if ((press.ctrlKey || press.metaKey) && (key === 'o' || key === 'O')) return { action: 'pickFiles', prevent: true };
  if (at.page !== 'session' || !at.hasSession) return null;

  const ids = at.rowIds();
  if (!ids.length) return null;
  const current = at.selected ? ids.indexOf(at.selected.id) : -1;
  const kind = at.tab === 'ops' ? 'op' : 'inv';
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    const next = Math.min(ids.length - 1, Math.max(0, current + (key === 'ArrowDown' ? 1 : -1)));
    return { action: 'select', kind, id: ids[next], prevent: true, scroll: true };
  }
  if (key === 'Enter' && current === -1) return { action: 'select', kind, id: ids[0] };
  if ((key === 'n' || key === 'N') && at.selected && kind === 'op') return { action: 'pressNone' };
  return null;
}

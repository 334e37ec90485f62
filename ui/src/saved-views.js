// Saved views: how two filters or sorts compare, the one normalising step every view read from
// the back end goes through, and the list of views with the active one. Pure: it reads uiState,
// never the DOM.
import { uiState, builtinViews, defaultSort } from './state.js';
import { fieldOf } from './filters.js';

// --- canonical comparison -------------------------------------------------------------------
// The back end answers saved filters and sorts with their object keys in ascending order, so two
// values are the same when they are equal with keys unordered.
export function canonicalText(value) {
  if (Array.isArray(value)) return '[' + value.map(canonicalText).join(',') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.keys(value).sort().filter((k) => value[k] !== undefined).map((k) => JSON.stringify(k) + ':' + canonicalText(value[k])).join(',') + '}';
  }
  return value === undefined ? 'null' : JSON.stringify(value);
}
export const sameValue = (a, b) => canonicalText(a) === canonicalText(b);

// --- saved views through one normalising step ------------------------------------------------
// Views come back from the shared folder of colleagues, so any JSON may stand in filters and sort.
const isText = (x) => typeof x === 'string';
const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;

export function normalizeFilter(x) {
  if (!x || typeof x !== 'object' || Array.isArray(x) || !isText(x.f)) return null;
  const field = fieldOf(x.f);
  if (!field) return null;
  switch (x.f) {
    case 'amount': {
      if (typeof x.v !== 'number' || !Number.isFinite(x.v)) return null;
      return { f: 'amount', op: ['>=', '<=', '='].includes(x.op) ? x.op : '=', v: x.v };
    }
    case 'date': {
      const from = isText(x.from) && ISO_DATE.test(x.from) ? x.from : '';
      const to = isText(x.to) && ISO_DATE.test(x.to) ? x.to : '';
      return from || to ? { f: 'date', from, to } : null;
    }
    case 'text':
      return isText(x.v) && x.v.trim() ? { f: 'text', v: x.v } : null;
    default:
      if (field.multi) return Array.isArray(x.v) ? { f: x.f, v: x.v.filter(isText) } : null;
      return field.options.some((o) => o.value === x.v) ? { f: x.f, v: x.v } : null;
  }
}

export function normalizeSort(x) {
  if (x && typeof x === 'object' && isText(x.key) && /^(date|label|amount|status|c\d+)$/.test(x.key) && (x.dir === 1 || x.dir === -1)) {
    return { key: x.key, dir: x.dir };
  }
  return defaultSort();
}

export function normalizeView(x) {
  if (!x || typeof x !== 'object' || !isText(x.id) || !x.id) return null;
  const filters = Array.isArray(x.filters) ? x.filters.map(normalizeFilter).filter(Boolean) : [];
  return {
    id: x.id,
    name: isText(x.name) ? x.name : '',
    filters,
    sort: normalizeSort(x.sort),
    updatedAt: isText(x.updatedAt) ? x.updatedAt : '',
    deleted: false,
  };
}

export const normalizeViews = (list) => (Array.isArray(list) ? list.map(normalizeView).filter(Boolean) : []);

let viewsMemo = { source: null, all: builtinViews };
export function allViews() {
  if (viewsMemo.source !== uiState.views) viewsMemo = { source: uiState.views, all: builtinViews.concat(normalizeViews(uiState.views)) };
  return viewsMemo.all;
}
export const currentView = () => allViews().find((v) => v.id === uiState.activeView) || null;
export function viewDirty() {
  const v = currentView();
  return !v || !sameValue(v.filters, uiState.filters) || !sameValue(v.sort, uiState.sort);
}

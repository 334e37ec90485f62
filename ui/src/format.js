// Display formats and small utilities shared by every screen. Pure: no DOM,
// so node's test runner covers them directly.
//
// The formats answer plain text, never markup: the same text is also written
// as textContent (toasts, counters), and a value that does not read passes
// through them unchanged. Every text of a record, a file or the back end,
// formatted or not, enters markup through `esc`, where the markup is built.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Any value as HTML-safe text; null and undefined give empty text. */
export function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** Markup of a sprite icon: an svg of class `ico` using the symbol "i-" + name. */
export function icon(name, extra) {
  const cls = extra ? `ico ${esc(extra)}` : 'ico';
  return `<svg class="${cls}" aria-hidden="true"><use href="#i-${esc(name)}"></use></svg>`;
}

// Built once: constructing an Intl formatter costs far more than using one,
// and the tables format thousands of amounts per render.
const amountFormat = new Intl.NumberFormat('fr-FR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** An amount as "1 234,50 €"; empty text for null, undefined or not-a-number. */
export function money(amount) {
  if (amount == null) return '';
  const n = Number(amount);
  if (Number.isNaN(n)) return '';
  return `${amountFormat.format(n)} €`;
}

/** "yyyy-mm-dd…" as "dd/mm/yyyy"; empty text for an empty value. */
export function dateText(iso) {
  if (!iso) return '';
  const s = String(iso);
  return `${s.slice(8, 10)}/${s.slice(5, 7)}/${s.slice(0, 4)}`;
}

/** "yyyy-mm-dd…" as "dd/mm". */
export function dayMonth(iso) {
  if (!iso) return '';
  const s = String(iso);
  return `${s.slice(8, 10)}/${s.slice(5, 7)}`;
}

const WEEKDAYS = ['dim.', 'lun.', 'mar.', 'mer.', 'jeu.', 'ven.', 'sam.'];

/** The abbreviated French weekday of an ISO date taken as a UTC calendar day. */
export function weekday(iso) {
  if (!iso) return '';
  const s = String(iso);
  const day = new Date(Date.UTC(+s.slice(0, 4), +s.slice(5, 7) - 1, +s.slice(8, 10))).getUTCDay();
  return WEEKDAYS[day] ?? '';
}

/** A day offset as "J", "J+3" or "J−3" (with the true minus sign U+2212). */
export function dayOffset(n) {
  if (n === 0) return 'J';
  return n > 0 ? `J+${n}` : `J\u2212${Math.abs(n)}`;
}

/** A byte count as "512 o", "2 Ko" or "1,5 Mo". */
export function fileSize(bytes) {
  if (bytes < 1024) return `${bytes} o`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} Ko`;
  return `${(bytes / 1048576).toFixed(1).replace('.', ',')} Mo`;
}

/** A deep copy through JSON text. */
export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/**
 * The page's twin of the back end's label normalisation: compatibility
 * decomposition, marks dropped, upper case, anything but A-Z and 0-9 turned
 * into single blanks, trimmed. Screens compare it with label_norm and
 * supplier_norm, so the two must agree.
 */
export function normText(value) {
  if (value == null) return '';
  return String(value)
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toUpperCase()
    .replace(/[^A-Z0-9 ]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export const kindLabels = {
  Carte: 'Carte',
  Prelevement: 'Prélèvement',
  Virement: 'Virement',
  Pret: 'Prêt',
  Frais: 'Frais',
  Operation: 'Opération',
};

export const kindKeys = Object.keys(kindLabels);

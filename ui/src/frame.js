// Markup and texts of the window frame (title bar and sidebar), built from the
// view state. Pure, so the node tests cover them.
import { esc } from './format.js';

/** The recent list: one button per stored session, newest first. */
export function recentList(sessions, openId, page) {
  return sessions.map((s) => recentEntry(s, openId, page)).join('');
}

function recentEntry(s, openId, page) {
  const open = s.id === openId;
  const abbrev = [...String(s.title ?? '')].slice(0, 3).join('').toUpperCase();
  const rate = s.justifiedRate == null ? '' : `${s.justifiedRate} %`;
  const example = s.sample ? ' · exemple' : '';
  return (
    `<button type="button" data-sess="${esc(s.id)}" title="${esc(s.title)} · ${esc(s.bank)}"` +
    ` aria-current="${open && page === 'session'}">` +
    `<span class="rc-ab">${esc(abbrev)}${open ? '<i></i>' : ''}</span>` +
    `<b>${esc(s.title)}</b><span class="ratio num">${esc(rate)}</span>` +
    `<small>${esc(s.bank)} · ${esc(s.debits)} débits${example}</small></button>`
  );
}

/** The page title of the title bar. */
export function pageTitle(page, session) {
  if (page === 'rules') return 'Règles retenues';
  if (page === 'settings') return 'Réglages';
  return session ? `${session.title} · ${session.bank}` : '';
}

/** Label and title of the collapse button for a collapsed state. */
export function collapseTexts(collapsed) {
  const verb = collapsed ? 'Déplier' : 'Réduire';
  return { label: `${verb} la barre latérale`, title: `${verb} la barre latérale ( [ )` };
}

/** The maximise button's icon, title and label for a window state. */
export function maxButton(maximized) {
  return maximized
    ? {
        icon: '<rect x="2" y="3.6" width="6.4" height="6.4" rx="1.4"/><path d="M4 2h4.6A1.4 1.4 0 0 1 10 3.4V8"/>',
        title: 'Restaurer',
        label: 'Restaurer la fenêtre',
      }
    : { icon: '<rect x="2" y="2" width="8" height="8" rx="1.6"/>', title: 'Agrandir', label: 'Agrandir la fenêtre' };
}

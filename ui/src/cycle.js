// The render cycle every screen rests on: one `render` that redraws the navigation, the title and
// the current page, the toasts, the error guard, one submission at a time on a part of the page,
// and the benchmark marks. It imports no screen: the shell tells it which function draws the page,
// so screens can redraw without importing the shell that chooses them. It sends no command: the
// commands are sent by sending.js's rules, and the answers that change what the page shows are
// taken in by answers.js.
import { icon } from './format.js';
import { uiState } from './state.js';
import { recentList, pageTitle } from './frame.js';

const $ = (sel) => document.querySelector(sel);

let drawPage = () => {};

/** Names the function that draws the current page into #work; the shell sets it once. */
export function setPageDrawer(draw) {
  drawPage = draw;
}

/** Redraws the navigation, the title and the current page, and refreshes the sheet. */
export function render() {
  renderNav();
  renderTitle();
  const work = $('#work');
  drawPage(work);
  // Another page, or another session, shows from its top, not at the former one's scroll.
  const shown = `${uiState.page} ${uiState.session?.id ?? ''}`;
  if (shown !== drawnPage) {
    drawnPage = shown;
    work.scrollTop = 0;
  }
}
let drawnPage = null;

/** Shows the popover `pop` ({type, …}, or null for none) and redraws. */
export function showPop(pop) {
  uiState.pop = pop;
  render();
}

/** Opens the popover of that type, or closes it when it is the one open. */
export const togglePop = (type) => showPop(uiState.pop?.type === type ? null : { type });

/** The navigation's current page and rules badge, and the recent list. */
export function renderNav() {
  for (const b of document.querySelectorAll('#nav [data-page]')) {
    const current = b.dataset.page === uiState.page ? 'page' : 'false';
    if (b.getAttribute('aria-current') !== current) b.setAttribute('aria-current', current);
  }
  setText($('#navRules'), String(uiState.rules.length));
  const recent = recentList(uiState.sessions, uiState.session?.id ?? null, uiState.page);
  if (recent !== recentHtml) {
    recentHtml = recent;
    $('#recent').innerHTML = recent;
  }
}
// The markup last written into the recent list.
let recentHtml = null;

export function renderTitle() {
  setText($('#tbTitle'), pageTitle(uiState.page, uiState.session));
}

/** Writes the text of `el` only when it changes. Text written again, even unchanged, lays its
 * block out anew, and without a GPU that repaints it: keystrokes redraw often, the sidebar, the
 * title bar and the counters rarely change. */
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/** Whether the window paints the page in software, without compositing (the host marks the page
 * so): there every change is a repaint, and a frame whose changes lie far apart is repainted as
 * the one box around them. */
export const paintedWithoutCompositing = () => document.documentElement.dataset.compositing === 'off';

/** Settles once the page has painted its next frame: the frame's callbacks run before its
 * painting, a task queued from them after it. */
export const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));

/** Notes a moment for the page's benchmarks, replacing the previous one of that name. */
export function mark(name) {
  performance.clearMarks(name);
  performance.mark(name);
}

// ---- toasts and errors --------------------------------------------------

/** Shows a message for 3.4 s, or 5.2 s for an error. The text is never markup. Painted without
 * compositing, a toast put in the same frame as a change of the work area makes WebKit repaint the
 * whole work area (1.03 Mpx, where the toast alone is 0.02): there it comes in the frame after the
 * one being drawn. Settles once it is in. */
export function toast(message, error = false) {
  const el = document.createElement('div');
  el.className = error ? 'toast err' : 'toast';
  el.innerHTML = icon(error ? 'alert' : 'check');
  const text = document.createElement('span');
  text.textContent = message;
  el.append(text);
  const show = () => {
    $('#toasts').append(el);
    setTimeout(() => el.remove(), error ? 5200 : 3400);
  };
  if (!paintedWithoutCompositing()) return Promise.resolve(show());
  return afterPaint().then(show);
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  return error?.message || String(error);
}

/** Awaits a command; a failure becomes an error toast and gives undefined, once
 * `failed(error)`, when given, has run. */
export async function guard(promise, failed = null) {
  try {
    return await promise;
  } catch (error) {
    toast(errorText(error), true);
    if (failed) await failed(error);
    return undefined;
  }
}

/** One submission at a time on a part of the page (the detail sheet, a form that stores what it
 * sends): from the submission until its answer is drawn `owner.busy` holds and the element
 * `el()` finds says so (aria-busy, which dims its buttons), and a submission meanwhile does
 * nothing. `el` is asked again at the end, as the answer's drawing may have put a new element
 * in place; a drawing meanwhile keeps the mark when its markup reads `owner.busy`. Answers
 * whether `run` ran. */
export async function busyWhile(owner, el, run) {
  if (owner.busy) return false;
  owner.busy = true;
  el()?.setAttribute('aria-busy', 'true');
  try {
    await run();
  } finally {
    owner.busy = false;
    el()?.removeAttribute('aria-busy');
  }
  return true;
}

// The KPI row's count-up: the rate, the amount without invoice and the ring move from the figures
// last shown to the new answer's, on animation frames, or at once when motion is reduced. Painted
// without compositing, every figure written is a repaint of the page under it: there the figures
// move on at most every PAINTED_STEP_MS, seven steps instead of some forty.
import { money } from '../../format.js';
import { uiState, kpiStart } from '../../state.js';
import { RING } from './markup.js';
import { paintedWithoutCompositing } from '../../cycle.js';

const PAINTED_STEP_MS = 100;
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// A count-up started while another one runs on the same element replaces it, so that the older
// one's frames never write its stale target after the newer one ended.
const counting = new WeakMap();

function countUp(el, from, to, format) {
  if (!el) return;
  const run = {};
  counting.set(el, run);
  if (reducedMotion() || from === to) {
    el.textContent = format(to);
    return;
  }
  el.textContent = format(from);
  const start = performance.now();
  const every = paintedWithoutCompositing() ? PAINTED_STEP_MS : 0;
  let written = start;
  const step = (now) => {
    if (counting.get(el) !== run) return;
    const p = Math.min(1, (now - start) / 700);
    if (p === 1 || now - written >= every) {
      written = now;
      const e = 1 - Math.pow(1 - p, 3);
      el.textContent = format(from + (to - from) * e);
    }
    if (p < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export function noteKpis() {
  const c = uiState.rec.counts;
  kpiStart.rate = c.justifiedRate;
  kpiStart.bad = c.badAmount;
}

/** Counts the KPI row's rate, amount and ring up from the figures last shown to this answer's. */
export function animateKpis() {
  const c = uiState.rec.counts;
  countUp(document.getElementById('kRate'), kpiStart.rate, c.justifiedRate, (x) => `${Math.round(x)} %`);
  countUp(document.getElementById('kBad'), kpiStart.bad, c.badAmount, money);
  const ring = document.getElementById('ringFg');
  if (ring) {
    const target = String(RING * (1 - c.justifiedRate / 100));
    if (reducedMotion()) {
      ring.style.strokeDashoffset = target;
    } else {
      // From the previous figure, two frames later, so that the ring's transition sweeps.
      ring.style.strokeDashoffset = String(RING * (1 - kpiStart.rate / 100));
      requestAnimationFrame(() => requestAnimationFrame(() => (ring.style.strokeDashoffset = target)));
    }
  }
  noteKpis();
}

// The KPI row's count-up: the rate, the amount without invoice and the ring move from the figures
// last shown to the new answer's, on animation frames, or at once when motion is reduced. Painted
// without compositing, every figure written is a repaint of the page under it: there the figures
// move on at most every PAINTED_STEP_MS, seven steps instead of some forty, and the ring moves in
// the rate's steps, in the same frames, where its own stepped sweep added six repaints of its own.
import { money } from '../../format.js';
import { uiState, kpiStart } from '../../state.js';
import { RING } from './markup.js';
import { paintedWithoutCompositing } from '../../cycle.js';

const PAINTED_STEP_MS = 100;
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// A count-up started while another one runs on the same element replaces it, so that the older
// one's frames never write its stale target after the newer one ended.
const counting = new WeakMap();

// Writes on `el` the figures from `from` to `to`, each through `write(el, x)`.
function countUp(el, from, to, write) {
  if (!el) return;
  const run = {};
  counting.set(el, run);
  if (reducedMotion() || from === to) {
    write(el, to);
    return;
  }
  write(el, from);
  const start = performance.now();
  const every = paintedWithoutCompositing() ? PAINTED_STEP_MS : 0;
  let written = start;
  const step = (now) => {
    if (counting.get(el) !== run) return;
    const p = Math.min(1, (now - start) / 700);
    if (p === 1 || now - written >= every) {
      written = now;
      const e = 1 - Math.pow(1 - p, 3);
      write(el, from + (to - from) * e);
    }
    if (p < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

const text = (format) => (el, x) => (el.textContent = format(x));
const ringOffset = (rate) => String(RING * (1 - rate / 100));

export function noteKpis() {
  const c = uiState.rec.counts;
  kpiStart.rate = c.justifiedRate;
  kpiStart.bad = c.badAmount;
}

/** Counts the KPI row's rate, amount and ring up from the figures last shown to this answer's. */
export function animateKpis() {
  const c = uiState.rec.counts;
  const ring = document.getElementById('ringFg');
  const rate = text((x) => `${Math.round(x)} %`);
  if (ring && paintedWithoutCompositing()) {
    // The ring written with the rate, in its frames.
    countUp(document.getElementById('kRate'), kpiStart.rate, c.justifiedRate, (el, x) => {
      rate(el, x);
      ring.style.strokeDashoffset = ringOffset(x);
    });
  } else {
    countUp(document.getElementById('kRate'), kpiStart.rate, c.justifiedRate, rate);
    if (ring) sweepRing(ring, kpiStart.rate, c.justifiedRate);
  }
  countUp(document.getElementById('kBad'), kpiStart.bad, c.badAmount, text(money));
  noteKpis();
}

// Composited, the ring sweeps by its own transition, from the previous figure two frames later.
function sweepRing(ring, from, to) {
  if (reducedMotion()) {
    ring.style.strokeDashoffset = ringOffset(to);
    return;
  }
  ring.style.strokeDashoffset = ringOffset(from);
  requestAnimationFrame(() => requestAnimationFrame(() => (ring.style.strokeDashoffset = ringOffset(to))));
}

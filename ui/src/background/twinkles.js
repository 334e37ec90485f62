// The stylesheet's twinkle animations run at the web view's full frame rate;
// painted without compositing, every frame of them is a repaint of its own.
// Held paused and moved on by the background's loop 5 times a second, in the
// frames that draw the tiles, they keep their keyframes, easing and delays.
// This module is the background's one hand on the page's own animations.
import { inflate } from './boxes.js';

// Animation → document time (ms) at which its own time was 0. Kept with the
// animation, whoever paces it: the time it had when first held is its own.
const paced = new WeakMap();

/** The document's twinkle animations. Asking the document for its animations brings its style up to date, so the list is kept until the page changes. */
export const twinkleAnimations = (doc) => (doc?.getAnimations?.() ?? []).filter((anim) => anim.animationName?.startsWith('twinkle'));

/** Moves the twinkle animations `anims` to `nowMs` (ms of the document timeline); answers how many. */
export function paceTwinkles(anims, nowMs) {
  for (const anim of anims) {
    if (!paced.has(anim)) {
      paced.set(anim, nowMs - (anim.currentTime ?? 0));
      anim.pause();
    }
    anim.currentTime = nowMs - paced.get(anim);
  }
  return anims.length;
}

/**
 * The pacer of `doc`'s twinkles. Squares side by side are damaged as one
 * rectangle (their row), by an invisible step of its background moved on
 * with them, so that the squares of a frame stay a few rectangles.
 */
export class TwinklePacer {
  constructor(doc) {
    this.doc = doc;
    this.rows = new WeakMap(); // parent element → its background step
    this.boxes = new Map(); // element → its box in CSS pixels, read once a layout
    this.twinkles = null; // the document's twinkle animations, read once a change of the page
  }

  /** Moves the twinkles that `keep` answers true for to `nowMs`; answers the rectangles they damage, in CSS pixels. */
  step(nowMs, keep) {
    this.twinkles ??= twinkleAnimations(this.doc);
    const moving = this.twinkles.filter(keep);
    const rects = [];
    const seen = new Set();
    for (const anim of moving) {
      const el = anim.effect?.target;
      if (!el?.getBoundingClientRect) continue;
      const row = anim.effect.pseudoElement ? null : el.parentElement;
      const what = row && row.childElementCount > 1 ? row : el;
      if (seen.has(what)) continue;
      seen.add(what);
      if (what === row) this.stepRow(row);
      rects.push(this.boxOf(what));
    }
    paceTwinkles(moving, nowMs);
    return rects;
  }

  /** The page's layout changed: boxes and the list are read again. */
  layoutMoved() {
    this.boxes = new Map();
    this.twinkles = null;
  }

  /** A twinkle began, perhaps by a change of style alone: the list is read again. */
  started() {
    this.twinkles = null;
  }

  // Moves on the invisible background step of a row of squares.
  stepRow(row) {
    if (!this.rows.has(row) && row.animate) {
      const step = row.animate([{ backgroundColor: 'rgba(0, 0, 0, 0)' }, { backgroundColor: 'rgba(0, 0, 0, 0.004)' }], { duration: 2, fill: 'both' });
      step.pause();
      this.rows.set(row, step);
    }
    const step = this.rows.get(row);
    if (step) step.currentTime = step.currentTime ? 0 : 2;
  }

  // An element's box in CSS pixels, padded for edge pixels; read once a layout.
  boxOf(el) {
    if (!this.boxes.has(el)) {
      const r = el.getBoundingClientRect();
      this.boxes.set(el, inflate({ x0: Math.floor(r.left), y0: Math.floor(r.top), x1: Math.ceil(r.right), y1: Math.ceil(r.bottom) }, 1));
    }
    return this.boxes.get(el);
  }
}

// What one frame of the background draws, so that the web view's repaint of
// it stays small: on the one shared canvas, one compact area; painted without
// compositing, the tiles whose damage adds little to the frame's. Pure.
import { areaOf, boundsOf } from './boxes.js';

/**
 * Which of the areas (each a list of boxes) to draw in one frame: the first
 * from `start` on, and every other one that keeps the bounds of the lot
 * within twice the area drawn. A frame's damage on a canvas is the bounds of
 * all it drew, so two tiles far apart drawn together would repaint all the
 * page between them; they are drawn in frames of their own instead.
 */
export function compactGroup(areas, start = 0) {
  const n = areas.length;
  if (n === 0) return [];
  const first = ((start % n) + n) % n;
  const chosen = [first];
  let rects = [...areas[first]];
  let drawn = rects.reduce((sum, r) => sum + areaOf(r), 0);
  for (let k = 1; k < n; k++) {
    const i = (first + k) % n;
    const more = areas[i].reduce((sum, r) => sum + areaOf(r), 0);
    const all = [...rects, ...areas[i]];
    if (areaOf(boundsOf(all)) <= 2 * (drawn + more)) {
      chosen.push(i);
      rects = all;
      drawn += more;
    }
  }
  return chosen.sort((a, b) => a - b);
}

// Painted without compositing, the web view repaints in software each
// rectangle a change touches, at a cost of a few milliseconds a frame besides
// its pixels; past ten rectangles in one frame it repaints their bounds
// instead, and also where the rectangles fill a quarter of their bounds or
// more. These model what one frame's damage costs, to choose what goes in it.

/** The damage `rects` as the disjoint rectangles of their union: bands from top to bottom, spans left to right, equal bands joined. */
export function regionRects(rects) {
  // Run once or twice a wake for each changed tile: plain loops, few objects.
  const rs = rects.filter((r) => r.x1 > r.x0 && r.y1 > r.y0);
  const ys = [];
  for (const r of rs) ys.push(r.y0, r.y1);
  ys.sort((p, q) => p - q);
  const out = [];
  let prev = null; // the last band: its spans, flat, and the rectangles it made
  for (let k = 0; k + 1 < ys.length; k++) {
    const y0 = ys[k];
    const y1 = ys[k + 1];
    if (y0 === y1) continue;
    const xs = [];
    for (const r of rs) if (r.y0 <= y0 && r.y1 >= y1) xs.push(r);
    xs.sort((p, q) => p.x0 - q.x0);
    const spans = [];
    for (const r of xs) {
      if (spans.length && r.x0 <= spans[spans.length - 1]) spans[spans.length - 1] = Math.max(spans[spans.length - 1], r.x1);
      else spans.push(r.x0, r.x1);
    }
    if (spans.length === 0) {
      prev = null;
      continue;
    }
    if (prev && prev.y1 === y0 && prev.spans.length === spans.length && prev.spans.every((x, i) => x === spans[i])) {
      prev.y1 = y1;
      for (const r of prev.made) r.y1 = y1;
      continue;
    }
    const made = [];
    for (let i = 0; i < spans.length; i += 2) made.push({ x0: spans[i], y0, x1: spans[i + 1], y1 });
    out.push(...made);
    prev = { y1, spans, made };
  }
  return out;
}

const MAX_RECTS = 10;
// Each rectangle is painted on a pass of its own over the page, which costs
// about as much as this many pixels (measured on llvmpipe).
const RECT_PX = 35000;

/** What the web view spends on one frame's damage `rects`, in pixels. */
export function repaintCost(rects) {
  const rs = regionRects(rects);
  if (rs.length === 0) return 0;
  const whole = areaOf(boundsOf(rs));
  const parts = rs.reduce((sum, r) => sum + areaOf(r), 0);
  if (rs.length === 1 || rs.length > MAX_RECTS || parts >= whole / 4) return whole + RECT_PX;
  return parts + rs.length * RECT_PX;
}

/**
 * Which of `candidates` (damage rectangles, the most urgent first) to draw in
 * a frame that already damages `base`: the first `due` whatever they cost,
 * then each one that adds no more than it would cost alone in a later frame
 * (which the twinkles make anyway). With nothing else in the frame the first
 * always goes.
 */
export function chooseDraws(base, candidates, due = 0) {
  const chosen = [];
  const rects = [...base];
  let cost = repaintCost(rects);
  candidates.forEach((c, i) => {
    const next = repaintCost([...rects, c]);
    if (i < due || rects.length === 0 || next - cost <= areaOf(c) + RECT_PX) {
      chosen.push(i);
      rects.push(c);
      cost = next;
    }
  });
  return chosen;
}

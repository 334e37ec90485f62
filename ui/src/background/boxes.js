// Rectangles {x0, y0, x1, y1} in pixels, as the background reasons about
// them: a tile's box, their overlaps, what of a box the page leaves visible.
// Pure.

/** Pixel box {x0, y0, x1, y1} of a w×h image at (x, y) under the transform m, padded for edge pixels. */
export function boxOf(m, x, y, w, h) {
  const [a, b, c, d, e, f] = m;
  const xs = [];
  const ys = [];
  for (const [px, py] of [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]) {
    xs.push(a * px + c * py + e);
    ys.push(b * px + d * py + f);
  }
  return { x0: Math.floor(Math.min(...xs)) - 1, y0: Math.floor(Math.min(...ys)) - 1, x1: Math.ceil(Math.max(...xs)) + 1, y1: Math.ceil(Math.max(...ys)) + 1 };
}

/** Whether two boxes overlap (touching is not overlapping). */
export const meets = (p, q) => p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1;

export const areaOf = (r) => Math.max(0, r.x1 - r.x0) * Math.max(0, r.y1 - r.y0);

export const boundsOf = (rs) => ({
  x0: Math.min(...rs.map((r) => r.x0)), y0: Math.min(...rs.map((r) => r.y0)),
  x1: Math.max(...rs.map((r) => r.x1)), y1: Math.max(...rs.map((r) => r.y1)),
});

/** The box `r` grown by `d` pixels on each side. */
export const inflate = (r, d) => ({ x0: r.x0 - d, y0: r.y0 - d, x1: r.x1 + d, y1: r.y1 + d });

/** Boxes that overlap merged into their bounds, so no area is cleared twice in one frame. */
export function mergeBoxes(boxes) {
  const out = boxes.map((b) => ({ ...b }));
  for (let merged = true; merged; ) {
    merged = false;
    for (let i = 0; i < out.length && !merged; i++) {
      for (let j = i + 1; j < out.length; j++) {
        if (!meets(out[i], out[j])) continue;
        const q = out.splice(j, 1)[0];
        const p = out[i];
        out[i] = { x0: Math.min(p.x0, q.x0), y0: Math.min(p.y0, q.y0), x1: Math.max(p.x1, q.x1), y1: Math.max(p.y1, q.y1) };
        merged = true;
        break;
      }
    }
  }
  return out;
}

/** What of the box `r` is left once the opaque rectangles `holes` cover it: a list of disjoint boxes. */
export function visibleParts(r, holes) {
  let parts = areaOf(r) > 0 ? [r] : [];
  for (const h of holes) {
    const next = [];
    for (const p of parts) {
      if (!meets(p, h)) {
        next.push(p);
        continue;
      }
      // Bands above and below the hole, then left and right of it between them.
      const y0 = Math.max(p.y0, h.y0);
      const y1 = Math.min(p.y1, h.y1);
      if (p.y0 < h.y0) next.push({ x0: p.x0, y0: p.y0, x1: p.x1, y1: h.y0 });
      if (h.y1 < p.y1) next.push({ x0: p.x0, y0: h.y1, x1: p.x1, y1: p.y1 });
      if (p.x0 < h.x0) next.push({ x0: p.x0, y0, x1: h.x0, y1 });
      if (h.x1 < p.x1) next.push({ x0: h.x1, y0, x1: p.x1, y1 });
    }
    parts = next;
    if (parts.length === 0) break;
  }
  return parts;
}

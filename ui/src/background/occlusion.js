// What of the page hides the background: its opaque blocks, under which a
// tile's change cannot be seen and is not drawn, and the title bar and the
// sidebar, which let only part of it through. Read from the page's computed
// styles on a layout change, not per frame.
import { meets, visibleParts } from './boxes.js';

/** Parses a computed CSS colour's alpha: 1 for rgb(), the fourth number for rgba(). */
const alphaOfColour = (c) => {
  const m = /rgba?\(([^)]*)\)/.exec(c || '');
  if (!m) return 0;
  const parts = m[1].split(/[ ,/]+/).filter(Boolean);
  return parts.length > 3 ? Number(parts[3]) : 1;
};

/**
 * The rectangles (CSS pixels) the page's opaque blocks cover over the
 * background: the parts of the work area and the open sheet whose own
 * background is a solid colour, their rounded corners left out, cut to what
 * of the work area shows.
 */
export function opaqueRects(doc, env) {
  const out = [];
  const work = doc.querySelector?.('.work');
  const add = (el, clip) => {
    const style = env.getComputedStyle(el);
    if (alphaOfColour(style.backgroundColor) < 1 || style.opacity !== '1' || style.filter !== 'none') return;
    if (style.visibility !== 'visible') return;
    const b = el.getBoundingClientRect();
    const corners = [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomLeftRadius, style.borderBottomRightRadius];
    const r = Math.ceil(Math.max(...corners.map((c) => parseFloat(c) || 0)));
    const cut = (x0, y0, x1, y1) => {
      const c = { x0: Math.max(x0, clip.x0), y0: Math.max(y0, clip.y0), x1: Math.min(x1, clip.x1), y1: Math.min(y1, clip.y1) };
      if (c.x1 - c.x0 >= 16 && c.y1 - c.y0 >= 16) out.push(c);
    };
    cut(b.left + r, b.top, b.right - r, b.bottom);
    if (r > 0) cut(b.left, b.top + r, b.right, b.bottom - r);
  };
  if (work) {
    const w = work.getBoundingClientRect();
    const clip = { x0: w.left, y0: w.top, x1: w.left + work.clientWidth, y1: w.top + work.clientHeight };
    for (const el of doc.querySelectorAll('.work > *, .work > * > *, .work > * > * > *')) add(el, clip);
  }
  const sheet = doc.querySelector?.('#sheet.open');
  if (sheet) add(sheet, { x0: 0, y0: 0, x1: env.innerWidth, y1: env.innerHeight });
  return out;
}

/**
 * The rectangles (CSS pixels) of the title bar and the sidebar, each with the
 * least opacity of its background: over the background they let through only
 * a fraction of a tile's change, so a small change under them cannot be seen.
 */
export function dimRects(doc, env) {
  const out = [];
  for (const el of doc.querySelectorAll?.('.titlebar, .side') ?? []) {
    const style = env.getComputedStyle(el);
    if (style.opacity !== '1' || style.visibility !== 'visible' || style.display === 'none') continue;
    // Its colour under its gradient: what they let through together.
    const stops = (style.backgroundImage.match(/rgba?\([^)]*\)/g) ?? []).map(alphaOfColour);
    const alpha = 1 - (1 - alphaOfColour(style.backgroundColor)) * (1 - (stops.length ? Math.min(...stops) : 0));
    if (alpha <= 0) continue;
    const b = el.getBoundingClientRect();
    out.push({ x0: b.left, y0: b.top, x1: b.right, y1: b.bottom, alpha });
  }
  return out;
}

/** Whether, of the box `box`, the blocks `next` leave open some part that the blocks `before` hid. */
const uncovers = (box, before, next) => visibleParts(box, next).some((part) => before.some((block) => meets(block, part)));

/** Whether a tile's change by `steps` opacity levels shows through a cover of opacity `alpha`: by half a colour level at least. */
export const showsThrough = (steps, alpha) => Math.abs(steps) * (1 - alpha) >= 0.5;

/**
 * What hides the background on this page, in buffer pixels, as last read.
 * Only the painter that draws a tile on a canvas of its own (`withDim`)
 * needs the title bar and the sidebar.
 */
export class Occlusion {
  constructor(doc, env, withDim) {
    Object.assign(this, { doc, env, withDim });
    // The page's opaque blocks: a tile's change under them is not drawn.
    this.opaque = [];
    // The title bar and the sidebar with their opacity; where they lie a tile
    // is drawn again only once its change since it was last drawn there
    // shows through them.
    this.dim = [];
  }

  /**
   * Reads the page again after a layout change and brings the sprites of
   * `scene` up to date: what of each the page leaves open, and which must be
   * drawn again because the page uncovered part of what was cut from it.
   * `wasCut(i, opaque)`: whether sprite i was last drawn cut by the blocks
   * `opaque`.
   */
  read(scene, wasCut) {
    const { doc, env } = this;
    // A rectangle in CSS pixels as the buffer pixels wholly inside it.
    const inner = (r) => ({ ...r, x0: Math.ceil(r.x0 * scene.ratio), y0: Math.ceil(r.y0 * scene.ratio), x1: Math.floor(r.x1 * scene.ratio), y1: Math.floor(r.y1 * scene.ratio) });
    const next = (doc ? opaqueRects(doc, env) : []).map(inner);
    // Only what the blocks uncovered: the page reads its layout again after each change of text or
    // class, and a tile drawn again for nothing is drawn with the others of that frame, across the
    // window, as one repaint of most of it.
    scene.placed.forEach((at, i) => {
      if (at.drawn < 0) return;
      if (wasCut(i, this.opaque) && uncovers(at.box, this.opaque, next)) at.stale = true;
    });
    this.opaque = next;
    for (const at of scene.placed) at.open = visibleParts(at.box, this.opaque);
    this.dim = this.withDim && doc ? dimRects(doc, env).map(inner) : [];
  }
}

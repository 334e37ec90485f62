// The background's painter when the page is composited (a GPU): the whole
// picture on the one canvas the page gives, each frame clearing and drawing
// again one compact area of it where tiles changed and the page shows them.
import { meets, mergeBoxes, visibleParts } from './boxes.js';
import { compactGroup } from './damage.js';

/**
 * The painter on `canvas` (its 2D context `ctx`) for the sprites of `scene`,
 * leaving out what the page's blocks in `occlusion` cover.
 */
export class SharedCanvas {
  constructor(canvas, ctx, scene, occlusion) {
    Object.assign(this, { canvas, ctx, scene, occlusion });
  }

  /** Sizes the canvas to the drawing buffer `{width, height}`, which clears it. */
  resize({ width, height }) {
    this.canvas.width = width;
    this.canvas.height = height;
  }

  /** The picture drawn whole at `tSeconds`. */
  drawAll(tSeconds) {
    const { ctx, scene } = this;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    scene.sprites.forEach((_, i) => {
      if (!scene.ready(i)) return;
      const alpha = scene.alphaOf(i, tSeconds);
      scene.paint(i, alpha, ctx);
      scene.drew(i, alpha);
    });
    ctx.globalAlpha = 1;
  }

  /**
   * One compact area of the canvas for the sprites `changed` (`alphas` by
   * sprite) at `tSeconds`. Each changed box, cut to what the page leaves
   * visible, is cleared and every tile over it drawn again in order, clipped
   * to it. Answers whether changes are left for a later frame.
   */
  drawChanged(alphas, changed, _twinkleDamage, tSeconds) {
    const { placed } = this.scene;
    const boxes = mergeBoxes(changed.map((i) => placed[i].box));
    const areas = boxes.map((box) => visibleParts(box, this.occlusion.opaque));
    const shown = areas.map((_, i) => i).filter((i) => areas[i].length > 0);
    // The area waiting longest goes first, so none is put off for long.
    const waited = shown.map((bi) => Math.min(tSeconds, ...placed.filter((at) => at.sinceSeconds != null && meets(at.box, boxes[bi])).map((at) => at.sinceSeconds)));
    const oldest = waited.indexOf(Math.min(...waited));
    const pick = compactGroup(shown.map((i) => areas[i]), oldest).map((j) => shown[j]);
    for (const bi of pick) this.drawArea(boxes[bi], areas[bi], alphas);
    this.ctx.globalAlpha = 1;
    return pick.length < shown.length;
  }

  /** Clears the visible `parts` of `box` and draws again every tile over it. */
  drawArea(box, parts, alphas) {
    const { ctx, scene } = this;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    for (const p of parts) ctx.rect(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
    ctx.clip();
    for (const p of parts) ctx.clearRect(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
    alphas.forEach((alpha, i) => {
      const b = scene.placed[i].box;
      if (alpha === null || !meets(b, box)) return;
      scene.paint(i, alpha, ctx);
      // A tile wholly inside the box is drawn whole (what the page hides
      // of it does not count); one reaching out of it only in part.
      if (b.x0 >= box.x0 && b.y0 >= box.y0 && b.x1 <= box.x1 && b.y1 <= box.y1) scene.drew(i, alpha);
    });
    ctx.restore();
  }

  /** Whether sprite i was last drawn cut: whether a block of `opaque` lay over its box. */
  wasCut(i, opaque) {
    return opaque.some((o) => meets(o, this.scene.placed[i].box));
  }
}

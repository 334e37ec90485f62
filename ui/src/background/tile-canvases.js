// The background's painter when the page is painted without compositing: a
// small canvas for each tile, in a layer after the page's one canvas (put
// aside), so a tile's change damages its own box only; a wake draws the
// changed tiles that keep the frame's repaint small, the others later.
import { areaOf, boundsOf, inflate, meets, visibleParts } from './boxes.js';
import { level } from './cluster.js';
import { chooseDraws } from './damage.js';
import { showsThrough } from './occlusion.js';

const OVERDUE_S = 1; // a tile put off this long goes in the next frame whatever it costs

/**
 * The painter for the sprites of `scene` on canvases of their own, made in
 * `doc` in a layer beside `canvas`, leaving out what `occlusion` covers.
 */
export class TileCanvases {
  constructor(doc, canvas, scene, occlusion) {
    Object.assign(this, { doc, scene, occlusion });
    this.holder = doc.createElement('div');
    this.holder.className = 'bg-tiles';
    this.holder.setAttribute('aria-hidden', 'true');
    canvas.after(this.holder);
    canvas.style.display = 'none';
    // Per sprite: its canvas's context, the parts of its box it was last
    // drawn in (null: all of it), and its copy at full strength.
    this.own = [];
  }

  /** A canvas at each sprite's box, for a drawing buffer of `ratio` buffer pixels a CSS pixel. */
  resize({ ratio }) {
    this.holder.replaceChildren();
    this.own = this.scene.placed.map((at) => {
      const { x0, y0, x1, y1 } = at.box;
      const c = this.doc.createElement('canvas');
      c.width = x1 - x0;
      c.height = y1 - y0;
      Object.assign(c.style, { left: `${x0 / ratio}px`, top: `${y0 / ratio}px`, width: `${c.width / ratio}px`, height: `${c.height / ratio}px` });
      this.holder.append(c);
      return { ctx: c.getContext('2d', { willReadFrequently: true }), parts: null, pre: null };
    });
  }

  /** Every tile drawn whole at `tSeconds`. */
  drawAll(tSeconds) {
    this.scene.sprites.forEach((_, i) => {
      if (this.scene.ready(i)) this.drawOwn(i, this.scene.alphaOf(i, tSeconds), null);
    });
  }

  /**
   * The sprites `changed` (`alphas` by sprite) at `tSeconds`, each where the
   * page lets it show, the longest waiting first; one that would make the
   * frame's repaint (already `twinkleDamage`, CSS pixels) much dearer than
   * it is waits for a later wake, at most about a second. Answers false: a
   * wake leaves nothing it must come back for sooner.
   */
  drawChanged(alphas, changed, twinkleDamage, tSeconds) {
    const { placed, ratio } = this.scene;
    const todo = [];
    for (const i of changed) {
      const at = placed[i];
      const lvl = level(alphas[i]);
      const held = at.stale ? [] : this.occlusion.dim.filter((d) => meets(d, at.box) && !showsThrough(lvl - at.drawnDim, d.alpha));
      const parts = held.length ? at.open.flatMap((p) => visibleParts(p, held)) : at.open;
      if (parts.length === 0) continue; // drawn again once uncovered, or once its change shows
      const whole = parts.length === 1 && areaOf(parts[0]) === areaOf(at.box);
      todo.push({ i, parts: whole ? null : parts, dimToo: held.length === 0, damage: inflate(boundsOf(parts), 1) });
    }
    todo.sort((p, q) => placed[p.i].sinceSeconds - placed[q.i].sinceSeconds);
    const css = (r) => ({ x0: Math.floor(r.x0 / ratio), y0: Math.floor(r.y0 / ratio), x1: Math.ceil(r.x1 / ratio), y1: Math.ceil(r.y1 / ratio) });
    const due = todo.filter((d) => tSeconds - placed[d.i].sinceSeconds >= OVERDUE_S).length;
    const pick = chooseDraws(twinkleDamage, todo.map((d) => css(d.damage)), due);
    for (const j of pick) this.drawOwn(todo[j].i, alphas[todo[j].i], todo[j].parts, todo[j].dimToo);
    return false;
  }

  /** Draws sprite i at `alpha` on its canvas, in `parts` of its box (null: all of it). */
  drawOwn(i, alpha, parts, dimToo = true) {
    const own = this.own[i];
    const c = own.ctx;
    const { x0, y0, x1, y1 } = this.scene.placed[i].box;
    c.save();
    c.setTransform(1, 0, 0, 1, 0, 0);
    if (parts) {
      c.beginPath();
      for (const p of parts) c.rect(p.x0 - x0, p.y0 - y0, p.x1 - p.x0, p.y1 - p.y0);
      c.clip();
      for (const p of parts) c.clearRect(p.x0 - x0, p.y0 - y0, p.x1 - p.x0, p.y1 - p.y0);
    } else {
      c.clearRect(0, 0, x1 - x0, y1 - y0);
    }
    // The tile drawn once at full strength on a canvas of the box's size:
    // each change is then a plain copy at the new opacity.
    if (!own.pre) {
      own.pre = this.doc.createElement('canvas');
      own.pre.width = x1 - x0;
      own.pre.height = y1 - y0;
      this.scene.paint(i, 1, own.pre.getContext('2d'), x0, y0);
    }
    c.globalAlpha = alpha;
    c.drawImage(own.pre, 0, 0);
    c.restore();
    own.parts = parts;
    this.scene.drew(i, alpha, dimToo);
  }

  /** Whether sprite i was last drawn cut, in parts of its box. */
  wasCut(i) {
    return this.own[i].parts !== null;
  }
}

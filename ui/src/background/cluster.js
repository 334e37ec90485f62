// The background's design: four copies of a cluster of nine tiles on a
// 1920×1080 picture, each tile breathing at its own seeded pace, and how the
// picture covers a window of any size. Pure: no DOM, no clock.
import { TILES } from './tiles.js';
import { boxOf } from './boxes.js';

/** Cluster copies as canvas transforms (a, b, c, d, e, f) onto a 1920×1080 picture. */
export const MATS = [
  [1.3003, -0.5743, 0.5736, 1.2986, -279.001, 146.317],
  [1.3003, -0.5743, 0.5736, 1.2986, 755.999, -58.683],
  [-1.2799, 0.6185, 0.6177, 1.2782, 793.333, 128],
  [-1.2799, 0.6185, 0.6177, 1.2782, 1827.333, -116],
];

const DESIGN_W = 1920;
const DESIGN_H = 1080;
const MAX_ALPHA = 0.18;

/** Park–Miller minimal standard generator: the same tiles breathe the same way on every start. */
export function parkMiller(seed) {
  let state = seed;
  return () => {
    state = (state * 16807) % 2147483647;
    return state / 2147483647;
  };
}

/** The 36 sprites, copy by copy and tile by tile, with their seeded phase and speed. */
export function makeSprites() {
  const draw = parkMiller(11);
  const sprites = [];
  MATS.forEach((m, mi) => {
    TILES.forEach((p, pi) => {
      const ph = draw() * 2 * Math.PI;
      const sp = 0.3 + draw() * 0.7;
      sprites.push({ m, mi, p: pi, ph, sp, spark: 0, gen: 0 });
    });
  });
  return sprites;
}

/** Scale and offsets that make the design picture cover a W×H window, centred. */
export function cover(w, h) {
  const s = Math.max(w / DESIGN_W, h / DESIGN_H);
  return { s, cx: (w - DESIGN_W * s) / 2, cy: (h - DESIGN_H * s) / 2 };
}

/** The drawing buffer for a window, the pixel ratio held at 2. */
export function bufferSize(w, h, dpr) {
  const ratio = Math.min(dpr || 1, 2);
  return { ratio, width: Math.round(w * ratio), height: Math.round(h * ratio) };
}

/** A tile's opacity from its breathing level r (0..1) and its spark level. */
export function tileAlpha(r, spark) {
  return Math.min(MAX_ALPHA, 0.05 * (0.78 + 0.5 * r) + spark * 0.075);
}

/** The opacity of `sprite` at `tSeconds`; held at mid-breath for reduced motion (`still`). */
export const alphaAt = (sprite, tSeconds, still) =>
  tileAlpha(still ? 0.5 : 0.5 + 0.5 * Math.sin(tSeconds * sprite.sp + sprite.ph), sprite.spark);

/** The level a tile's opacity leaves in an 8-bit buffer: what can be seen change. */
export const level = (alpha) => Math.round(alpha * 255);

/**
 * Where each of `sprites` lies on a w×h window's buffer of `ratio` buffer
 * pixels a CSS pixel: its transform and its box, in buffer pixels.
 */
export function placeSprites(sprites, w, h, ratio) {
  const { s, cx, cy } = cover(w, h);
  const k = ratio * s;
  return sprites.map((sp) => {
    const [a, b, c, d, e, f] = sp.m;
    const m = [k * a, k * b, k * c, k * d, ratio * (s * e + cx), ratio * (s * f + cy)];
    const t = TILES[sp.p];
    return { m, box: boxOf(m, t.x, t.y, t.width, t.height) };
  });
}

// The decorative background: four copies of a cluster of nine faint white
// tiles, each breathing slowly, one of them now and then lighting up. It runs
// on its own for the life of the page and talks to nothing else.
import { TILES } from './tiles.js';

/** Cluster copies as canvas transforms (a, b, c, d, e, f) onto a 1920×1080 picture. */
export const MATS = [
  [1.3003, -0.5743, 0.5736, 1.2986, -279.001, 146.317],
  [1.3003, -0.5743, 0.5736, 1.2986, 755.999, -58.683],
  [-1.2799, 0.6185, 0.6177, 1.2782, 793.333, 128],
  [-1.2799, 0.6185, 0.6177, 1.2782, 1827.333, -116],
];

const DESIGN_W = 1920;
const DESIGN_H = 1080;
const MIN_FRAME_MS = 40; // at most 25 drawn frames a second
const SPARK_CHANCE = 0.028;
const SPARK_DECAY = 0.95;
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

/**
 * Starts the animation on a canvas. `env` is the page's window; tests pass a
 * stand-in. Gives nothing back; the loop is never stopped.
 */
export function startBackground(canvas, env = globalThis) {
  const ctx = canvas?.getContext?.('2d');
  if (!ctx) return;
  const still = !!env.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

  const sprites = makeSprites();
  let loaded = 0;
  const images = TILES.map((tile) => {
    const img = new env.Image();
    img.onload = () => {
      loaded += 1;
      if (loaded === TILES.length && still) draw(0);
    };
    img.src = tile.src;
    return img;
  });

  let view = { w: 0, h: 0, ratio: 1 };
  const size = () => {
    const w = env.innerWidth;
    const h = env.innerHeight;
    const b = bufferSize(w, h, env.devicePixelRatio);
    canvas.width = b.width;
    canvas.height = b.height;
    view = { w, h, ratio: b.ratio };
  };

  function draw(t) {
    const { s, cx, cy } = cover(view.w, view.h);
    const k = view.ratio * s;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    for (const sp of sprites) {
      const img = images[sp.p];
      if (!img.complete || !img.width) continue;
      const r = still ? 0.5 : 0.5 + 0.5 * Math.sin(t * sp.sp + sp.ph);
      ctx.globalAlpha = tileAlpha(r, sp.spark);
      sp.spark *= SPARK_DECAY;
      const [a, b, c, d, e, f] = sp.m;
      ctx.setTransform(k * a, k * b, k * c, k * d, view.ratio * (s * e + cx), view.ratio * (s * f + cy));
      const tile = TILES[sp.p];
      ctx.drawImage(img, tile.x, tile.y);
    }
    ctx.globalAlpha = 1;
  }

  // Every spark lights exactly one tile: with this cluster no two tiles lie
  // close enough for a spark to pass on, so no chain is kept.
  let generation = 0;
  const spark = (sprite, strength, gen) => {
    if (sprite.gen === gen || strength < 0.22) return;
    sprite.gen = gen;
    sprite.spark = Math.max(sprite.spark, strength);
  };

  let last = -Infinity;
  const frame = (T) => {
    env.requestAnimationFrame(frame);
    if (env.document?.hidden) return;
    if (T - last < MIN_FRAME_MS) return;
    last = T;
    if (env.Math.random() < SPARK_CHANCE) {
      generation += 1;
      spark(sprites[Math.floor(env.Math.random() * sprites.length)], 1, generation);
    }
    draw(T / 1000);
  };

  size();
  let resizeTimer = null;
  env.addEventListener('resize', () => {
    env.clearTimeout(resizeTimer);
    resizeTimer = env.setTimeout(() => {
      size();
      if (still) draw(0);
    }, 120);
  });
  if (!still) env.requestAnimationFrame(frame);
}

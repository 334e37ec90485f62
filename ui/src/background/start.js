// The decorative background: four copies of a cluster of nine faint white
// tiles, each breathing slowly, one of them now and then lighting up. This
// module starts it and wires its parts to the page, which it watches for
// what moves the page's blocks; painted without compositing it also paces
// the page's twinkle animations and flattens the page's gradient.
import { Scene } from './scene.js';
import { Occlusion } from './occlusion.js';
import { SharedCanvas } from './shared-canvas.js';
import { TileCanvases } from './tile-canvases.js';
import { TwinklePacer } from './twinkles.js';
import { Sparks } from './sparks.js';
import { Loop } from './loop.js';
import { flattenPageGradient } from './gradient.js';

/**
 * Starts the animation on a canvas. `env` is the page's window; tests pass a
 * stand-in. Gives nothing back; the loop is never stopped.
 *
 * A frame redraws only the tiles whose opacity moved by a visible step: the
 * breathing moves a tile by one step in a third of a second at the fastest, a
 * fading spark by one step a frame. Nothing is drawn while the page is hidden.
 *
 * Composited (a GPU), the picture is one canvas, the loop wakes on animation
 * frames every 60 ms, every 40 ms while a spark fades, and each frame draws
 * one compact area of it. Painted without compositing (the host marks the
 * page so), each tile has a small canvas of its own, so a tile's change
 * damages its own box only; the loop wakes on timers 5 times a second
 * and in one wake moves the twinkling squares on and draws the changed tiles
 * that keep the frame's repaint small, the others in a later wake.
 */
export function startBackground(canvas, env = globalThis) {
  // A canvas kept in main memory: one drawn by the GPU would be read back
  // whole for every repaint when the page is painted without compositing.
  const ctx = canvas?.getContext?.('2d', { willReadFrequently: true });
  if (!ctx) return;
  const doc = env.document;
  const still = !!env.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  const painted = doc?.documentElement?.dataset?.compositing === 'off' && typeof doc.createElement === 'function';

  // The parts, each holding its own state.
  const scene = new Scene(env, still);
  const occlusion = new Occlusion(doc, env, painted);
  const painter = painted ? new TileCanvases(doc, canvas, scene, occlusion) : new SharedCanvas(canvas, ctx, scene, occlusion);
  const twinkles = new TwinklePacer(doc);
  const sparks = new Sparks(scene.sprites, () => env.Math.random());
  const loop = new Loop({ env, doc, painted, scene, occlusion, painter, twinkles, sparks });

  // Reduced motion: one still picture once the images are in, and after each resize.
  scene.load(() => {
    if (still) painter.drawAll(0);
  });
  const size = () => painter.resize(scene.place());
  size();
  const regrade = painted && doc.body && env.URL?.createObjectURL ? flattenPageGradient(doc, env) : null;
  followPage(doc, env, loop, twinkles);
  onResize(env, () => {
    size();
    regrade?.();
    loop.pageMoved();
    if (still) painter.drawAll(0);
  });
  if (!still) {
    doc?.addEventListener?.('visibilitychange', () => loop.visibilityChanged());
    loop.start();
  }
}

// What moves the page's blocks: a change of the page, a scroll, the end of a
// transition or an entry animation (a resize, below). A twinkle begun by a
// change of style alone is found and held paced.
function followPage(doc, env, loop, twinkles) {
  const moved = () => loop.pageMoved();
  if (env.MutationObserver && doc?.body) {
    new env.MutationObserver(moved).observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
  }
  for (const type of ['scroll', 'transitionend', 'animationend']) doc?.addEventListener?.(type, moved, true);
  doc?.addEventListener?.('animationstart', (e) => {
    if (String(e?.animationName).startsWith('twinkle')) twinkles.started();
  }, true);
}

// Runs `redo` once a resize has settled for 120 ms.
function onResize(env, redo) {
  let timer = null;
  env.addEventListener('resize', () => {
    env.clearTimeout(timer);
    timer = env.setTimeout(redo, 120);
  });
}

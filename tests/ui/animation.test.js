import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parkMiller, makeSprites, cover, bufferSize, tileAlpha, startBackground, MATS } from '../../ui/src/animation.js';
import { TILES } from '../../ui/src/tiles.js';

test('the generator is the minimal standard one seeded with 11', () => {
  const draw = parkMiller(11);
  const first = [draw(), draw(), draw()];
  assert.deepEqual(first.map((x) => Math.round(x * 2147483647)), [184877, 959744092, 669281627]);
});

test('sprites take their phase and speed in sprite order', () => {
  const sprites = makeSprites();
  assert.equal(sprites.length, 36);
  const draw = parkMiller(11);
  const ph = draw() * 2 * Math.PI;
  const sp = 0.3 + draw() * 0.7;
  assert.equal(sprites[0].ph, ph);
  assert.equal(sprites[0].sp, sp);
  assert.deepEqual([sprites[9].mi, sprites[9].p], [1, 0]);
  assert.ok(sprites.every((s) => s.sp >= 0.3 && s.sp <= 1 && s.ph >= 0 && s.ph < 2 * Math.PI));
  assert.deepEqual(makeSprites().map((s) => s.ph), sprites.map((s) => s.ph), 'same on every start');
});

test('the design picture covers the window, centred', () => {
  assert.deepEqual(cover(1920, 1080), { s: 1, cx: 0, cy: 0 });
  assert.deepEqual(cover(960, 1080), { s: 1, cx: -480, cy: 0 });
  const c = cover(1440, 900);
  assert.equal(c.s, 900 / 1080);
  assert.ok(Math.abs(c.cx + 80) < 1e-9 && c.cy === 0);
});

test('the buffer is at most twice the window', () => {
  assert.deepEqual(bufferSize(1440, 900, 3), { ratio: 2, width: 2880, height: 1800 });
  assert.deepEqual(bufferSize(1440, 900, undefined), { ratio: 1, width: 1440, height: 900 });
  assert.deepEqual(bufferSize(1000.4, 600.6, 1.5), { ratio: 1.5, width: 1501, height: 901 });
});

test('tile opacity stays faint', () => {
  assert.equal(tileAlpha(0.5, 0), 0.05 * 1.03);
  assert.ok(Math.abs(tileAlpha(0, 0) - 0.039) < 1e-12);
  assert.ok(Math.abs(tileAlpha(1, 0) - 0.064) < 1e-12);
  assert.ok(Math.abs(tileAlpha(0.5, 1) - (0.0515 + 0.075)) < 1e-12);
  assert.equal(tileAlpha(1, 5), 0.18);
});

test('tiles have the cluster sizes', () => {
  assert.deepEqual(TILES.map((t) => [t.x, t.y, t.width, t.height]), [
    [0, 0, 123, 124], [111, 113, 150, 156], [349, 215, 106, 108], [26, 257, 98, 98], [216, 311, 143, 142],
    [54, 458, 97, 96], [127, 647, 88, 88], [204, 724, 133, 139], [102, 852, 112, 112],
  ]);
  assert.ok(TILES.every((t) => t.src.startsWith('data:image/png;base64,')));
  assert.equal(MATS.length, 4);
});

/** A stand-in window: frames and timers run only when the test says so. */
function fakeWindow({ reduced = false, random = () => 0.5 } = {}) {
  const calls = [];
  const ctx = {
    globalAlpha: 1,
    setTransform: (...m) => calls.push(['setTransform', ...m]),
    clearRect: () => calls.push(['clear']),
    drawImage: (img, x, y) => calls.push(['draw', x, y, ctx.globalAlpha]),
  };
  const canvas = { width: 0, height: 0, getContext: () => ctx };
  const frames = [];
  const timers = [];
  const listeners = {};
  const images = [];
  const env = {
    innerWidth: 1440, innerHeight: 900, devicePixelRatio: 1,
    document: { hidden: false },
    Math: { random },
    matchMedia: () => ({ matches: reduced }),
    requestAnimationFrame: (f) => frames.push(f),
    addEventListener: (type, f) => { listeners[type] = f; },
    setTimeout: (f) => timers.push(f),
    clearTimeout: () => timers.splice(0),
    Image: class { constructor() { this.complete = false; this.width = 0; images.push(this); } },
  };
  const loadAll = () => images.forEach((img) => { img.complete = true; img.width = 10; img.onload(); });
  const tick = (T) => frames.shift()(T);
  return { env, canvas, calls, frames, timers, listeners, loadAll, tick };
}

const draws = (calls) => calls.filter((c) => c[0] === 'draw');

test('the loop draws at most 25 frames a second and nothing while hidden', () => {
  const w = fakeWindow();
  startBackground(w.canvas, w.env);
  assert.deepEqual([w.canvas.width, w.canvas.height], [1440, 900]);
  w.loadAll();
  let drawn = 0;
  for (let T = 1000; T < 2000; T += 1000 / 60) {
    const before = w.calls.length;
    w.tick(T);
    if (w.calls.length > before) drawn += 1;
  }
  assert.ok(drawn <= 25 && drawn >= 20, `drew ${drawn} frames in one second`);
  assert.equal(w.frames.length, 1, 'the loop always asks for its next frame');

  w.env.document.hidden = true;
  const before = w.calls.length;
  for (let T = 3000; T < 4000; T += 50) w.tick(T);
  assert.equal(w.calls.length, before);
  assert.equal(w.frames.length, 1);
});

test('tiles are left out until loaded; every drawn tile stays at or under 0.18', () => {
  // random 0 sparks at every frame, always the first sprite
  const w = fakeWindow({ random: () => 0 });
  startBackground(w.canvas, w.env);
  w.tick(1000);
  assert.equal(draws(w.calls).length, 0);
  w.loadAll();
  for (let T = 2000; T < 12000; T += 41) w.tick(T);
  const d = draws(w.calls);
  assert.equal(d.length % 36, 0);
  assert.ok(d.every((c) => c[3] > 0.03 && c[3] <= 0.18));
  assert.ok(d.some((c) => c[3] > 0.1), 'a sparked tile lights up');
});

test('a spark decays only when frames are drawn', () => {
  let r = 0;
  const w = fakeWindow({ random: () => r });
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.tick(1000); // sparks sprite 0 and draws it at its height
  const lit = draws(w.calls)[0][3];
  r = 0.5; // no more sparks
  w.env.document.hidden = true;
  for (let T = 1100; T < 5000; T += 100) w.tick(T);
  w.env.document.hidden = false;
  w.calls.length = 0;
  w.tick(6000);
  const next = draws(w.calls)[0][3];
  const breath = tileAlpha(0.5 + 0.5 * Math.sin(6 * makeSprites()[0].sp + makeSprites()[0].ph), 0);
  assert.ok(lit > 0.1);
  assert.ok(Math.abs(next - (breath + 0.95 * 0.075)) < 1e-9, 'one decay step for one drawn frame');
});

test('with reduced motion: one still frame once loaded and after each resize, no loop', () => {
  const w = fakeWindow({ reduced: true });
  startBackground(w.canvas, w.env);
  assert.equal(w.frames.length, 0);
  w.loadAll();
  const d = draws(w.calls);
  assert.equal(d.length, 36);
  assert.ok(d.every((c) => c[3] === 0.05 * 1.03));
  w.calls.length = 0;
  w.env.innerWidth = 1024;
  w.listeners.resize();
  w.listeners.resize();
  assert.equal(w.timers.length, 1, 'resizes are coalesced');
  w.timers.shift()();
  assert.equal(w.canvas.width, 1024);
  assert.equal(draws(w.calls).length, 36);
});

test('a 1920×1080 window draws the design picture at scale 1', () => {
  const w = fakeWindow();
  w.env.innerWidth = 1920;
  w.env.innerHeight = 1080;
  w.env.devicePixelRatio = 3;
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.tick(1000);
  assert.deepEqual([w.canvas.width, w.canvas.height], [3840, 2160]);
  const firstSprite = w.calls.filter((c) => c[0] === 'setTransform')[1];
  assert.deepEqual(firstSprite.slice(1), MATS[0].map((v) => 2 * v));
});

test('without a 2D context nothing happens', () => {
  assert.doesNotThrow(() => startBackground({ getContext: () => null }, {}));
  assert.doesNotThrow(() => startBackground(null, {}));
});

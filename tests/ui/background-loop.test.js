// The whole background on a stand-in window whose clock the test moves: the
// loop's wakes and pacing, the sparks, reduced motion, the picture's scale,
// and the page painted without compositing (tiles on canvases of their own,
// the twinkles stepped, the veil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBackground } from '../../ui/src/background/start.js';
import { makeSprites, cover, tileAlpha, MATS, level } from '../../ui/src/background/cluster.js';
import { boxOf } from '../../ui/src/background/boxes.js';
import { TILES } from '../../ui/src/background/tiles.js';

/** A 2D context that records what is drawn on it. */
function fakeContext(calls) {
  const ctx = {
    globalAlpha: 1,
    setTransform: (...m) => calls.push(['setTransform', ...m]),
    clearRect: (...r) => calls.push(['clear', ...r]),
    drawImage: (img, x, y) => calls.push(['draw', x, y, ctx.globalAlpha, img]),
    save() {}, restore() {}, beginPath() {}, rect() {}, clip() {},
  };
  return ctx;
}

/**
 * A page painted without compositing, as far as the background sees it: the
 * host's mark, elements it can make (canvases record their drawing), and the
 * twinkle animations `anims` answers.
 */
function paintedDocument({ anims = () => [], veil = () => null } = {}) {
  const made = [];
  const make = (tag) => {
    const el = {
      tagName: tag, style: {}, children: [], width: 0, height: 0,
      setAttribute() {}, after(next) { this.next = next; }, append(child) { this.children.push(child); }, replaceChildren() { this.children = []; },
    };
    if (tag === 'canvas') {
      el.calls = [];
      el.getContext = () => fakeContext(el.calls);
    }
    made.push(el);
    return el;
  };
  return {
    hidden: false, made,
    documentElement: { dataset: { compositing: 'off' } },
    createElement: make,
    getAnimations: () => anims(),
    getElementById: (id) => (id === 'scrim' ? veil() : null),
  };
}

/** A stand-in window on a clock of its own: timers and frames run only when the test advances it. */
function fakeWindow({ reduced = false, random = () => 0.5, document = null } = {}) {
  const calls = [];
  const ctx = fakeContext(calls);
  const canvas = { width: 0, height: 0, getContext: () => ctx, style: {}, after(next) { this.next = next; } };
  const frames = [];
  let timers = [];
  let nextId = 1;
  const listeners = {};
  const docListeners = {};
  const images = [];
  const w = { now: 0 };
  const env = {
    innerWidth: 1440, innerHeight: 900, devicePixelRatio: 1,
    document: Object.assign(document ?? { hidden: false }, { addEventListener: (type, f) => { docListeners[type] = f; } }),
    performance: { now: () => w.now },
    Math: { random },
    matchMedia: () => ({ matches: reduced }),
    requestAnimationFrame: (f) => frames.push(f),
    addEventListener: (type, f) => { listeners[type] = f; },
    setTimeout: (f, ms = 0) => { const id = nextId++; timers.push({ id, f, at: w.now + ms }); return id; },
    clearTimeout: (id) => { timers = timers.filter((t) => t.id !== id); },
    Image: class { constructor() { this.complete = false; this.width = 0; this.height = 0; images.push(this); } },
  };
  const loadAll = () => images.forEach((img, i) => {
    Object.assign(img, { complete: true, width: TILES[i].width, height: TILES[i].height });
    img.onload();
  });
  // Runs what falls due up to `to` (ms): frames at once, timers at their time.
  const advance = (to) => {
    for (;;) {
      if (frames.length) { w.lastFrame = w.now; frames.shift()(w.now); continue; }
      const due = timers.filter((t) => t.at <= to).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((t) => t !== due);
      w.now = Math.max(w.now, due.at);
      due.f();
    }
    w.now = to;
  };
  const setHidden = (hidden) => { env.document.hidden = hidden; docListeners.visibilitychange?.(); };
  return Object.assign(w, { env, canvas, calls, frames, timers: () => timers, listeners, docListeners, loadAll, advance, setHidden });
}

const draws = (calls) => calls.filter((c) => c[0] === 'draw');
const breath = (sp, ms) => tileAlpha(0.5 + 0.5 * Math.sin((ms / 1000) * sp.sp + sp.ph), 0);

// The alpha each sprite was drawn at last, told apart by its transform and
// place; in sprite order, as the first picture draws them all.
function lastDrawn(calls) {
  const out = new Map();
  let m = null;
  for (const c of calls) {
    if (c[0] === 'setTransform') m = c.slice(1).join();
    if (c[0] === 'draw') out.set(`${m}|${c[1]},${c[2]}`, c[3]);
  }
  return out;
}

/** A twinkle animation of a square in `row` (a stand-in element), held by the loop once it paces it. */
const twinkle = (row = null, inShell = false) => ({
  animationName: 'twinkle', currentTime: 0, paused: false, pause() { this.paused = true; },
  effect: {
    pseudoElement: null,
    target: { parentElement: row, closest: () => (inShell ? {} : null), getBoundingClientRect: () => ({ left: 10, top: 10, right: 15, bottom: 15 }) },
  },
});

test('after every wake each tile shows its current level; only changed tiles are drawn again', () => {
  const w = fakeWindow(); // random 0.5: no spark
  startBackground(w.canvas, w.env);
  w.loadAll();
  const sprites = makeSprites();
  let transforms = null;
  for (let T = 0; T <= 10000; T += 20) {
    w.advance(T);
    const shown = lastDrawn(w.calls);
    transforms ??= [...shown.keys()];
    assert.equal(shown.size, 36);
    // The picture is what a full redraw at the last frame's time would give,
    // but for a tile left for a later frame: it lags by one visible step at most.
    sprites.forEach((sp, i) => assert.ok(Math.abs(level(shown.get(transforms[i])) - level(breath(sp, w.lastFrame))) <= 1, `sprite ${i} at ${T} ms`));
  }
  // No frame clears areas far apart: the bounds of what one frame cleared stay
  // within twice its area (the canvas's damage is those bounds).
  const perFrame = [];
  for (const c of w.calls) {
    if (c[0] === 'setTransform' && c[1] === 1 && c[5] === 0 && perFrame.at(-1)?.open !== true) perFrame.push({ open: true, rects: [] });
    if (c[0] === 'clear') perFrame.at(-1).rects.push({ x0: c[1], y0: c[2], x1: c[1] + c[3], y1: c[2] + c[4] });
    if (c[0] === 'draw' && perFrame.at(-1)) perFrame.at(-1).open = false;
  }
  for (const { rects } of perFrame.slice(1)) {
    const area = rects.reduce((s, r) => s + (r.x1 - r.x0) * (r.y1 - r.y0), 0);
    const b = { x0: Math.min(...rects.map((r) => r.x0)), y0: Math.min(...rects.map((r) => r.y0)), x1: Math.max(...rects.map((r) => r.x1)), y1: Math.max(...rects.map((r) => r.y1)) };
    assert.ok((b.x1 - b.x0) * (b.y1 - b.y0) <= 2 * area + 1, 'a frame draws one compact area');
  }
  const tileDraws = draws(w.calls).length;
  // Everything at 25 frames a second would be 9 000 draws.
  assert.ok(tileDraws > 36 && tileDraws < 9000 / 5, `${tileDraws} tile draws in 10 s`);
  const fullClears = w.calls.filter((c) => c[0] === 'clear' && c[3] === 1440 && c[4] === 900);
  assert.equal(fullClears.length, 1, 'the canvas is cleared whole only for the first picture');
  assert.ok(w.calls.filter((c) => c[0] === 'clear').length > 1, 'changed tiles are cleared box by box');
});

test('without a spark the loop wakes 16 to 25 times a second (catching up areas left for later); while hidden not at all', () => {
  const w = fakeWindow();
  const raf = w.env.requestAnimationFrame;
  let asked = 0;
  w.env.requestAnimationFrame = (f) => { asked += 1; raf(f); };
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.advance(10000);
  assert.ok(asked >= 150 && asked <= 250, `${asked} frames asked for in 10 s`);
  w.setHidden(true);
  w.advance(10500); // the wake already planned runs, then the loop sleeps
  const count = w.calls.length;
  asked = 0;
  w.advance(20000);
  assert.equal(w.calls.length, count);
  assert.ok(asked <= 1);
  w.setHidden(false);
  w.advance(20200);
  assert.ok(asked >= 1, 'showing the page wakes the loop');
});

test('a spark lights one tile, is followed at 25 frames a second, and fades only while drawn', () => {
  let r = 0; // sparks on the first wake, on the first sprite
  const w = fakeWindow({ random: () => r });
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.advance(1000);
  const lit = Math.max(...draws(w.calls).map((c) => c[3]));
  assert.ok(lit > 0.1 && lit <= 0.18);
  r = 0.5; // no more sparks
  const raf = w.env.requestAnimationFrame;
  let asked = 0;
  w.env.requestAnimationFrame = (f) => { asked += 1; raf(f); };
  w.advance(1400);
  assert.ok(asked >= 8, `${asked} frames in 400 ms while the spark fades`);

  // Hidden for 4 s: the spark keeps its level until frames are drawn again.
  const sp0 = makeSprites()[0];
  w.setHidden(true);
  w.advance(5400);
  w.setHidden(false);
  w.advance(5400);
  const first = [...lastDrawn(w.calls).values()][0];
  assert.ok(first - breath(sp0, 5400) > 0.02, 'the spark did not fade away while hidden');
});

test('every drawn tile stays at or under 0.18 and tiles wait for their image', () => {
  const w = fakeWindow({ random: () => 0 }); // a spark at every wake
  startBackground(w.canvas, w.env);
  w.advance(1000);
  assert.equal(draws(w.calls).length, 0);
  w.loadAll();
  w.advance(12000);
  const d = draws(w.calls);
  assert.ok(d.length > 36);
  assert.ok(d.every((c) => c[3] > 0.03 && c[3] <= 0.18));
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
  assert.equal(w.timers().length, 1, 'resizes are coalesced');
  w.advance(200);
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
  w.advance(1000);
  assert.deepEqual([w.canvas.width, w.canvas.height], [3840, 2160]);
  const firstSprite = w.calls.filter((c) => c[0] === 'setTransform')[1];
  assert.deepEqual(firstSprite.slice(1), MATS[0].map((v) => 2 * v));
});

test('without a 2D context nothing happens', () => {
  assert.doesNotThrow(() => startBackground({ getContext: () => null }, {}));
  assert.doesNotThrow(() => startBackground(null, {}));
});

test('the loop steps the twinkles only when the page is painted without compositing, and steps a row of squares as one', () => {
  for (const painted of [false, true]) {
    const steps = [];
    const row = {
      childElementCount: 3,
      getBoundingClientRect: () => ({ left: 10, top: 10, right: 30, bottom: 15 }),
      animate: () => { const step = { currentTime: 0, pause() {} }; steps.push(step); return step; },
    };
    const anims = [twinkle(row), twinkle(row), twinkle(row)];
    let asked = 0; // asking for the document's animations brings its style up to date: once a change of the page
    const w = fakeWindow({ document: painted ? paintedDocument({ anims: () => (asked++, anims) }) : null });
    if (!painted) w.env.document.getAnimations = () => anims;
    startBackground(w.canvas, w.env);
    w.loadAll();
    w.advance(1000);
    const at = anims[0].currentTime;
    const seen = [];
    for (let T = 1000; T <= 2000; T += 10) {
      w.advance(T);
      if (steps[0]) seen.push(steps[0].currentTime);
    }
    assert.equal(anims[0].paused, painted);
    if (painted) {
      assert.ok(anims[0].currentTime - at >= 800 && anims[0].currentTime - at <= 1100, `moved on ${anims[0].currentTime - at} ms in 1 s`);
      assert.equal(steps.length, 1, 'one background step for the row');
      assert.ok(new Set(seen).size === 2, 'the row\'s step moves with its squares');
      assert.equal(asked, 1, 'the twinkles are looked up once while the page holds still');
      // Again after a change of the page or a twinkle's start; not at the start of another animation.
      let T = 2000;
      for (const [event, arg, more] of [['animationend', undefined, 1], ['scroll', undefined, 1], ['animationstart', { animationName: 'rowin' }, 0], ['animationstart', { animationName: 'twinkle' }, 1]]) {
        const before = asked;
        w.docListeners[event](arg);
        w.advance((T += 200));
        assert.equal(asked - before, more, `${event} ${arg?.animationName ?? ''}`);
      }
    } else {
      assert.equal(anims[0].currentTime, 0);
      assert.equal(steps.length, 0);
    }
  }
});

test('painted without compositing, a wake that finds the page changed draws once the page\'s frame is painted, after three such frames at the latest', () => {
  const doc = paintedDocument();
  const w = fakeWindow({ document: doc });
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.advance(2000);
  const tiles = w.canvas.next.children;
  const drawn = () => tiles.reduce((n, c) => n + draws(c.calls).length, 0);
  // Each animation frame the loop asks for: how much of the background was drawn when it ran.
  let frames = [];
  let pageAnimates = false;
  const ask = w.env.requestAnimationFrame;
  w.env.requestAnimationFrame = (f) => ask((t) => {
    frames.push(drawn());
    if (pageAnimates) w.docListeners.scroll();
    f(t);
  });
  // A change of the page just before a wake: the wake waits for one frame, then draws.
  for (let T = 2000; T < 6000; T += 200) {
    w.docListeners.scroll();
    const before = drawn();
    frames = [];
    w.advance(T + 200);
    assert.deepEqual(frames, [before], `the wake before ${T + 200} ms waits for one frame, drawing nothing before it`);
  }
  // No change: no frame is asked for.
  frames = [];
  w.advance(7000);
  assert.equal(frames.length, 0);
  // A page that changes at every frame: each wake waits three frames, then draws all the same.
  pageAnimates = true;
  const before = drawn();
  w.docListeners.scroll();
  frames = [];
  w.advance(7200);
  assert.equal(frames.length, 3);
  w.advance(11000);
  assert.ok(drawn() > before, 'the tiles are drawn');
});

test('painted without compositing: each tile on a canvas at its box, on timers 5 times a second, each tile at most a second behind', () => {
  const doc = paintedDocument();
  const w = fakeWindow({ document: doc });
  w.env.requestAnimationFrame = () => assert.fail('no animation frame is asked for');
  const wakes = [];
  const setTimeout = w.env.setTimeout;
  w.env.setTimeout = (f, ms) => setTimeout(() => { wakes.push(w.now); f(); }, ms);
  startBackground(w.canvas, w.env);
  assert.equal(w.canvas.style.display, 'none', 'the one canvas is put aside');
  const holder = w.canvas.next;
  assert.equal(holder.children.length, 36);
  const sprites = makeSprites();
  const { s, cx, cy } = cover(1440, 900);
  holder.children.forEach((c, i) => {
    const [a, b, cc, d, e, f] = sprites[i].m;
    const t = TILES[sprites[i].p];
    const box = boxOf([s * a, s * b, s * cc, s * d, s * e + cx, s * f + cy], t.x, t.y, t.width, t.height);
    assert.deepEqual([c.style.left, c.style.top, c.width, c.height], [`${box.x0}px`, `${box.y0}px`, box.x1 - box.x0, box.y1 - box.y0]);
  });
  w.loadAll();
  // The level each tile's breathing passed through over the last 1.2 s.
  const history = [];
  for (let T = 0; T <= 20000; T += 20) {
    w.advance(T);
    history.push(sprites.map((sp) => level(breath(sp, T))));
    if (history.length > 60) history.shift();
    if (T < 1000) continue;
    holder.children.forEach((c, i) => {
      const shown = level(c.calls.filter((x) => x[0] === 'draw').at(-1)[3]);
      const passed = history.map((h) => h[i]);
      assert.ok(shown >= Math.min(...passed) - 1 && shown <= Math.max(...passed) + 1, `tile ${i} at ${T} ms shows ${shown}`);
    });
  }
  const perSecond = wakes.filter((t) => t > 1000).length / 19;
  assert.ok(perSecond >= 4.5 && perSecond <= 5.5, `${perSecond} wakes a second`);
  // Each change is a copy of the tile drawn once at full strength.
  const pre = doc.made.filter((el) => el.tagName === 'canvas' && !holder.children.includes(el) && el !== w.canvas);
  assert.equal(pre.length, 36);
  assert.ok(pre.every((c) => c.calls.filter((x) => x[0] === 'draw').length === 1 && c.calls.at(-1)[3] === 1));
  assert.equal(w.calls.length, 0, 'nothing drawn on the one canvas');
  // Hidden: no wake at all.
  w.setHidden(true);
  w.advance(20500);
  const count = wakes.length;
  w.advance(30000);
  assert.equal(wakes.length, count);
});

test('painted without compositing, under the veil the tiles and the twinkles of the shell hold still; the title bar\'s go on', () => {
  const inShell = twinkle(null, true);
  const inTitle = twinkle(null, false);
  let veil = null;
  const doc = paintedDocument({ anims: () => [inShell, inTitle], veil: () => veil });
  const w = fakeWindow({ document: doc });
  startBackground(w.canvas, w.env);
  w.loadAll();
  w.advance(1000);
  veil = {};
  w.advance(1200);
  const drawsNow = () => doc.made.reduce((n, el) => n + (el.calls?.filter((c) => c[0] === 'draw').length ?? 0), 0);
  const [shellAt, titleAt, drawn] = [inShell.currentTime, inTitle.currentTime, drawsNow()];
  w.advance(5000);
  assert.equal(inShell.currentTime, shellAt);
  assert.ok(inTitle.currentTime - titleAt > 3000);
  assert.equal(drawsNow(), drawn, 'no tile drawn under the veil');
  veil = null;
  w.advance(6000);
  assert.ok(inShell.currentTime > shellAt && drawsNow() > drawn, 'all moves again once the veil is gone');
});

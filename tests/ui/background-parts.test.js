// The background's parts alone: the design (the generator, the sprites, the
// picture's cover and buffer, the tiles' opacity and sizes), the boxes, what
// one frame draws and repaints, what hides the background, the twinkles'
// pacing and the page's gradient.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parkMiller, makeSprites, cover, bufferSize, tileAlpha, MATS } from '../../ui/src/background/cluster.js';
import { mergeBoxes, boxOf, visibleParts } from '../../ui/src/background/boxes.js';
import { compactGroup, regionRects, repaintCost, chooseDraws } from '../../ui/src/background/damage.js';
import { Occlusion, dimRects, showsThrough } from '../../ui/src/background/occlusion.js';
import { paceTwinkles, twinkleAnimations } from '../../ui/src/background/twinkles.js';
import { parseRadialGradient } from '../../ui/src/background/gradient.js';
import { TILES } from '../../ui/src/background/tiles.js';

const R = (x0, y0, x1, y1) => ({ x0, y0, x1, y1 });
const area = (rs) => rs.reduce((s, r) => s + (r.x1 - r.x0) * (r.y1 - r.y0), 0);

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

test('boxes that overlap are merged, others kept', () => {
  const a = { x0: 0, y0: 0, x1: 10, y1: 10 };
  const b = { x0: 5, y0: 5, x1: 20, y1: 12 };
  const c = { x0: 100, y0: 100, x1: 110, y1: 110 };
  assert.deepEqual(mergeBoxes([a, c, b]), [{ x0: 0, y0: 0, x1: 20, y1: 12 }, c]);
  // A merge can make a box meet one it did not meet before.
  const d = { x0: 15, y0: 11, x1: 30, y1: 30 };
  assert.deepEqual(mergeBoxes([a, d, b]), [{ x0: 0, y0: 0, x1: 30, y1: 30 }]);
  assert.deepEqual(boxOf([1, 0, 0, 1, 10, 20], 0, 0, 5, 5), { x0: 9, y0: 19, x1: 16, y1: 26 });
});

test('twinkles are held paused and moved on to the loop\'s time, keeping their own start; other animations are left alone', () => {
  const anim = (animationName, currentTime) => ({
    animationName, currentTime, paused: false,
    pause() { this.paused = true; },
  });
  const a = anim('twinkle', 500); // started 500 ms before the first look
  const b = anim('twinkle', 0);
  const other = anim('pix', 300);
  const twinkles = twinkleAnimations({ getAnimations: () => [a, other, b] });
  assert.deepEqual(twinkles, [a, b]);
  assert.equal(paceTwinkles(twinkles, 10000), 2);
  assert.deepEqual([a.paused, a.currentTime, b.currentTime], [true, 500, 0]);
  paceTwinkles(twinkles, 10120);
  assert.deepEqual([a.currentTime, b.currentTime], [620, 120]);
  assert.deepEqual([other.paused, other.currentTime], [false, 300]);
  assert.deepEqual(twinkleAnimations({}), []);
});

test('the visible parts of a box are what no opaque block covers, without overlap', () => {
  const cases = [
    { what: 'nothing over it', box: R(0, 0, 100, 100), holes: [], visible: 10000 },
    { what: 'wholly covered', box: R(10, 10, 90, 90), holes: [R(0, 0, 100, 100)], visible: 0 },
    { what: 'a block beside it', box: R(0, 0, 100, 100), holes: [R(200, 0, 300, 100)], visible: 10000 },
    { what: 'its lower half covered', box: R(0, 0, 100, 100), holes: [R(-10, 50, 200, 200)], visible: 5000 },
    { what: 'a hole in its middle', box: R(0, 0, 100, 100), holes: [R(25, 25, 75, 75)], visible: 7500 },
    { what: 'two blocks, a gap between', box: R(0, 0, 100, 100), holes: [R(0, 0, 40, 100), R(60, 0, 100, 100)], visible: 2000 },
    { what: 'two overlapping blocks', box: R(0, 0, 100, 100), holes: [R(0, 0, 60, 100), R(40, 0, 100, 50)], visible: 2000 },
  ];
  for (const { what, box, holes, visible } of cases) {
    const parts = visibleParts(box, holes);
    assert.equal(area(parts), visible, what);
    for (const p of parts) {
      assert.ok(p.x0 >= box.x0 && p.y0 >= box.y0 && p.x1 <= box.x1 && p.y1 <= box.y1, `${what}: inside the box`);
      assert.ok(holes.every((h) => p.x1 <= h.x0 || h.x1 <= p.x0 || p.y1 <= h.y0 || h.y1 <= p.y0), `${what}: not under a block`);
    }
  }
});

test('one frame draws the area waiting longest and only those near enough to it', () => {
  const left = [R(0, 0, 100, 100)];
  const nextToIt = [R(100, 0, 200, 100)];
  const farRight = [R(1200, 0, 1300, 100)];
  const cases = [
    { what: 'nothing to draw', areas: [], start: 0, pick: [] },
    { what: 'one area', areas: [farRight], start: 0, pick: [0] },
    { what: 'neighbours go together', areas: [left, nextToIt], start: 0, pick: [0, 1] },
    { what: 'far apart: the first only', areas: [left, farRight], start: 0, pick: [0] },
    { what: 'far apart: the one asked for', areas: [left, nextToIt, farRight], start: 2, pick: [2] },
    { what: 'split parts count by their area', areas: [[R(0, 0, 10, 100), R(90, 0, 100, 100)]], start: 0, pick: [0] },
  ];
  for (const { what, areas, start, pick } of cases) assert.deepEqual(compactGroup(areas, start), pick, what);
});

test('a frame\'s damage: its disjoint rectangles, what repainting them costs, and what else goes in the frame', () => {
  const cases = [
    { what: 'nothing', rects: [], region: 0 },
    { what: 'one', rects: [R(0, 0, 10, 10)], region: 1 },
    { what: 'side by side, touching: one', rects: [R(0, 0, 10, 10), R(10, 0, 20, 10)], region: 1 },
    { what: 'overlapping in height: three bands', rects: [R(0, 0, 10, 10), R(100, 5, 110, 15)], region: 4 },
    { what: 'one inside another', rects: [R(0, 0, 100, 100), R(10, 10, 20, 20)], region: 1 },
  ];
  for (const { what, rects, region } of cases) {
    const out = regionRects(rects);
    assert.equal(out.length, region, what);
    const covered = rects.length ? area(out) : 0;
    assert.ok(out.every((p, i) => out.every((q, j) => i === j || p.x1 <= q.x0 || q.x1 <= p.x0 || p.y1 <= q.y0 || q.y1 <= p.y0)), `${what}: disjoint`);
    if (rects.length === 1) assert.equal(covered, area(rects), what);
  }
  // Far apart, few: each alone; close together or many: their bounds.
  const far = [R(0, 0, 10, 10), R(1000, 800, 1010, 810)];
  assert.ok(repaintCost(far) < repaintCost([R(0, 0, 1010, 810)]) / 5);
  const many = Array.from({ length: 11 }, (_, i) => R(i * 100, 0, i * 100 + 10, 10));
  assert.ok(repaintCost(many) >= 1010 * 10, 'past ten rectangles the bounds are repainted');
  const spread = Array.from({ length: 10 }, (_, i) => R(i * 140, i * 85, i * 140 + 10, i * 85 + 10));
  const twinkles = [R(90, 15, 110, 22), R(289, 133, 297, 141), R(15, 344, 232, 359)];
  const tile = (x, y) => R(x, y, x + 200, y + 200);
  const choices = [
    { what: 'a tile away from the squares goes', base: twinkles, candidates: [tile(1000, 500)], due: 0, pick: [0] },
    { what: 'alone in a frame the first always goes', base: [], candidates: [R(0, 0, 1440, 900)], due: 0, pick: [0] },
    { what: 'one that would make the frame repaint all between its squares waits', base: spread, candidates: [tile(300, 500)], due: 0, pick: [] },
    { what: 'unless it is overdue; the bounds repainted then, the next one inside them comes free', base: spread, candidates: [tile(300, 500), tile(900, 300)], due: 1, pick: [0, 1] },
  ];
  for (const { what, base, candidates, due, pick } of choices) assert.deepEqual(chooseDraws(base, candidates, due), pick, what);
});

test('under the title bar and the sidebar a tile\'s change is drawn once it shows through them', () => {
  const el = (style, rect) => ({ style: { opacity: '1', visibility: 'visible', display: 'block', backgroundColor: 'rgba(0, 0, 0, 0)', ...style }, getBoundingClientRect: () => rect });
  const bar = el({ backgroundImage: 'linear-gradient(90deg, rgba(7, 16, 25, 0.94), rgba(14, 29, 44, 0.82) 60%, rgba(14, 29, 44, 0.7))' }, { left: 0, top: 0, right: 1440, bottom: 38 });
  const side = el({ backgroundImage: 'linear-gradient(rgba(14, 29, 44, 0.72), rgba(8, 18, 28, 0.86))' }, { left: 0, top: 38, right: 248, bottom: 900 });
  const hidden = el({ backgroundImage: 'none', backgroundColor: 'rgb(0, 0, 0)', display: 'none' }, { left: 0, top: 0, right: 10, bottom: 10 });
  const doc = { querySelectorAll: () => [bar, side, hidden] };
  const env = { getComputedStyle: (e) => e.style };
  const out = dimRects(doc, env);
  assert.deepEqual(out.map((r) => [r.x1, r.y1, Math.round(r.alpha * 100)]), [[1440, 38, 70], [248, 900, 72]], 'each at its thinnest');
  const cases = [
    { steps: 1, alpha: 0.7, shows: false },
    { steps: 2, alpha: 0.72, shows: true },
    { steps: -2, alpha: 0.72, shows: true },
    { steps: 2, alpha: 0.8, shows: false },
    { steps: 1, alpha: 0, shows: true },
  ];
  for (const { steps, alpha, shows } of cases) assert.equal(showsThrough(steps, alpha), shows, `${steps} steps under ${alpha}`);
});

test('a layout read marks a tile drawn cut to be drawn again only where the page uncovered part of it', () => {
  // A work area whose one opaque block lies where `block` says, over a tile at (100, 100)-(200, 200).
  let block = null;
  const solid = { opacity: '1', visibility: 'visible', filter: 'none', backgroundColor: 'rgb(255, 255, 255)', borderTopLeftRadius: '0px', borderTopRightRadius: '0px', borderBottomLeftRadius: '0px', borderBottomRightRadius: '0px' };
  const rect = (r) => ({ left: r.x0, top: r.y0, right: r.x1, bottom: r.y1 });
  const work = { clientWidth: 1440, clientHeight: 900, getBoundingClientRect: () => rect(R(0, 0, 1440, 900)) };
  const doc = {
    querySelector: (sel) => (sel === '.work' ? work : null),
    querySelectorAll: () => (block ? [{ getBoundingClientRect: () => rect(block) }] : []),
  };
  const env = { getComputedStyle: () => solid, innerWidth: 1440, innerHeight: 900 };
  const cases = [
    { what: 'the same block read again', before: R(150, 0, 400, 400), after: R(150, 0, 400, 400), stale: false },
    { what: 'the block grown over more of it', before: R(150, 0, 400, 400), after: R(120, 0, 400, 400), stale: false },
    { what: 'the block moved off part of it', before: R(150, 0, 400, 400), after: R(180, 0, 400, 400), stale: true },
    { what: 'the block gone', before: R(150, 0, 400, 400), after: null, stale: true },
    { what: 'a block away from it moved', before: R(500, 0, 600, 400), after: R(700, 0, 800, 400), stale: false },
  ];
  for (const { what, before, after, stale } of cases) {
    const occlusion = new Occlusion(doc, env, false);
    const scene = { ratio: 1, placed: [{ box: R(100, 100, 200, 200), drawn: 3, stale: false }] };
    const cutBy = (opaque) => opaque.some((o) => o.x0 < 200 && 100 < o.x1 && o.y0 < 200 && 100 < o.y1);
    block = before;
    occlusion.read(scene, (i, opaque) => cutBy(opaque));
    scene.placed[0].stale = false; // drawn as the page then let it show
    block = after;
    occlusion.read(scene, (i, opaque) => cutBy(opaque));
    assert.equal(scene.placed[0].stale, stale, what);
  }
});

test('the page gradient token is read as numbers, or not at all', () => {
  const cases = [
    {
      text: 'radial-gradient(150% 135% at 0 0, #3a5c77 0%, #2b4a66 34%, #203d5a 64%, #132a47 100%)',
      out: { rx: 1.5, ry: 1.35, cx: 0, cy: 0, stops: [['#3a5c77', 0], ['#2b4a66', 0.34], ['#203d5a', 0.64], ['#132a47', 1]] },
    },
    { text: ' radial-gradient(120% 120% at 15% 0, #24435f 0%, #172f46 45%, #0a1622 100%)', out: { rx: 1.2, ry: 1.2, cx: 0.15, cy: 0, stops: [['#24435f', 0], ['#172f46', 0.45], ['#0a1622', 1]] } },
    { text: 'linear-gradient(90deg, #000 0%, #fff 100%)', out: null },
    { text: 'radial-gradient(circle at 0 0, #000 0%, #fff 100%)', out: null },
    { text: 'radial-gradient(150% 135% at 0 0, rgb(1, 2, 3) 0%, #fff 100%)', out: null },
    { text: '', out: null },
  ];
  for (const { text, out } of cases) {
    const g = parseRadialGradient(text);
    assert.deepEqual(g && { ...g, stops: g.stops.map((s) => [s.colour, s.at]) }, out, text);
  }
});

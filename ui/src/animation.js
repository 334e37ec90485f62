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
const MIN_FRAME_MS = 40; // at most 25 drawn frames a second, while a spark fades
const IDLE_FRAME_MS = 60; // composited: the loop wakes this often while nothing sparks
// Painted without compositing, every wake is a repaint and a round trip to
// the window: about 2.5-4 ms of CPU across the two processes whatever it
// draws. The wakes, and with them the steps of the twinkling squares, come 5
// times a second: a square's pulse still takes 12 to 17 steps.
const PAINTED_MS = 200;
const SPARK_CHANCE = 0.028;
const SPARK_DECAY = 0.95;
const MAX_ALPHA = 0.18;
const OVERDUE_S = 1; // painted: a tile put off this long goes in the next frame whatever it costs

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

// The stylesheet's twinkle animations run at the web view's full frame rate;
// painted without compositing, every frame of them is a repaint of its own.
// Held paused and moved on by the background's loop 5 times a second,
// in the frames that draw the tiles, they keep their keyframes, easing and
// delays.
const paced = new WeakMap(); // animation → document time at which its own time was 0

/** The document's twinkle animations. Asking the document for its animations brings its style up to date, so the list is kept until the page changes. */
export const twinkleAnimations = (doc) => (doc?.getAnimations?.() ?? []).filter((anim) => anim.animationName?.startsWith('twinkle'));

/** Moves the twinkle animations `anims` to time T (ms of the document timeline); answers how many. */
export function paceTwinkles(anims, T) {
  for (const anim of anims) {
    if (!paced.has(anim)) {
      paced.set(anim, T - (anim.currentTime ?? 0));
      anim.pause();
    }
    anim.currentTime = T - paced.get(anim);
  }
  return anims.length;
}

/** The level a tile's opacity leaves in an 8-bit buffer: what can be seen change. */
export const level = (alpha) => Math.round(alpha * 255);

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

const meets = (p, q) => p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1;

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

const areaOf = (r) => Math.max(0, r.x1 - r.x0) * Math.max(0, r.y1 - r.y0);
const boundsOf = (rs) => ({
  x0: Math.min(...rs.map((r) => r.x0)), y0: Math.min(...rs.map((r) => r.y0)),
  x1: Math.max(...rs.map((r) => r.x1)), y1: Math.max(...rs.map((r) => r.y1)),
});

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

/**
 * Which of the areas (each a list of boxes) to draw in one frame: the first
 * from `start` on, and every other one that keeps the bounds of the lot
 * within twice the area drawn. A frame's damage on a canvas is the bounds of
 * all it drew, so two tiles far apart drawn together would repaint all the
 * page between them; they are drawn in frames of their own instead.
 */
export function compactGroup(areas, start = 0) {
  const n = areas.length;
  if (n === 0) return [];
  const first = ((start % n) + n) % n;
  const chosen = [first];
  let rects = [...areas[first]];
  let drawn = rects.reduce((sum, r) => sum + areaOf(r), 0);
  for (let k = 1; k < n; k++) {
    const i = (first + k) % n;
    const more = areas[i].reduce((sum, r) => sum + areaOf(r), 0);
    const all = [...rects, ...areas[i]];
    if (areaOf(boundsOf(all)) <= 2 * (drawn + more)) {
      chosen.push(i);
      rects = all;
      drawn += more;
    }
  }
  return chosen.sort((a, b) => a - b);
}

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
 * of the work area shows. Read on a layout change, not per frame.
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

/** Whether a tile's change by `steps` opacity levels shows through a cover of opacity `alpha`: by half a colour level at least. */
export const showsThrough = (steps, alpha) => Math.abs(steps) * (1 - alpha) >= 0.5;

/**
 * The page's gradient token, `radial-gradient(W% H% at X Y, colour P%, …)`,
 * as numbers: the ellipse's radii and centre as fractions of the window, and
 * the stops. Null for any other form.
 */
export function parseRadialGradient(text) {
  const m = /^\s*radial-gradient\(\s*([\d.]+)%\s+([\d.]+)%\s+at\s+([\d.]+)%?\s+([\d.]+)%?\s*,(.*)\)\s*$/.exec(text ?? '');
  if (!m) return null;
  const stops = [];
  for (const part of m[5].split(',')) {
    const s = /^\s*(#[0-9a-fA-F]{3,8})\s+([\d.]+)%\s*$/.exec(part);
    if (!s) return null;
    stops.push({ colour: s[1], at: Number(s[2]) / 100 });
  }
  return { rx: Number(m[1]) / 100, ry: Number(m[2]) / 100, cx: Number(m[3]) / 100, cy: Number(m[4]) / 100, stops };
}

/**
 * Painted without compositing, the page's radial gradient is shaded again,
 * pixel by pixel, wherever anything over it repaints. Drawn once on a canvas
 * of the window's size, it is set on the body as a picture instead, which the
 * web view merely copies; again after a resize or a change of colour scheme.
 * Where the token has another form, the stylesheet's gradient stays.
 */
function flattenPageGradient(doc, env) {
  let url = null;
  let turn = 0;
  const draw = () => {
    const g = parseRadialGradient(env.getComputedStyle(doc.documentElement).getPropertyValue('--page-grad'));
    const body = doc.body;
    if (!g || !body) return;
    const { ratio, width, height } = bufferSize(env.innerWidth, env.innerHeight, env.devicePixelRatio);
    const canvas = doc.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx || !canvas.toBlob) return;
    const [w, h] = [env.innerWidth * ratio, env.innerHeight * ratio];
    const shade = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
    for (const { colour, at } of g.stops) shade.addColorStop(at, colour);
    ctx.setTransform(g.rx * w, 0, 0, g.ry * h, g.cx * w, g.cy * h);
    ctx.fillStyle = shade;
    ctx.fillRect(-g.cx / g.rx, -g.cy / g.ry, 1 / g.rx, 1 / g.ry);
    const mine = ++turn;
    canvas.toBlob((blob) => {
      if (!blob || mine !== turn) return;
      const old = url;
      url = env.URL.createObjectURL(blob);
      Object.assign(body.style, { backgroundImage: `url("${url}")`, backgroundSize: '100% 100%', backgroundRepeat: 'no-repeat' });
      if (old) env.setTimeout(() => env.URL.revokeObjectURL(old), 1000);
    });
  };
  draw();
  env.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    doc.body?.style.removeProperty('background-image');
    draw();
  });
  return draw;
}

// Painted without compositing, the web view repaints in software each
// rectangle a change touches, at a cost of a few milliseconds a frame besides
// its pixels; past ten rectangles in one frame it repaints their bounds
// instead, and also where the rectangles fill a quarter of their bounds or
// more. These model what one frame's damage costs, to choose what goes in it.

/** The damage `rects` as the disjoint rectangles of their union: bands from top to bottom, spans left to right, equal bands joined. */
export function regionRects(rects) {
  // Run once or twice a wake for each changed tile: plain loops, few objects.
  const rs = rects.filter((r) => r.x1 > r.x0 && r.y1 > r.y0);
  const ys = [];
  for (const r of rs) ys.push(r.y0, r.y1);
  ys.sort((p, q) => p - q);
  const out = [];
  let prev = null; // the last band: its spans, flat, and the rectangles it made
  for (let k = 0; k + 1 < ys.length; k++) {
    const y0 = ys[k];
    const y1 = ys[k + 1];
    if (y0 === y1) continue;
    const xs = [];
    for (const r of rs) if (r.y0 <= y0 && r.y1 >= y1) xs.push(r);
    xs.sort((p, q) => p.x0 - q.x0);
    const spans = [];
    for (const r of xs) {
      if (spans.length && r.x0 <= spans[spans.length - 1]) spans[spans.length - 1] = Math.max(spans[spans.length - 1], r.x1);
      else spans.push(r.x0, r.x1);
    }
    if (spans.length === 0) {
      prev = null;
      continue;
    }
    if (prev && prev.y1 === y0 && prev.spans.length === spans.length && prev.spans.every((x, i) => x === spans[i])) {
      prev.y1 = y1;
      for (const r of prev.made) r.y1 = y1;
      continue;
    }
    const made = [];
    for (let i = 0; i < spans.length; i += 2) made.push({ x0: spans[i], y0, x1: spans[i + 1], y1 });
    out.push(...made);
    prev = { y1, spans, made };
  }
  return out;
}

const MAX_RECTS = 10;
// Each rectangle is painted on a pass of its own over the page, which costs
// about as much as this many pixels (measured on llvmpipe).
const RECT_PX = 35000;

/** What the web view spends on one frame's damage `rects`, in pixels. */
export function repaintCost(rects) {
  const rs = regionRects(rects);
  if (rs.length === 0) return 0;
  const whole = areaOf(boundsOf(rs));
  const parts = rs.reduce((sum, r) => sum + areaOf(r), 0);
  if (rs.length === 1 || rs.length > MAX_RECTS || parts >= whole / 4) return whole + RECT_PX;
  return parts + rs.length * RECT_PX;
}

/**
 * Which of `candidates` (damage rectangles, the most urgent first) to draw in
 * a frame that already damages `base`: the first `due` whatever they cost,
 * then each one that adds no more than it would cost alone in a later frame
 * (which the twinkles make anyway). With nothing else in the frame the first
 * always goes.
 */
export function chooseDraws(base, candidates, due = 0) {
  const chosen = [];
  const rects = [...base];
  let cost = repaintCost(rects);
  candidates.forEach((c, i) => {
    const next = repaintCost([...rects, c]);
    if (i < due || rects.length === 0 || next - cost <= areaOf(c) + RECT_PX) {
      chosen.push(i);
      rects.push(c);
      cost = next;
    }
  });
  return chosen;
}

const inflate = (r, d) => ({ x0: r.x0 - d, y0: r.y0 - d, x1: r.x1 + d, y1: r.y1 + d });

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

  const sprites = makeSprites();
  let loaded = 0;
  const images = TILES.map((tile) => {
    const img = new env.Image();
    img.onload = () => {
      loaded += 1;
      if (loaded === TILES.length && still) drawAll(0);
    };
    img.src = tile.src;
    return img;
  });
  const ready = (sp) => images[sp.p].complete && images[sp.p].width > 0;
  const alphaOf = (sp, t) => tileAlpha(still ? 0.5 : 0.5 + 0.5 * Math.sin(t * sp.sp + sp.ph), sp.spark);

  let ratio = 1; // buffer pixels to a CSS pixel
  // Per sprite: its transform in buffer pixels, its box and the parts of it
  // the page's opaque blocks leave open, the level drawn last (-1: not drawn
  // since its canvas was cleared) and the one under the title bar and the
  // sidebar, whether what the page lets show of it is out of date, since when
  // it waits to be drawn.
  let placed = [];
  // Painted: per sprite, its own canvas's context, the parts of its box it
  // was last drawn in (null: all of it), and its copy at full strength.
  let own = [];
  let holder = null;
  if (painted) {
    holder = doc.createElement('div');
    holder.className = 'bg-tiles';
    holder.setAttribute('aria-hidden', 'true');
    canvas.after(holder);
    canvas.style.display = 'none';
  }

  const size = () => {
    const w = env.innerWidth;
    const h = env.innerHeight;
    const b = bufferSize(w, h, env.devicePixelRatio);
    ratio = b.ratio;
    const { s, cx, cy } = cover(w, h);
    const k = b.ratio * s;
    placed = sprites.map((sp) => {
      const [a, bb, c, d, e, f] = sp.m;
      const m = [k * a, k * bb, k * c, k * d, b.ratio * (s * e + cx), b.ratio * (s * f + cy)];
      const t = TILES[sp.p];
      return { m, box: boxOf(m, t.x, t.y, t.width, t.height), open: null, drawn: -1, drawnDim: -1, stale: false, since: null };
    });
    if (!painted) {
      canvas.width = b.width;
      canvas.height = b.height;
      return;
    }
    holder.replaceChildren();
    own = placed.map((at) => {
      const { x0, y0, x1, y1 } = at.box;
      const c = doc.createElement('canvas');
      c.width = x1 - x0;
      c.height = y1 - y0;
      Object.assign(c.style, { left: `${x0 / b.ratio}px`, top: `${y0 / b.ratio}px`, width: `${c.width / b.ratio}px`, height: `${c.height / b.ratio}px` });
      holder.append(c);
      return { ctx: c.getContext('2d', { willReadFrequently: true }), parts: null, pre: null };
    });
  };

  // Draws sprite i at `alpha` on `target` (the one canvas by default), moved
  // by (dx, dy) buffer pixels.
  function paint(i, alpha, { target = ctx, dx = 0, dy = 0 } = {}) {
    const sp = sprites[i];
    const [a, b, c, d, e, f] = placed[i].m;
    target.globalAlpha = alpha;
    target.setTransform(a, b, c, d, e - dx, f - dy);
    target.drawImage(images[sp.p], TILES[sp.p].x, TILES[sp.p].y);
  }
  const drew = (i, alpha, dimToo = true) => {
    Object.assign(placed[i], { drawn: level(alpha), stale: false, since: null });
    if (dimToo) placed[i].drawnDim = level(alpha);
  };

  function drawOwn(i, alpha, parts, dimToo = true) {
    const { ctx: c } = own[i];
    const { x0, y0, x1, y1 } = placed[i].box;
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
    if (!own[i].pre) {
      own[i].pre = doc.createElement('canvas');
      own[i].pre.width = x1 - x0;
      own[i].pre.height = y1 - y0;
      paint(i, 1, { target: own[i].pre.getContext('2d'), dx: x0, dy: y0 });
    }
    c.globalAlpha = alpha;
    c.drawImage(own[i].pre, 0, 0);
    c.restore();
    own[i].parts = parts;
    drew(i, alpha, dimToo);
  }

  function drawAll(t) {
    if (painted) {
      sprites.forEach((sp, i) => {
        if (ready(sp)) drawOwn(i, alphaOf(sp, t), null);
      });
      return;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    sprites.forEach((sp, i) => {
      if (!ready(sp)) return;
      const alpha = alphaOf(sp, t);
      paint(i, alpha);
      drew(i, alpha);
    });
    ctx.globalAlpha = 1;
  }

  // The page's opaque blocks, in buffer pixels: a tile's change under them
  // cannot be seen and is not drawn. Read again after a layout change; what
  // they covered before and no longer covers is drawn again where it is stale.
  let opaque = [];
  // Painted: the title bar and the sidebar, in buffer pixels, with their
  // opacity; where they lie a tile is drawn again only once its change since
  // it was last drawn there shows through them.
  let dim = [];
  let layoutMoved = true;
  const readOpaque = () => {
    layoutMoved = false;
    boxes = new Map();
    twinkles = null;
    // A rectangle in CSS pixels as the buffer pixels wholly inside it.
    const inner = (r) => ({ ...r, x0: Math.ceil(r.x0 * ratio), y0: Math.ceil(r.y0 * ratio), x1: Math.floor(r.x1 * ratio), y1: Math.floor(r.y1 * ratio) });
    const next = (doc ? opaqueRects(doc, env) : []).map(inner);
    placed.forEach((at, i) => {
      if (at.drawn < 0) return;
      const was = painted ? own[i].parts !== null : opaque.some((o) => meets(o, at.box));
      if (was && visibleParts(at.box, next).length > 0) at.stale = true;
    });
    opaque = next;
    for (const at of placed) at.open = visibleParts(at.box, opaque);
    dim = painted && doc ? dimRects(doc, env).map(inner) : [];
  };

  // The tiles to draw again at time t (seconds): those whose level moved or
  // whose shown part is out of date, by index, with their alphas; null when
  // the picture must be drawn whole.
  function changedAt(t) {
    const alphas = sprites.map((sp) => (ready(sp) ? alphaOf(sp, t) : null));
    const changed = [];
    for (let i = 0; i < sprites.length; i++) {
      if (alphas[i] === null) continue;
      if (placed[i].drawn < 0) return { alphas, changed: null };
      if (placed[i].stale || level(alphas[i]) !== placed[i].drawn) {
        placed[i].since ??= t;
        changed.push(i);
      } else {
        placed[i].since = null;
      }
    }
    return { alphas, changed };
  }

  // Composited: one compact area of the canvas a frame. Each changed box,
  // cut to what the page leaves visible, is cleared and every tile over it
  // drawn again in order, clipped to it. Answers whether changes are left.
  function drawCanvas(alphas, changed, t) {
    const boxes = mergeBoxes(changed.map((i) => placed[i].box));
    const areas = boxes.map((box) => visibleParts(box, opaque));
    const shown = areas.map((_, i) => i).filter((i) => areas[i].length > 0);
    // The area waiting longest goes first, so none is put off for long.
    const waited = shown.map((bi) => Math.min(t, ...placed.filter((at) => at.since != null && meets(at.box, boxes[bi])).map((at) => at.since)));
    const oldest = waited.indexOf(Math.min(...waited));
    const pick = compactGroup(shown.map((i) => areas[i]), oldest).map((j) => shown[j]);
    for (const bi of pick) {
      const box = boxes[bi];
      const parts = areas[bi];
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.beginPath();
      for (const p of parts) ctx.rect(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
      ctx.clip();
      for (const p of parts) ctx.clearRect(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
      alphas.forEach((alpha, i) => {
        const b = placed[i].box;
        if (alpha === null || !meets(b, box)) return;
        paint(i, alpha);
        // A tile wholly inside the box is drawn whole (what the page hides
        // of it does not count); one reaching out of it only in part.
        if (b.x0 >= box.x0 && b.y0 >= box.y0 && b.x1 <= box.x1 && b.y1 <= box.y1) drew(i, alpha);
      });
      ctx.restore();
    }
    ctx.globalAlpha = 1;
    return pick.length < shown.length;
  }

  // Painted: each changed tile on its own canvas, where the page lets it
  // show, the longest waiting first; one that would make the frame's repaint
  // much dearer than it is waits for a later wake, at most about a second.
  function drawTiles(alphas, changed, base, t) {
    const todo = [];
    for (const i of changed) {
      const at = placed[i];
      const lvl = level(alphas[i]);
      const held = at.stale ? [] : dim.filter((d) => meets(d, at.box) && !showsThrough(lvl - at.drawnDim, d.alpha));
      const parts = held.length ? at.open.flatMap((p) => visibleParts(p, held)) : at.open;
      if (parts.length === 0) continue; // drawn again once uncovered, or once its change shows
      const whole = parts.length === 1 && areaOf(parts[0]) === areaOf(at.box);
      todo.push({ i, parts: whole ? null : parts, dimToo: held.length === 0, damage: inflate(boundsOf(parts), 1) });
    }
    todo.sort((p, q) => placed[p.i].since - placed[q.i].since);
    const css = (r) => ({ x0: Math.floor(r.x0 / ratio), y0: Math.floor(r.y0 / ratio), x1: Math.ceil(r.x1 / ratio), y1: Math.ceil(r.y1 / ratio) });
    const due = todo.filter((d) => t - placed[d.i].since >= OVERDUE_S).length;
    const pick = chooseDraws(base, todo.map((d) => css(d.damage)), due);
    for (const j of pick) drawOwn(todo[j].i, alphas[todo[j].i], todo[j].parts, todo[j].dimToo);
  }

  // Painted: the twinkling squares are held paused and moved on by this
  // loop, in the same frames as the tiles. Squares side by side are damaged
  // as one rectangle (their row), by an invisible step of its background
  // moved on with them, so that the squares of a frame stay a few rectangles.
  const rows = new WeakMap(); // parent element → its background step
  let boxes = new Map(); // element → its box in CSS pixels, read once a layout
  const boxOfElement = (el) => {
    if (!boxes.has(el)) {
      const r = el.getBoundingClientRect();
      boxes.set(el, inflate({ x0: Math.floor(r.left), y0: Math.floor(r.top), x1: Math.ceil(r.right), y1: Math.ceil(r.bottom) }, 1));
    }
    return boxes.get(el);
  };
  let twinkles = null; // the document's twinkle animations, read again after a change of the page
  const twinkleDamage = (T, keep) => {
    twinkles ??= twinkleAnimations(doc);
    const moving = twinkles.filter(keep);
    const rects = [];
    const seen = new Set();
    for (const anim of moving) {
      const el = anim.effect?.target;
      if (!el?.getBoundingClientRect) continue;
      const row = anim.effect.pseudoElement ? null : el.parentElement;
      const what = row && row.childElementCount > 1 ? row : el;
      if (seen.has(what)) continue;
      seen.add(what);
      if (what === row) {
        if (!rows.has(row) && row.animate) {
          const step = row.animate([{ backgroundColor: 'rgba(0, 0, 0, 0)' }, { backgroundColor: 'rgba(0, 0, 0, 0.004)' }], { duration: 2, fill: 'both' });
          step.pause();
          rows.set(row, step);
        }
        const step = rows.get(row);
        if (step) step.currentTime = step.currentTime ? 0 : 2;
      }
      rects.push(boxOfElement(what));
    }
    paceTwinkles(moving, T);
    return rects;
  };

  // Every spark lights exactly one tile: with this cluster no two tiles lie
  // close enough for a spark to pass on, so no chain is kept.
  let generation = 0;
  const spark = (sprite, strength, gen) => {
    if (sprite.gen === gen || strength < 0.22) return;
    sprite.gen = gen;
    sprite.spark = Math.max(sprite.spark, strength);
  };
  // A spark still moves its tile by a visible step from frame to frame.
  const sparkling = () => sprites.some((sp) => sp.spark * 0.075 * 255 >= 0.5);

  // Chances and decay are per 40 ms step, whatever the time between two
  // wakes, so sparks come as often and fade as fast as at 25 frames a second.
  let last = null;
  let twinkledAt = -Infinity;
  let waiting = false;
  const frame = (T) => {
    waiting = false;
    if (doc?.hidden) {
      last = null; // a spark fading goes on fading only once drawn again
      return; // the visibility listener wakes the loop
    }
    if (layoutMoved) readOpaque();
    // Under the dialog's veil the shell is blurred as a whole (painted, by a
    // filter): any change in it, a tile breathing behind it or a square
    // twinkling in it, would filter the whole window again. The background
    // and the squares under the veil hold still until it goes; the title
    // bar's keep moving.
    const veiled = painted && !!doc.getElementById?.('scrim');
    let base = [];
    if (painted && T - twinkledAt >= PAINTED_MS - MIN_FRAME_MS / 2) {
      twinkledAt = T;
      base = twinkleDamage(T, veiled ? (anim) => !anim.effect?.target?.closest?.('.shell, #sheet') : () => true);
    }
    if (veiled) {
      last = null;
      wake(PAINTED_MS);
      return;
    }
    const steps = last === null ? 1 : Math.max(0, T - last) / MIN_FRAME_MS;
    last = T;
    if (env.Math.random() < 1 - (1 - SPARK_CHANCE) ** steps) {
      generation += 1;
      spark(sprites[Math.floor(env.Math.random() * sprites.length)], 1, generation);
    }
    const { alphas, changed } = changedAt(T / 1000);
    let behind = false;
    if (changed === null) drawAll(T / 1000);
    else if (changed.length > 0 && painted) drawTiles(alphas, changed, base, T / 1000);
    else if (changed.length > 0) behind = drawCanvas(alphas, changed, T / 1000);
    const decay = SPARK_DECAY ** steps;
    for (const sp of sprites) sp.spark *= decay;
    if (painted) wake(PAINTED_MS);
    else wake(sparkling() || behind ? MIN_FRAME_MS : IDLE_FRAME_MS);
  };
  // Painted, an animation frame costs the web view a rendering pass of its
  // own: the loop runs on timers, and what it draws goes out with the next
  // update.
  function wake(ms) {
    if (waiting) return;
    waiting = true;
    if (painted) env.setTimeout(() => frame(env.performance?.now?.() ?? 0), ms);
    else env.setTimeout(() => env.requestAnimationFrame(frame), ms);
  }

  size();
  const regrade = painted && doc.body && env.URL?.createObjectURL ? flattenPageGradient(doc, env) : null;
  // What moves the page's blocks: a change of the page, a scroll, the end of
  // a transition or an entry animation, a resize.
  const moved = () => {
    layoutMoved = true;
  };
  if (env.MutationObserver && doc?.body) {
    new env.MutationObserver(moved).observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
  }
  for (const type of ['scroll', 'transitionend', 'animationend']) doc?.addEventListener?.(type, moved, true);
  // A twinkle begun by a change of style alone is found and held paced.
  doc?.addEventListener?.('animationstart', (e) => {
    if (String(e?.animationName).startsWith('twinkle')) twinkles = null;
  }, true);
  let resizeTimer = null;
  env.addEventListener('resize', () => {
    env.clearTimeout(resizeTimer);
    resizeTimer = env.setTimeout(() => {
      size();
      regrade?.();
      moved();
      if (still) drawAll(0);
    }, 120);
  });
  if (!still) {
    doc?.addEventListener?.('visibilitychange', () => {
      if (doc.hidden) last = null;
      else wake(0);
    });
    if (painted) wake(0);
    else {
      env.requestAnimationFrame(frame);
      waiting = true;
    }
  }
}

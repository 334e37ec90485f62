// Painted without compositing, the page's radial gradient is shaded again,
// pixel by pixel, wherever anything over it repaints. Drawn once on a canvas
// of the window's size, it is set on the body as a picture instead, which the
// web view merely copies; again after a resize or a change of colour scheme.
// Where the token has another form, the stylesheet's gradient stays.
import { bufferSize } from './cluster.js';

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
 * Sets the page's gradient on `doc`'s body as a picture, and again on a
 * change of colour scheme; answers the function that draws it again (after a
 * resize).
 */
export function flattenPageGradient(doc, env) {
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

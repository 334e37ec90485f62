// Front-end budgets on the real window (run after a Release build):
//   node bench/ui_shell.mjs
// 1. Start-up: from the page's script start to the example session drawn
//    (the frame after boot's last render), on a first start (the example is
//    created) and on later starts (it is opened). Target: median ≤ 150 ms.
// 2. Background animation at 1440×900 over 10 s: drawn frames per second
//    (bound: 25) and the share of the page's main thread spent in its frames
//    (target: ≤ 5 %), timed by the page's own clock around each frame callback.
// 3. For comparison, later starts with the system's reduced motion on (no
//    animation loop): under software rendering the web view's frames, not the
//    page's script, set how soon a start is painted.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/harness.js';
import { median } from './support/stats.mjs';

const booted = "document.documentElement.dataset.ready === 'true' && performance.getEntriesByName('tallimo:painted').length > 0";
const bootTime = (app) =>
  app.exec(() => {
    const at = (n) => performance.getEntriesByName(n)[0].startTime;
    return { painted: at('tallimo:painted') - at('tallimo:script'), script: at('tallimo:booted') - at('tallimo:script') };
  });

async function firstStarts(runs) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const app = await launch({ width: 1440, height: 900 });
    try {
      await app.waitFor(booted, 20000);
      times.push(await bootTime(app));
    } finally {
      await app.quit();
    }
  }
  return times;
}

async function laterStartsAndAnimation(runs, stillHome = false) {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-bench-'));
  if (stillHome) {
    mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
    writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
  const app = await launch({ width: 1440, height: 900, home });
  try {
    await app.waitFor(booted, 20000);
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      await app.exec(() => {
        delete document.documentElement.dataset.ready; // not to be mistaken for the next start
        location.reload();
      });
      await app.waitFor(booted, 20000);
      times.push(await bootTime(app));
    }
    if (stillHome) return { times };
    await new Promise((r) => setTimeout(r, 1500)); // let the start-up animations end
    const anim = await app.execAsync(
      () =>
        new Promise((resolve) => {
          let busy = 0;
          let drawn = 0;
          const raf = window.requestAnimationFrame.bind(window);
          const clear = CanvasRenderingContext2D.prototype.clearRect;
          CanvasRenderingContext2D.prototype.clearRect = function (...a) {
            drawn += 1;
            return clear.apply(this, a);
          };
          window.requestAnimationFrame = (cb) =>
            raf((t) => {
              const s = performance.now();
              cb(t);
              busy += performance.now() - s;
            });
          const start = performance.now();
          setTimeout(() => {
            const span = performance.now() - start;
            resolve({ seconds: span / 1000, fps: drawn / (span / 1000), share: busy / span, perFrame: busy / Math.max(1, drawn) });
          }, 10000);
        }),
    );
    return { times, anim };
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
}

const first = await firstStarts(5);
const { times: later, anim } = await laterStartsAndAnimation(9);
const { times: still } = await laterStartsAndAnimation(9, true);
// Each start: to the painted frame, and within it the page's own work (script,
// commands and render, up to the end of boot's last render).
const report = (label, runs, target = '') => {
  const painted = runs.map((r) => r.painted);
  const script = runs.map((r) => r.script);
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`${label}: painted median ${median(painted).toFixed(1)} ms [${fmt(painted)}]${target}; ` +
    `boot's own work median ${median(script).toFixed(1)} ms [${fmt(script)}]`);
};
report('boot, first start (creates the example)', first);
report('boot, later start (opens the example)', later, ', target ≤ 150 ms');
report('boot, later start, reduced motion', still);
console.log(`animation over ${anim.seconds.toFixed(1)} s at 1440×900: ${anim.fps.toFixed(1)} frames/s (bound 25), ` +
  `${(anim.share * 100).toFixed(2)} % of the main thread (target ≤ 5 %), ${anim.perFrame.toFixed(2)} ms per drawn frame`);

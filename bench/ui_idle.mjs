// What the window costs doing nothing (run after a Release build):
//   node bench/ui_idle.mjs [rounds]        (default 2 rounds)
// The real window at 1440×900 under Xvfb on the example session, three cases:
// idle with every animation running, idle with the import dialog open at
// step 1, and idle with the system's reduced motion. For each, over 10 s:
// - CPU: utime + stime of the whole process tree (tallimo and the WebKit
//   processes it started), read from /proc/PID/stat, in % of one core.
//   Targets: ≤ 10 % with the animations, ≤ 1 % with reduced motion.
// - frames: the page's animation frames per second over 3 s, and the idle
//   frame time (an animation frame to the task after it, median of 20;
//   target ≤ 16 ms). Counted after the CPU window, so they do not load it.
// Then the dialog's run of the example: animation frames per second while its
// progress items tick (target ≥ 20).
// CPU-seconds are less sensitive to a loaded machine than frame rates: several
// rounds are run and the range is reported.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/harness.js';
import { descendants } from '../tests/e2e/processes.js';

const ROUNDS = Number(process.argv[2] ?? 2);
const IDLE_MS = 10000;
const TICK_HZ = 100; // clock ticks of /proc/PID/stat on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const booted = "document.documentElement.dataset.ready === 'true' && performance.getEntriesByName('tallimo:painted').length > 0";

// utime + stime of the tree under the driver (tallimo, its web, network and
// GPU processes), in clock ticks; the driver itself is left out.
function treeTicks(driverPid) {
  let sum = 0;
  for (const pid of descendants(driverPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return sum;
}

async function cpuPercent(app) {
  const t0 = treeTicks(app.driver.pid);
  const w0 = performance.now();
  await sleep(IDLE_MS);
  const ticks = treeTicks(app.driver.pid) - t0;
  return ((ticks / TICK_HZ) / ((performance.now() - w0) / 1000)) * 100;
}

// Animation frames a second over 3 s, and the median idle frame.
const frames = (app) =>
  app.execAsync(async () => {
    let n = 0;
    let on = true;
    const count = () => { n += 1; if (on) requestAnimationFrame(count); };
    const t0 = performance.now();
    requestAnimationFrame(count);
    await new Promise((r) => setTimeout(r, 3000));
    on = false;
    const fps = n / ((performance.now() - t0) / 1000);
    const times = [];
    for (let i = 0; i < 20; i++) {
      const s = performance.now();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      times.push(performance.now() - s);
    }
    times.sort((a, b) => a - b);
    return { fps, frame: times[10] };
  });

// The dialog's run of the example: frames a second from the click on
// "Ouvrir l'exemple" to the last progress item ticked.
const runFrames = (app) =>
  app.execAsync(async () => {
    let n = 0;
    let on = true;
    const count = () => { n += 1; if (on) requestAnimationFrame(count); };
    const t0 = performance.now();
    requestAnimationFrame(count);
    document.getElementById('useSample').click();
    // The last item ticked, or the dialog already closed on the answer.
    await new Promise((resolve) => {
      let seen = false;
      const check = () => {
        const items = document.querySelectorAll('#runList li');
        seen ||= items.length > 0;
        if (seen && [...items].every((li) => li.classList.contains('done'))) resolve();
        else setTimeout(check, 5);
      };
      check();
    });
    on = false;
    const span = performance.now() - t0;
    return { fps: n / (span / 1000), ms: span };
  });

async function openDialog(app) {
  await app.exec(() => document.getElementById('importBtn').click());
  await app.waitFor("document.querySelector('#modalRoot .win') && document.getElementById('useSample')", 20000);
  await sleep(1000); // the dialog's entry animation ends
}

async function round(still) {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-idle-'));
  if (still) {
    mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
    writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
  const app = await launch({ width: 1440, height: 900, home });
  try {
    await app.waitFor(booted, 60000);
    await sleep(2000); // start-up animations and late work end
    const out = {};
    out.idle = { cpu: await cpuPercent(app), ...(await frames(app)) };
    if (!still) {
      await openDialog(app);
      out.dialog = { cpu: await cpuPercent(app), ...(await frames(app)) };
      out.run = await runFrames(app);
    }
    return out;
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
}

const fmt = (x, d = 1) => x.toFixed(d);
const range = (xs, d = 1) => (xs.length > 1 ? `${fmt(Math.min(...xs), d)}-${fmt(Math.max(...xs), d)}` : fmt(xs[0], d));
const moving = [];
const still = [];
for (let i = 0; i < ROUNDS; i++) {
  moving.push(await round(false));
  still.push(await round(true));
}
const line = (label, rows) =>
  console.log(`${label}: CPU ${range(rows.map((r) => r.cpu))} % of one core; ` +
    `${range(rows.map((r) => r.fps))} frames/s; idle frame ${range(rows.map((r) => r.frame))} ms`);
console.log(`load ${loadavg().map((x) => x.toFixed(1)).join(' ')}, ${ROUNDS} rounds`);
line('idle, example open, animations running (target ≤ 10 %)', moving.map((r) => r.idle));
line('idle, import dialog at step 1', moving.map((r) => r.dialog));
line('idle, reduced motion (target ≤ 1 %)', still.map((r) => r.idle));
console.log(`dialog run: ${range(moving.map((r) => r.run.fps))} frames/s over ${range(moving.map((r) => r.run.ms), 0)} ms (target ≥ 20)`);

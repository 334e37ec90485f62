// A display of a test's own: Xvfb, with openbox as its window manager unless told otherwise.
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { stopProcess } from './processes.js';
import { setTimeout as sleep } from 'node:timers/promises';

// Xvfb picks a free display itself and writes its number to fd 3.
export function startXvfb(width, height) {
  return new Promise((res, rej) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    const timer = setTimeout(() => rej(new Error('Xvfb did not start')), 30000);
    proc.on('error', rej);
    proc.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        res({ proc, display: ':' + text.trim() });
      }
    });
  });
}

// The window manager is ready once it has claimed the screen; one that has
// ended will not.
async function waitForWindowManager(display, wm, ms) {
  const end = Date.now() + ms; // a loaded machine starts it slowly
  while (Date.now() < end && wm.exitCode === null && wm.signalCode === null) {
    try {
      const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } });
      if (/window id/.test(out.toString())) return;
    } catch {}
    await sleep(50);
  }
  throw new Error('the window manager did not start');
}

// A display of its own, with a window manager, as on a desktop: maximising,
// the minimum size and moves are its business. On a busy machine the window
// manager now and then fails to open a display that has just started: the
// pair is then started afresh, up to three times, each waiting for the
// window manager up to `wmMs`.
export async function startDisplay(width, height, home, withWm, wmMs) {
  for (let attempt = 1; ; attempt++) {
    const xvfb = await startXvfb(width, height);
    if (!withWm) return { xvfb, wm: null };
    const wmLog = openSync(join(home, 'openbox.log'), 'a');
    const wm = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: xvfb.display, HOME: home },
      stdio: ['ignore', wmLog, wmLog],
    });
    closeSync(wmLog); // the window manager holds its own copy
    try {
      await waitForWindowManager(xvfb.display, wm, wmMs);
      return { xvfb, wm };
    } catch (e) {
      await stopProcess(wm);
      await stopProcess(xvfb.proc);
      if (attempt === 3) throw new Error(`${e.message}: ${readFileSync(join(home, 'openbox.log'), 'utf8')}`);
    }
  }
}

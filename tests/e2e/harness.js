// End-to-end harness: starts the real tallimo under its own Xvfb, driven by
// WebKitWebDriver through a thin W3C WebDriver client over fetch, and hands
// back the app: its lifecycle, its processes, the page's scripts and waits,
// input and pictures. Each launch has its own HOME and XDG_DATA_HOME. The
// display is made in x-display.js, the processes are read in processes.js,
// the client is webdriver.js, the page's channel to the host is recorded and
// tapped in channel.js.
//
//   const app = await launch({ theme: 'light' | 'dark', width, height, home, env, args, wm: true, binary, throughLoader });
//   app.exec(script, ...args), app.execAsync(script, ...args)  (script: text or a function)
//   app.invoke(cmd, args, keep), app.hook(name, args) (reject with the rejection text, a string)
//   app.callsDuring(act, cmd) → the commands the page sent during act(), once answered and drawn
//   app.frame() once the page has drawn a frame
//   app.click(selector), app.type(selector, text), app.keys(text), app.waitFor(jsPredicate, timeoutMs, what)
//   app.booted() once the page has booted; app.diagnose() → what a failed wait adds to its failure
//   app.screenshot(name) → build/screenshots/NAME.png (the page), app.xshot(name) (the whole screen)
//   app.xprop(prop) / app.xwininfo() for the window as X sees it
//   app.reattach(ms): after tallimo restarted itself, carry on with the restarted program
//   app.quit(), app.waitForExit(ms) → true once tallimo has ended, app.dataDir, app.home, app.display
//   app.endSession(ms): ends the WebDriver session alone (the driver then ends tallimo itself)
//   backupsIn(dataDir) → the names in its backup folder; backupName matches a complete backup
//   runDirect({env, args, timeoutMs}) runs tallimo as a plain child under Xvfb → {status, stderr}
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, fstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { alive, childPids, descendants, loaderOf, processName, processStart, processTable, residentKb, stopProcess } from './processes.js';
import { startDisplay, startXvfb } from './x-display.js';
import { freePort, WebDriverError, webDriverLink } from './webdriver.js';
import { trackCalls } from './channel.js';
import { setTimeout as sleep } from 'node:timers/promises';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const tallimoBin = process.env.TALLIMO_BIN ?? join(root, 'build/release/tallimo');
export const screenshotDir = process.env.TALLIMO_SCREENSHOTS ?? join(root, 'build/screenshots');

// Every time bound of these tests only guards against a hang: none of them
// measures speed. A launch boots in 1 s on an idle machine; 8 at a time beside
// 16 CPU burners, in 10 s (15 s at most, and once 34 s in a loaded suite). A
// state the page reaches after an action seldom takes more than a few
// seconds. A machine twice as slow and as loaded stays well inside these.
export const bootMs = 120000; // from launch to the booted page
export const stateMs = 60000; // a state the page reaches after an action

// The page has booted: its first session (or the empty state) is drawn.
export const bootedPredicate = "document.documentElement.dataset.ready === 'true'";

// The name of a complete backup; while it is written, its temporary's is that
// name followed by ".tmp".
export const backupName = /^tallo-\d{8}-\d{6}\.db$/;

// The names in a data folder's backup folder, sorted; none when it has no such folder.
export function backupsIn(dataDir) {
  try {
    return readdirSync(join(dataDir, 'sauvegardes')).sort();
  } catch {
    return [];
  }
}

// Read in the page by app.diagnose: where it is, how far its boot went (the
// page marks each step), and the calls it still waits for when they are tracked.
const pageStateScript = `return {
  href: location.href,
  state: document.readyState,
  ready: document.documentElement.dataset.ready ?? null,
  marks: performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime)]),
  pending: window.__tallimoCalls ? window.__tallimoCalls.filter((c) => !c.done).map((c) => c.cmd) : null,
}`;

function pageState(p) {
  const marks = p.marks.length ? p.marks.map(([name, at]) => `${name} ${at}`).join(', ') : 'none';
  const step = p.marks.filter(([name]) => name.startsWith('tallimo:boot ')).at(-1)?.[0].slice('tallimo:boot '.length);
  const boot = p.ready === 'true' ? 'booted' : step ? `not booted, its last boot step begun: ${step}` : p.marks.length ? 'boot not begun' : 'its script has not run';
  return `the page: ${p.href}, document ${p.state}, ${boot}` +
    `\n  its marks (ms since it began): ${marks}` + (p.pending ? `\n  calls unanswered: ${p.pending.join(', ') || 'none'}` : '');
}

// WebKitWebDriver picks the port of the program's inspector by asking the
// system for a free one, then starts the program there; with many windows
// starting at once another one may take that port meanwhile. The program
// then says so in its log, and the driver is connected to whatever listens
// there (another test's program): such a start is abandoned, without a word
// to that driver, and made afresh.
const inspectorTaken = /Failed to start remote inspector server/;
class InspectorTaken extends Error {}

export async function launch(options = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchOnce(options);
    } catch (e) {
      if (!(e instanceof InspectorTaken) || attempt === 3) throw e;
      process.stderr.write(`launch: started afresh, the inspector's port was taken (attempt ${attempt})\n`);
    }
  }
}

async function launchOnce(options) {
  const { theme = 'light', width = 1920, height = 1080, env = {}, args = [] } = options;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'tallimo-e2e-'));
  const ownHome = !options.home;
  // With `throughLoader`, started as launchers and noexec mounts start
  // programs: the dynamic loader run as a program, given the program's path.
  const program = options.binary ?? tallimoBin;
  const started = options.throughLoader ? { binary: loaderOf(program), lead: [program] } : { binary: program, lead: [] };
  mkdirSync(join(home, '.local/share'), { recursive: true });
  const dataHome = join(home, '.local/share');

  const { xvfb, wm } = await startDisplay(width, height, home, options.wm !== false, stateMs);
  const port = await freePort();
  const log = openSync(join(home, 'tallimo.log'), 'a');
  const logFrom = fstatSync(log).size; // a home given may hold the log of earlier starts
  const driverEnv = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: home,
    GTK_THEME: theme === 'dark' ? 'Adwaita:dark' : 'Adwaita',
    NO_AT_BRIDGE: '1',
    ...env,
  };
  delete driverEnv.DBUS_SESSION_BUS_ADDRESS;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: driverEnv,
    stdio: ['ignore', log, log],
  });
  closeSync(log);

  // What this start made, which its handle stops and reports on.
  const run = { program, driver, wm, xvfb, home, ownHome, logFrom, driverEnv, pids: [], attached: null };
  const wd = webDriverLink(port);
  const app = { home, dataDir: join(dataHome, 'com.zor.tallimo'), display: xvfb.display, driver, xvfb: xvfb.proc };
  addLifecycle(app, wd, run);
  try {
    await startSession(wd, run, started, args);
  } catch (e) {
    const taken = inspectorTaken.test(logText(run));
    const reason = taken ? 'the program could not open its inspector at the port WebDriver chose, taken meanwhile' : e.message;
    const failure = new (taken ? InspectorTaken : Error)(
      `tallimo did not start under WebDriver: ${reason}\n${processesOf(run)}\n${logTail(run)}`, { cause: e });
    await app.quit();
    throw failure;
  }
  addReattach(app, wd, run);
  addProcessViews(app, wd, run);
  addPageCalls(app, wd);
  addWaits(app, wd);
  addInput(app, wd);
  addScreen(app, wd, xvfb.display);
  return app;
}

// The page's one script may wait for one command as long as that takes on
// a loaded machine (a session of 10 000 lines): only a hang is cut short.
const driverTimeouts = { script: 120000, pageLoad: bootMs, implicit: 0 };

// The processes a start made, with their state, for a failure's report.
const processesOf = (run) =>
  processTable([run.driver.pid, ...descendants(run.driver.pid), ...(run.attached ? [run.attached.pid, ...descendants(run.attached.pid)] : [])]);

// This start's part of the log.
function logText(run) {
  try {
    return readFileSync(join(run.home, 'tallimo.log')).subarray(run.logFrom).toString('utf8');
  } catch {
    return null;
  }
}
function logTail(run) {
  const text = logText(run);
  if (text === null) return 'no log';
  const cut = text.length > 6000 ? `…${text.slice(-6000)}` : text;
  return `the program's log (stdout and stderr of WebDriver, tallimo and its page):\n${cut.trim() || '(empty)'}`;
}

// Once the driver listens, the WebDriver session that starts the program.
async function startSession(wd, run, started, args) {
  const { request } = wd;
  const end = Date.now() + 30000;
  for (;;) {
    try {
      const status = await request('GET', '/status', undefined, 2000);
      if (status.ready !== false) break;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await sleep(50);
  }
  // Given up at once when the program could not open its inspector.
  const giveUp = new AbortController();
  const watch = setInterval(() => inspectorTaken.test(logText(run)) && giveUp.abort(), 100);
  let created;
  try {
    created = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'Tallimo',
          'webkitgtk:browserOptions': { binary: started.binary, args: [...started.lead, '--automation', ...args] },
        },
      },
    }, undefined, giveUp.signal);
  } finally {
    clearInterval(watch);
  }
  run.pids = descendants(run.driver.pid);
  if (inspectorTaken.test(logText(run))) throw new InspectorTaken();
  wd.session = created.sessionId;
  await request('POST', `${wd.at()}/timeouts`, driverTimeouts);
}

// Waiting for the program's end, ending it with all this start made, or
// ending the WebDriver session alone.
function addLifecycle(app, wd, run) {
  const { request } = wd;
  // True once tallimo has ended (within `ms`).
  app.waitForExit = async (ms = 5000) => {
    const end = Date.now() + ms;
    while (run.pids.some(alive) && Date.now() < end) await sleep(25);
    return !run.pids.some(alive);
  };
  app.quit = async () => {
    run.pids = [...new Set([...run.pids, ...descendants(run.driver.pid)])];
    if (wd.session) {
      const s = wd.session;
      wd.session = null;
      await request('DELETE', `/session/${s}`, undefined, 10000).catch(() => {});
    }
    await app.waitForExit(5000);
    for (const pid of run.pids) if (alive(pid)) process.kill(pid, 'SIGKILL');
    await stopProcess(run.attached);
    await stopProcess(run.driver);
    await stopProcess(run.wm);
    await stopProcess(run.xvfb.proc);
    if (run.ownHome && !process.env.TALLIMO_KEEP_HOME) rmSync(run.home, { recursive: true, force: true });
  };

  // Ends the WebDriver session, as the end of a test run does: the driver
  // closes the web view, then ends the program itself. Waits up to `ms` for
  // the driver's answer; an error it answers (the view it closed may be gone
  // by the time it looks for it again) is no concern of the program's.
  app.endSession = async (ms = stateMs) => {
    if (!wd.session) return;
    const s = wd.session;
    wd.session = null;
    await request('DELETE', `/session/${s}`, undefined, ms).catch((e) => {
      if (!(e instanceof WebDriverError)) throw e;
    });
  };
}

function addReattach(app, wd, run) {
  const { request } = wd;
  // tallimo restarts in the same process (a new program image, the same
  // environment): it opens its inspector again at the address the first
  // driver gave it, and a second driver attaches there.
  app.reattach = async (timeoutMs = stateMs) => {
    // In the middle of its exec the process shows an empty environment: the
    // address is looked for until the new image has set it up.
    const lookUntil = Date.now() + timeoutMs;
    let address;
    for (;;) {
      const [pid] = childPids(run.driver.pid).filter(alive);
      try {
        address = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
          .find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
      } catch {}
      if (address) break;
      if (Date.now() > lookUntil) throw new Error('tallimo has no inspector address');
      await sleep(50);
    }
    const port2 = await freePort();
    const log2 = openSync(join(run.home, 'tallimo.log'), 'a');
    run.attached = spawn('WebKitWebDriver', [`--port=${port2}`, '--host=127.0.0.1', `--target=${address}`], {
      env: run.driverEnv,
      stdio: ['ignore', log2, log2],
    });
    closeSync(log2);
    wd.base = `http://127.0.0.1:${port2}`;
    wd.session = null;
    // Refused at once while the driver or the restarted program is not
    // listening yet; a request that got through is waited for, never sent
    // twice (the program takes one automation session).
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const created = await request('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'Tallimo' } } });
        wd.session = created.sessionId;
        break;
      } catch (e) {
        if (Date.now() > end || e.name === 'TimeoutError' || /Maximum number/.test(e.message)) throw e;
        await sleep(100);
      }
    }
    await request('POST', `${wd.at()}/timeouts`, driverTimeouts);
  };
}

// The program's processes, its log, and what a failed wait adds to its failure.
function addProcessViews(app, wd, run) {
  const { request } = wd;
  app.pids = () => run.pids;
  // Resident size in kB of the program and every process it started.
  app.rss = () =>
    [...new Set([...run.pids, ...run.pids.flatMap(descendants)])].reduce((sum, pid) => sum + residentKb(pid), 0);
  // When the program started, in ms since the epoch (from /proc, 10 ms steps).
  app.startedAt = () => {
    const program = resolve(run.program);
    const pid = run.pids.find((p) => {
      try {
        return readlinkSync(`/proc/${p}/exe`) === program;
      } catch {
        return false;
      }
    });
    return processStart(pid);
  };
  app.log = () => readFileSync(join(run.home, 'tallimo.log'), 'utf8');
  // What a failed wait adds to its failure, so that a hang can be told from a
  // slow machine afterwards and found: how far the page got (its boot steps,
  // its calls still unanswered when they are tracked), whether each process
  // was busy or asleep, and the end of the program's log.
  // `read` runs a script in the page when another driver looks at it.
  app.diagnose = async (read = (script) => request('POST', `${wd.at()}/execute/sync`, { script, args: [] }, 10000)) => {
    let page;
    try {
      page = pageState(await read(pageStateScript));
    } catch (e) {
      page = `the page did not answer within 10 s (${e.message})`;
    }
    return `${page}\n${processesOf(run)}\n${logTail(run)}`;
  };
}

// Scripts run in the page, and the commands it sends.
function addPageCalls(app, wd) {
  const { request } = wd;
  const asBody = (script) => (typeof script === 'function' ? `return (${script}).apply(null, arguments);` : script);
  app.exec = (script, ...args) => request('POST', `${wd.at()}/execute/sync`, { script: asBody(script), args });
  // A function may return a promise: its value comes back, its rejection
  // throws. A text is a plain WebDriver async script: it calls its last
  // argument with the result itself.
  app.execAsync = async (script, ...args) => {
    if (typeof script !== 'function') return request('POST', `${wd.at()}/execute/async`, { script, args });
    const wrapped = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${script}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === 'string' ? e : String(e) }));`;
    const out = await request('POST', `${wd.at()}/execute/async`, { script: wrapped, args });
    if ('err' in out) {
      const err = new Error(out.err);
      err.text = out.err;
      throw err;
    }
    return out.ok;
  };
  // Waits for the page to draw a frame and run a task after it. It changes
  // nothing in the page, so when a loaded WebKit loses the answer ("Could not
  // parse script result") it is simply asked again.
  app.frame = async () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await request('POST', `${wd.at()}/execute/async`, {
          script: 'const done = arguments[0]; requestAnimationFrame(() => setTimeout(() => done(null), 0));',
          args: [],
        });
      } catch (e) {
        if (attempt === 3 || !(e instanceof WebDriverError) || !/Could not parse script result/.test(e.message)) throw e;
      }
    }
  };
  // Like the page's own invoke: rejects with the rejection text itself. A
  // large answer comes apart from its call's reply ({via}): the page keeps it.
  // With `keep`, only the parts of the answer it names come back, cut in the
  // page: {session: {id: true, operations: {label: true}}} keeps the session's
  // id and each operation's label. WebDriver takes seconds to carry the
  // megabytes of a large session on a loaded machine.
  app.invoke = (cmd, args = {}, keep = null) =>
    app.execAsync(
      (c, a, k) => {
        const cut = (value, part) => {
          if (part === true || value == null) return value;
          if (Array.isArray(value)) return value.map((v) => cut(v, part));
          return Object.fromEntries(Object.keys(part).map((name) => [name, cut(value[name], part[name])]));
        };
        return window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd: c, args: a })).then((t) => {
          const reply = JSON.parse(t);
          return 'via' in reply ? window.__tallimoTake(reply.via) : reply;
        }).then((answer) => {
          if ('err' in answer) throw answer.err;
          return k ? cut(answer.ok, k) : answer.ok;
        });
      },
      cmd,
      args,
      keep,
    ).catch((e) => {
      throw e.text ?? e;
    });
  app.hook = (name, args = {}) => app.invoke(name, args);
  // Runs `act` and answers the commands the page sent meanwhile, once every
  // one of them is answered and a frame has been drawn after; with `cmd`,
  // first waits until the page has sent a command starting with it.
  app.callsDuring = async (act, cmd = null) => {
    await trackCalls(app);
    const from = await app.exec(() => window.__tallimoCalls.length);
    await act();
    const sent = `window.__tallimoCalls.slice(${from})`;
    if (cmd) await app.waitFor(`${sent}.some((c) => c.cmd.startsWith(${JSON.stringify(cmd)}))`, stateMs, `the page to call ${cmd}`);
    await app.waitFor(`${sent}.every((c) => c.done)`, stateMs, 'the answers to the page\'s calls');
    await app.frame();
    return app.exec((n) => window.__tallimoCalls.slice(n).map((c) => c.cmd), from);
  };
}

// Waits for a state of the page.
function addWaits(app, wd) {
  const { request } = wd;
  // Polls inside the page (every 10 ms), so that a state that lasts only a
  // moment (a toast) is seen however slow the WebDriver round trips are.
  // The bound is only there so that a state that never comes fails the test
  // (see stateMs). `what` names the state in the failure, which also says how
  // long was waited and adds app.diagnose().
  app.waitFor = async (predicate, timeoutMs = stateMs, what = null) => {
    const start = Date.now();
    const end = start + timeoutMs;
    const looks = { answered: 0, failed: 0, error: null };
    for (;;) {
      const slice = Math.max(10, Math.min(end - Date.now(), 50000));
      const script = `const done = arguments[arguments.length - 1];
        const until = Date.now() + ${slice};
        (function poll() {
          let met = false;
          try { met = !!(${predicate}); } catch {}
          if (met) done(true); else if (Date.now() > until) done(false); else setTimeout(poll, 10);
        })();`;
      const met = await request('POST', `${wd.at()}/execute/async`, { script, args: [] }).then(
        (m) => { looks.answered += 1; return m; },
        (e) => { looks.failed += 1; looks.error = e.message; return false; });
      if (met) return;
      if (Date.now() > end) {
        const waited = Date.now() - start;
        // A look that failed (the page being replaced, WebDriver's session
        // lost) is tried again: what the last one said is told too.
        const failed = looks.failed ? `, ${looks.failed} failed, the last one with: ${looks.error}` : '';
        throw new Error(`timed out after ${waited} ms waiting for ${what ? `${what} (${predicate})` : predicate}` +
          `\n${looks.answered} looks at the page answered${failed}\n${await app.diagnose()}`);
      }
      await sleep(50); // the page was being replaced: look again
    }
  };
  // Waits until the page has booted.
  app.booted = () => app.waitFor(bootedPredicate, bootMs, 'the page to boot');
}

// Elements found, clicked and typed into, and keys pressed.
function addInput(app, wd) {
  const { request } = wd;
  // The element a selector names now. One that a redraw is about to put in
  // place (the page answers a command, then draws) is waited for a while.
  const element = async (selector, timeoutMs = stateMs) => {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const el = await request('POST', `${wd.at()}/element`, { using: 'css selector', value: selector });
        return Object.values(el)[0];
      } catch (e) {
        if (!(e instanceof WebDriverError) || !/no such element/.test(e.message)) throw e;
        if (Date.now() > end) throw new WebDriverError(`no element matches ${selector} after ${timeoutMs} ms\n${await app.diagnose()}`);
        await sleep(50);
      }
    }
  };
  // Finding an element and acting on it are two requests: a redraw between
  // them replaces the element ("stale element reference"). It is then found
  // again and the action tried once more.
  const onElement = async (selector, action) => {
    try {
      return await request('POST', `${wd.at()}/element/${await element(selector)}/${action.name}`, action.body);
    } catch (e) {
      if (!(e instanceof WebDriverError) || !/stale element reference/.test(e.message)) throw e;
      return request('POST', `${wd.at()}/element/${await element(selector)}/${action.name}`, action.body);
    }
  };
  app.click = (selector) => onElement(selector, { name: 'click', body: {} });
  // Key presses to the focused element (WebDriver key codes such as '\uE015' allowed).
  app.keys = async (text) => {
    const actions = [];
    for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    await request('POST', `${wd.at()}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  };
  app.type = (selector, text) => onElement(selector, { name: 'value', body: { text } });
}

// The page's and the screen's pictures, and the window as X sees it.
function addScreen(app, wd, display) {
  const { request } = wd;
  app.screenshot = async (name) => {
    const png = Buffer.from(await request('GET', `${wd.at()}/screenshot`), 'base64');
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    writeFileSync(file, png);
    return file;
  };
  const x = (cmd, args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display } });
  app.xshot = (name) => {
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    x('import', ['-window', 'root', file]);
    return file;
  };
  app.xdotool = (args) => x('xdotool', args).toString();
  app.windowId = () => x('xdotool', ['search', '--name', '^Tallimo$']).toString().trim().split('\n').pop();
  app.xprop = (...props) => x('xprop', ['-id', app.windowId(), ...props]).toString();
  // {x, y, width, height} of the window as X sees it.
  app.geometry = () => {
    const info = x('xwininfo', ['-id', app.windowId()]).toString();
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  };
  // The colour of one pixel of the screen, as [r, g, b].
  app.pixel = (px, py) => {
    const out = x('import', ['-window', 'root', '-crop', `1x1+${px}+${py}`, '-depth', '8', 'rgb:-']);
    return [out[0], out[1], out[2]];
  };
}

// Runs tallimo itself (no WebDriver) under its own Xvfb with its own HOME,
// for start-up failures: resolves {status, signal, stderr} when it ends, or
// kills it after timeoutMs.
export async function runDirect(options = {}) {
  const { env = {}, args = [], timeoutMs = 20000 } = options;
  const home = mkdtempSync(join(tmpdir(), 'tallimo-e2e-'));
  const xvfb = await startXvfb(1920, 1080);
  try {
    const proc = spawn(tallimoBin, args, {
      env: { ...process.env, DISPLAY: xvfb.display, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
    const [status, signal] = await new Promise((res) => proc.on('close', (c, s) => res([c, s])));
    clearTimeout(timer);
    return { status, signal, stderr, home };
  } finally {
    await stopProcess(xvfb.proc);
    rmSync(home, { recursive: true, force: true });
  }
}

// The program itself, among the processes the driver started.
export function programPid(app) {
  const pid = app.pids().find((p) => processName(p) === 'tallimo');
  if (!pid) throw new Error('the program runs: no tallimo among the driver\'s processes');
  return pid;
}

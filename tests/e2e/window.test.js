// The window host on the real program: bridge and grant, the page's policy,
// the navigation lock, the window's geometry and states, file drops, the
// close request's backup, and start-up failures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, lchownSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, runDirect, stateMs } from './harness.js';

const base = [0x1f, 0x3b, 0x58];

describe('bridge, policy and navigation', () => {
  let app;
  before(async () => {
    app = await launch({ width: 1920, height: 1080 });
    await app.booted();
  });
  after(() => app?.quit());

  test('a service operation outside the grant is refused by name; one Tallimo does not offer says so', async () => {
    await assert.rejects(app.invoke('plugin:process|exit', { code: 0 }), (text) => {
      assert.equal(text, 'plugin:process|exit not allowed: no permission of this window and origin grants it');
      return true;
    });
    await assert.rejects(app.invoke('plugin:menu|new'), /^plugin:menu\|new is not offered by Tallimo$/);
    await assert.rejects(app.invoke('no_such_command'), /^command no_such_command not found$/);
    assert.equal((await app.invoke('app_info')).version, '0.1.0');
  });

  test('the page carries the policy with its script hash; other files carry none', async () => {
    const seen = await app.execAsync(async () => {
      const page = await fetch('/rules');
      const script = document.querySelector('script[type="module"]').getAttribute('src');
      const js = await fetch(script);
      const bytes = await js.clone().arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      let evalBlocked = false;
      try {
        eval('1');
      } catch {
        evalBlocked = true;
      }
      return {
        pageType: page.headers.get('content-type'),
        policy: page.headers.get('content-security-policy'),
        scriptType: js.headers.get('content-type'),
        scriptPolicy: js.headers.get('content-security-policy'),
        hash: `'sha256-${btoa(String.fromCharCode(...digest))}'`,
        evalBlocked,
      };
    });
    assert.equal(seen.pageType, 'text/html');
    assert.equal(
      seen.policy,
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " +
        `script-src 'self' ${seen.hash}; connect-src ipc: tallimo://localhost`,
    );
    assert.equal(seen.scriptType, 'text/javascript');
    assert.equal(seen.scriptPolicy, null);
    assert.equal(seen.evalBlocked, true);
  });

  test('the view never leaves its origin nor opens a window', async () => {
    const opened = await app.exec(() => {
      location.href = 'https://example.org/';
      return window.open('https://example.org/') === null;
    });
    assert.equal(opened, true);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.exec('return location.href'), 'tallimo://localhost/index.html');
    assert.equal(await app.exec('return document.documentElement.dataset.ready'), 'true');
  });

  test('Ctrl with plus, minus or the wheel leaves the zoom at 100 %', async () => {
    const width = () => app.exec('return window.innerWidth');
    const before = await width();
    await app.exec(() => document.activeElement?.blur());
    app.xdotool(['key', '--window', app.windowId(), 'ctrl+plus', 'ctrl+plus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus']);
    app.xdotool(['mousemove', '--window', app.windowId(), '700', '500', 'keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await width(), before);
  });
});

describe('window', () => {
  let app;
  let files;
  before(async () => {
    files = mkdtempSync(join(tmpdir(), 'tallimo-drop-'));
    app = await launch({ width: 1920, height: 1080, env: { TALLIMO_TEST_PAGE_DELAY_MS: '10000' } });
  });
  after(async () => {
    await app?.quit();
    rmSync(files, { recursive: true, force: true });
  });

  test('before the page paints the window shows the base colour, maximised, without decorations', async () => {
    // The page is held back 10 s, which these few looks take well within on
    // a loaded machine: what shows now is the window and the empty view.
    // Looked at before any script call, which waits for the page's load.
    const g = app.geometry();
    assert.deepEqual(g, { x: 0, y: 0, width: 1920, height: 1080 });
    for (const [x, y] of [[960, 540], [10, 10], [1900, 1060]]) assert.deepEqual(app.pixel(x, y), base);
    app.xshot('window-before-paint');
    assert.match(app.xprop('_MOTIF_WM_HINTS'), /= 0x2, 0x0/);
    // The desktop entry's id, by which the shell finds the window's icon; the title stays.
    assert.match(app.xprop('WM_CLASS'), /= "com\.zor\.tallimo", "com\.zor\.tallimo"$/m);
    assert.match(app.xprop('_NET_WM_NAME'), /= "Tallimo"$/m);
    await app.booted();
  });

  test('maximise and restore: restored 1440×900 centred; the drag region double click toggles too', async () => {
    assert.equal(await app.invoke('plugin:window|is_maximized'), true);
    await app.invoke('plugin:window|toggle_maximize');
    await app.waitFor('window.innerWidth === 1440');
    assert.equal(await app.invoke('plugin:window|is_maximized'), false);
    assert.deepEqual(app.geometry(), { x: 240, y: 90, width: 1440, height: 900 });
    await app.invoke('plugin:window|toggle_maximize');
    await app.waitFor('window.innerWidth === 1920');
    assert.equal(await app.invoke('plugin:window|is_maximized'), true);

    // A double click on an element of the drag region, as the page's title bar has.
    const region = await app.exec(() => {
      const el = document.querySelector('[data-tallimo-drag-region]');
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) };
    });
    app.xdotool(['mousemove', '--window', app.windowId(), String(region.x), String(region.y), 'click', '--repeat', '2', '--delay', '80', '1']);
    await app.waitFor('window.innerWidth === 1440');
    assert.equal(await app.invoke('plugin:window|is_maximized'), false);
  });

  test('the restored window keeps its minimum size', async () => {
    assert.match(app.xprop('WM_NORMAL_HINTS'), /program specified minimum size: 1024 by 640/);
    app.xdotool(['windowsize', app.windowId(), '700', '400']);
    await new Promise((r) => setTimeout(r, 500));
    const g = app.geometry();
    assert.ok(g.width >= 1024 && g.height >= 640, JSON.stringify(g));
  });

  test('a drop of two files reaches the page with both paths', async () => {
    const a = join(files, 'releve été.csv');
    const b = join(files, 'factures#1.csv');
    writeFileSync(a, 'Date;Libellé;Débit;Crédit\n03/11/2026;PRLV SEPA ORANGE;96,00;\n');
    writeFileSync(b, 'Date;Fournisseur;Montant TTC;N°\n02/11/2026;Orange;96,00;FA-1\n');
    await app.hook('test:drop', { paths: [a, b] });
    await app.waitFor(
      "document.querySelector('#modalRoot').textContent.includes('releve été.csv') && document.querySelector('#modalRoot').textContent.includes('factures#1.csv')",
    );
  });

  test('the close request writes the backup and ends the program', async () => {
    // Clicked in a task of its own, after the script has answered: the window
    // may otherwise close under the driver before the answer is sent.
    await app.exec(() => { setTimeout(() => document.querySelector('#tbClose').click(), 0); });
    assert.equal(await app.waitForExit(stateMs), true);
    const backups = readdirSync(join(app.dataDir, 'sauvegardes'));
    assert.equal(backups.length, 1);
    assert.match(backups[0], /^tallo-\d{8}-\d{6}\.db$/);
  });
});

test('start-up failures stop the program with one line and status 101', async () => {
  const home = mkdtempSync(join(tmpdir(), 'tallimo-blocked-'));
  try {
    writeFileSync(join(home, 'data'), 'a file where the data folder should be');
    // A data folder under a folder other accounts may write to: any of them
    // could put another folder in its place. (Its group, the user's, is
    // left out: whether it is the user's own depends on the system.)
    const open = join(realpathSync(home), 'ouvert');
    mkdirSync(open);
    chmodSync(open, 0o757);
    const cases = [
      [{ XDG_DATA_HOME: join(home, 'data') },
        `erreur au lancement de Tallimo: impossible de créer le dossier « ${join(home, 'data', 'com.zor.tallimo')} » : un élément du chemin n'est pas un dossier`],
      [{ DISPLAY: '' }, 'erreur au lancement de Tallimo: cannot open the display'],
      [{ XDG_DATA_HOME: open }, `erreur au lancement de Tallimo: le dossier « ${open} » peut être modifié par un autre utilisateur : retirez le droit d'écriture aux autres utilisateurs (« chmod o-w ${open} »)`],
    ];
    if (process.getuid() === 0) {
      // Another account's link beside the database (the superuser gives it away).
      const data = join(realpathSync(home), 'planted', 'com.zor.tallimo');
      mkdirSync(data, { recursive: true });
      symlinkSync('/dev/null', join(data, 'tallo.db-wal'));
      lchownSync(join(data, 'tallo.db-wal'), 65534, 65534);
      const link = join(data, 'tallo.db-wal');
      const nobody = execFileSync('id', ['-nu', '65534'], { encoding: 'utf8' }).trim();
      cases.push([{ XDG_DATA_HOME: join(home, 'planted') },
        `erreur au lancement de Tallimo: « ${link} » appartient à un autre utilisateur (« ${nobody} ») : ce lien n'est pas le vôtre, supprimez-le (« rm ${link} »)`]);
    } else {
      console.log('skipped the planted link: only the superuser can give a link to another account');
    }
    for (const [env, line] of cases) {
      const { status, stderr } = await runDirect({ env });
      assert.equal(status, 101, line);
      assert.equal(stderr.trim().split('\n').pop(), line);
    }
    assert.deepEqual(readdirSync(open), [], 'the refused start took away the data folder it made');
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

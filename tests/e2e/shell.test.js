// The page's frame on the real window: first and second boot, the recent list
// and navigation, the sidebar preference across a restart, the title bar, the
// shortcuts, file drop and error toasts; screenshots in both colour sets.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { bootMs, bootedPredicate as booted, launch, stateMs } from './harness.js';
import { createSession } from './gen.js';
import { figuresSettled } from './importing.js';

const home = mkdtempSync(join(tmpdir(), 'tallimo-shell-'));
const statement = join(home, 'releve-novembre.csv');
const invoices = join(home, 'factures-novembre.csv');
writeFileSync(statement, 'Date;Libellé;Débit;Crédit\n03/11/2026;PRLV SEPA ORANGE;96,00;\n05/11/2026;CARTE NOTION LABS;19,20;\n10/11/2026;VIR RECU CLIENT;;500,00\n');
writeFileSync(invoices, 'Date;Fournisseur;Montant TTC;N°\n02/11/2026;Orange;96,00;FA-1\n04/11/2026;Notion Labs;19,20;FA-2\n');

after(() => rmSync(home, { recursive: true, force: true }));

const key = (app, init, selector = 'body') =>
  app.exec((i, s) => document.querySelector(s).dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i })), init, selector);
const textOf = (app, selector) => app.exec((s) => document.querySelector(s)?.textContent ?? null, selector);
const recent = (app) =>
  app.exec(() => [...document.querySelectorAll('#recent [data-sess]')].map((b) => ({
    id: b.dataset.sess, current: b.getAttribute('aria-current'), marked: !!b.querySelector('.rc-ab i'), text: b.textContent,
  })));

/** Gives the restored window a size (no window manager runs here to maximise it). */
async function resize(app, width, height) {
  execFileSync('xdotool', ['windowsize', app.windowId(), String(width), String(height)], { env: { ...process.env, DISPLAY: app.display } });
  await app.waitFor(`innerWidth === ${width} && innerHeight === ${height}`);
}

/** A screenshot of what the page shows now: images decoded, the figures at their end, two frames
 * painted. */
async function shot(app, name) {
  await app.waitFor(figuresSettled, undefined, 'the figures to end their count-up');
  await app.execAsync(async () => {
    await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  return app.screenshot(name);
}

/** Fonts, icons and images really drew: no fallback face, no empty sprite, no broken picture. */
async function assertDrawn(app) {
  const seen = await app.execAsync(async () => {
    await document.fonts.ready;
    return {
      font: document.fonts.check('600 28px Comfortaa') && [...document.fonts].every((f) => f.status === 'loaded'),
      symbols: document.querySelectorAll('svg.sprite symbol').length,
      icon: document.querySelector('#nav .ico').getBBox().width,
      images: [...document.images].filter((i) => i.offsetParent).every((i) => i.complete && i.naturalWidth > 0),
    };
  });
  assert.deepEqual(seen.font, true, 'the display face loaded');
  assert.equal(seen.symbols, 26);
  assert.ok(seen.icon > 10, 'icons draw');
  assert.ok(seen.images, 'the brand images load');
}

describe('first start, light', () => {
  let app;
  before(async () => {
    app = await launch({ theme: 'light', width: 1440, height: 900, home });
    await app.booted();
  });
  after(() => app?.quit());

  test('creates and shows the example session', async () => {
    assert.equal(await textOf(app, '#tbTitle'), 'Octobre 2026 · BNP Paribas');
    const list = await recent(app);
    assert.equal(list.length, 1);
    assert.equal(list[0].id, 'exemple');
    assert.equal(list[0].current, 'true');
    assert.match(list[0].text, / · exemple$/);
    assert.equal((await app.invoke('list_sessions')).length, 1);
    assert.equal(await textOf(app, '#work h1'), 'Octobre 2026');
    assert.equal(await textOf(app, '#navRules'), '1');
    await assertDrawn(app);
    await shot(app, 'shell-light-1440x900');
  });

  test('navigation and the recent list', async () => {
    await app.click('#nav [data-page="rules"]');
    await app.waitFor("document.querySelector('#tbTitle').textContent === 'Règles retenues'");
    const state = await app.exec(() => ({
      current: [...document.querySelectorAll('#nav [data-page]')].map((b) => b.getAttribute('aria-current')),
      sheet: document.querySelector('#sheet').classList.contains('open'),
    }));
    assert.deepEqual(state, { current: ['false', 'page', 'false'], sheet: false });
    const [entry] = await recent(app);
    assert.deepEqual([entry.current, entry.marked], ['false', true], 'the open session keeps its marker on other pages');

    await app.click('#nav [data-page="settings"]');
    await app.waitFor("document.querySelector('#tbTitle').textContent === 'Réglages'");
    await shot(app, 'shell-light-1440x900-settings');

    await app.click('#recent [data-sess="exemple"]');
    await app.waitFor("document.querySelector('#tbTitle').textContent === 'Octobre 2026 · BNP Paribas'");
    assert.equal(await app.exec(() => document.querySelector('#nav [data-page="session"]').getAttribute('aria-current')), 'page');
  });

  test('a rejected command shows its French toast and the page goes on', async () => {
    // Every toast's text, arrival and departure in page time, kept after it
    // has gone: a loaded machine may let one go between two looks.
    await app.exec(() => {
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const t of r.addedNodes) {
            window.__toasts.push({ node: t, text: t.querySelector('span')?.textContent, error: t.classList.contains('err'), added: performance.now() });
          }
          for (const t of r.removedNodes) {
            const seen = window.__toasts.find((e) => e.node === t);
            if (seen) seen.removed = performance.now();
          }
        }
      }).observe(document.getElementById('toasts'), { childList: true });
    });
    const log = () => app.exec(() => window.__toasts.map(({ node, ...t }) => t));
    await app.hook('test:fail', { cmd: 'open_session', text: 'Rapprochement introuvable : exemple' });
    await app.click('#recent [data-sess="exemple"]');
    await app.waitFor('window.__toasts.length === 1');
    assert.deepEqual((await log()).map((t) => [t.text, t.error]), [['Rapprochement introuvable : exemple', true]]);
    assert.equal(await textOf(app, '#tbTitle'), 'Octobre 2026 · BNP Paribas');

    // A second failure while the first shows stacks a second toast; each
    // leaves 5.2 s after its own arrival. Both come from one script in the
    // page, so the second arrives well within the first's time whatever the
    // driver's delays.
    await app.execAsync(async () => {
      const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
      // Counted as they come: one shown earlier may leave meanwhile.
      const errors = () => window.__toasts.filter((t) => t.error).length;
      const shown = (n) => new Promise((r) => { const poll = () => (errors() >= n ? r() : setTimeout(poll, 5)); poll(); });
      for (const text of ['Rapprochement introuvable : novembre', '<b>pas du balisage</b>']) {
        const before = errors();
        await post('test:fail', { cmd: 'open_session', text });
        document.querySelector('#recent [data-sess="exemple"]').click();
        await shown(before + 1);
      }
    });
    const pair = (await log()).slice(1);
    assert.deepEqual(pair.map((t) => [t.text, t.error]), [['Rapprochement introuvable : novembre', true], ['<b>pas du balisage</b>', true]]);
    assert.ok(pair[0].removed === undefined || pair[0].removed > pair[1].added, 'the second toast stacks under the first');
    await app.waitFor("document.querySelectorAll('#toasts .toast').length === 0");
    for (const t of await log()) assert.ok(t.removed - t.added > 3000, `toasts stay a while: ${JSON.stringify(t)}`);

    await app.click('#nav [data-page="rules"]');
    await app.waitFor("document.querySelector('#tbTitle').textContent === 'Règles retenues'");
    await app.click('#nav [data-page="session"]');
  });

  test('shortcuts: arrows, Enter, Escape, [', async () => {
    const selected = () => app.exec(() => [...document.querySelectorAll('.grid tbody tr[data-id]')].findIndex((tr) => tr.classList.contains('selected')));
    await app.waitFor("document.querySelectorAll('.grid tbody tr[data-id]').length > 2");
    await key(app, { key: 'ArrowUp' });
    assert.equal(await selected(), 0, 'ArrowUp without selection takes the first row');
    await key(app, { key: 'ArrowDown' });
    await key(app, { key: 'ArrowDown' });
    assert.equal(await selected(), 2);
    // The sheet shows once the row's candidates are back.
    await app.waitFor("document.querySelector('#sheet').getAttribute('aria-hidden') === 'false'", undefined, 'the sheet of the selected row');
    await key(app, { key: 'Enter' });
    assert.equal(await selected(), 2, 'Enter keeps an existing selection');
    await key(app, { key: 'Escape' });
    assert.equal(await selected(), -1);
    assert.equal(await app.exec(() => document.querySelector('#sheet').classList.contains('open')), false);
    await key(app, { key: 'Enter' });
    assert.equal(await selected(), 0);
    await key(app, { key: 'Escape' });

    await key(app, { key: '[' });
    assert.equal(await app.exec(() => document.querySelector('.shell').classList.contains('collapsed')), true);
    assert.equal(await app.exec(() => document.querySelector('#collapseBtn').getAttribute('aria-label')), 'Déplier la barre latérale');
    await key(app, { key: '[' });
    assert.equal(await app.exec(() => document.querySelector('.shell').classList.contains('collapsed')), false);
  });

  test('Ctrl+O opens the import dialog with the chosen file; Escape closes it', async () => {
    await app.hook('test:dialog', { answers: [[statement]] });
    await key(app, { key: 'o', ctrlKey: true });
    await app.waitFor("document.querySelector('#modalRoot').textContent.includes('releve-novembre.csv')");
    await key(app, { key: 'o', ctrlKey: true }); // ignored while the dialog is open: no second chooser
    await key(app, { key: '[' });
    assert.equal(await app.exec(() => document.querySelector('.shell').classList.contains('collapsed')), false);
    await key(app, { key: 'Escape' });
    await app.waitFor("document.querySelector('#modalRoot').children.length === 0");
  });

  test('a file dropped on the rules page opens the import dialog over it', async () => {
    await app.click('#nav [data-page="rules"]');
    await app.hook('test:drop', { paths: [invoices] });
    await app.waitFor("document.querySelector('#modalRoot').textContent.includes('factures-novembre.csv')");
    assert.equal(await textOf(app, '#tbTitle'), 'Règles retenues');
    await key(app, { key: 'Escape' });
    await app.waitFor("document.querySelector('#modalRoot').children.length === 0");
    await app.click('#nav [data-page="session"]');
  });

  test('folding the sidebar is stored', async () => {
    // A second session, newer than the example, for the next start.
    await createSession(app, statement, invoices);
    await app.click('#collapseBtn');
    await app.waitFor("document.querySelector('.shell').classList.contains('collapsed')");
    assert.equal(await app.exec(() => document.querySelector('#collapseBtn').title), 'Déplier la barre latérale ( [ )');
    assert.equal((await app.invoke('app_info')).sidebarCollapsed, true);
  });
});

describe('second start, dark', () => {
  let app;
  before(async () => {
    app = await launch({ theme: 'dark', width: 1024, height: 640, home });
    await app.booted();
    await resize(app, 1024, 640);
  });
  after(() => app?.quit());

  test('opens the newest session, keeps the folded sidebar', async () => {
    assert.equal(await textOf(app, '#tbTitle'), 'Novembre 2026 · Banque');
    const list = await recent(app);
    assert.equal(list.length, 2);
    assert.equal(list[1].id, 'exemple');
    assert.deepEqual(list.map((e) => e.current), ['true', 'false']);
    assert.equal(await app.exec(() => document.querySelector('.shell').classList.contains('collapsed')), true);
    assert.equal(await app.exec(() => document.querySelector('.rc-ab').textContent), 'NOV');
    await app.waitFor("getComputedStyle(document.querySelector('.side')).width === '76px'");
    assert.equal(await app.exec(() => matchMedia('(prefers-color-scheme: dark)').matches), true);
    await assertDrawn(app);
    await shot(app, 'shell-dark-1024x640-collapsed');
    await app.click('#collapseBtn');
    await app.waitFor("getComputedStyle(document.querySelector('.side')).width === '248px'");
    await shot(app, 'shell-dark-1024x640');
  });

  test('title bar: maximise and restore follow the window, close writes a backup', async () => {
    const shown = () => app.exec(() => [document.querySelector('#tbMax').title, document.querySelector('#tbMax').getAttribute('aria-label')]);
    const expect = (max) => (max ? ['Restaurer', 'Restaurer la fenêtre'] : ['Agrandir', 'Agrandir la fenêtre']);
    assert.deepEqual(await shown(), expect(await app.invoke('plugin:window|is_maximized')));
    for (let i = 0; i < 2; i += 1) {
      const before = await app.invoke('plugin:window|is_maximized');
      await app.click('#tbMax');
      await app.waitFor(`document.querySelector('#tbMax').title === '${expect(!before)[0]}'`, undefined, 'the button to follow the window');
      assert.deepEqual(await shown(), expect(await app.invoke('plugin:window|is_maximized')));
    }
    // A minimised page draws no frame, and a WebDriver click waits for one:
    // from here on the buttons are pressed from the page itself.
    await app.exec(() => document.querySelector('#tbMin').click());
    const end = Date.now() + stateMs;
    while (!/Iconic/.test(app.xprop('WM_STATE')) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.match(app.xprop('WM_STATE'), /Iconic/, 'the window is minimised');

    // Every earlier close on this data folder (the first start's end
    // included) wrote a backup too: this close must add one of its own.
    const backups = () => (existsSync(join(app.dataDir, 'sauvegardes')) ? readdirSync(join(app.dataDir, 'sauvegardes')) : []);
    const earlier = backups();
    await app.exec(() => document.querySelector('#tbClose').click()).catch(() => {}); // the window closes under the driver
    assert.equal(await app.waitForExit(stateMs), true, 'the close button ends the program');
    const added = backups().filter((name) => !earlier.includes(name));
    assert.equal(added.length, 1, `a new backup beside ${JSON.stringify(earlier)}`);
    assert.match(added[0], /^tallo-\d{8}-\d{6}\.db$/);
  });
});

describe('start-up failures and the other sizes', () => {
  test('app_info failing: one toast, expanded sidebar, empty state', async () => {
    const app = await launch({ theme: 'light', width: 1024, height: 640 });
    try {
      await app.booted();
      await resize(app, 1024, 640);
      await shot(app, 'shell-light-1024x640');
      await app.exec(() => document.querySelector('.shell').classList.add('collapsed'));
      await app.hook('test:fail', { cmd: 'app_info', text: 'dossier de données illisible' });
      await app.exec(() => {
        delete document.documentElement.dataset.ready; // not to be taken for the next start
        location.reload();
      });
      // The toasts are read the moment the page is seen booted with its error told: on a loaded
      // machine the next look may come after they have gone. Painted without compositing a toast
      // comes a frame after the change it tells of.
      await app.waitFor(`${booted} && !!document.querySelector('#toasts .toast.err') && ((window.__bootToasts = [...document.querySelectorAll('#toasts .toast.err span')].map((s) => s.textContent).join('|')), true)`, bootMs, 'the page to boot and tell its error');
      assert.equal(await app.exec(() => window.__bootToasts), 'dossier de données illisible');
      assert.equal(await app.exec(() => document.querySelector('.shell').classList.contains('collapsed')), false);
      assert.equal(await textOf(app, '#work h3'), 'Aucun rapprochement ouvert');
      assert.equal(await textOf(app, '#tbTitle'), '');
    } finally {
      await app.quit();
    }
  });

  test('dark at 1440×900', async () => {
    const app = await launch({ theme: 'dark', width: 1440, height: 900 });
    try {
      await app.booted();
      await assertDrawn(app);
      await shot(app, 'shell-dark-1440x900');
      await app.exec(() => document.querySelector('.shell').classList.add('collapsed'));
      await app.waitFor("getComputedStyle(document.querySelector('.side')).width === '76px'");
      await shot(app, 'shell-dark-1440x900-collapsed');
    } finally {
      await app.quit();
    }
  });
});

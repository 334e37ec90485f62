// The look of the frame and the pages in both colour sets, at the window's usual size and at its
// smallest: only the work area scrolls, long texts stay inside their cards, the page draws its own
// selects, and each state is saved as a screenshot to be looked at.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.js';
import { booted, figuresSettled, goTo, openWithFiles, shot as pageShot } from './importing.js';

// A screenshot of the page itself, without the toasts of the steps that led there.
async function shot(app, name) {
  await app.exec(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  return pageShot(app, name);
}

const files = mkdtempSync(join(tmpdir(), 'tallimo-look-'));
// A statement whose header row cannot be found: step 2 opens on its warning and required columns.
const statement = join(files, 'releve-sans-entete.csv');
writeFileSync(statement, 'Compte courant;;\n12/10/2026;PRLV ORANGE;96,00\n');
const invoices = join(files, 'factures.csv');
writeFileSync(invoices, 'Date;Fournisseur;Montant TTC;N°\n02/10/2026;Orange;96,00;FA-1\n');
after(() => rmSync(files, { recursive: true, force: true }));

const LONG = 'PRLVSEPAABONNEMENTLOGICIELCOMPTABILITEREFERENCE2026NOVEMBRE00042';

for (const [theme, width, height] of [['light', 1440, 900], ['dark', 1440, 900], ['light', 1024, 640], ['dark', 1024, 640]]) {
  describe(`look, ${theme}, ${width}x${height}`, () => {
    const name = (what) => `look-${what}-${theme}-${width}x${height}`;
    // A shared folder of its own, so that no other window's rules come through it.
    const shared = join(files, `partage-comptabilite-cabinet-durand-et-associes-${theme}-${width}`);
    mkdirSync(shared);
    let app;
    before(async () => {
      app = await launch({ theme, width, height });
      await booted(app);
      await app.waitFor(`innerWidth === ${width}`);
    });
    after(() => app?.quit());

    test('the frame: only the work area scrolls', async () => {
      await app.waitFor("document.querySelector('.grid tbody tr[data-id]')");
      const frame = await app.exec(() => ({
        page: document.scrollingElement.scrollHeight - innerHeight,
        work: document.getElementById('work').scrollHeight > document.getElementById('work').clientHeight,
        bar: document.querySelector('.titlebar').getBoundingClientRect().width,
        // The background shown: the one canvas, or painted without a GPU its tiles' layer.
        canvas: [document.getElementById('bgfx'), document.querySelector('.bg-tiles')].find((e) => e && getComputedStyle(e).display !== 'none').getBoundingClientRect().width,
        close: document.getElementById('tbClose').getBoundingClientRect().right,
        width: innerWidth,
        undraggable: [...document.querySelectorAll('.tb-brand *')].filter((e) => !e.hasAttribute('data-tallimo-drag-region')).length,
      }));
      assert.equal(frame.page, 0, 'the document itself does not scroll');
      assert.equal(frame.work, true, 'the session page is taller than the window');
      assert.equal(frame.bar, frame.width);
      assert.equal(frame.canvas, frame.width);
      assert.equal(frame.close, frame.width, 'the close button sits at the window edge');
      assert.equal(frame.undraggable, 0, 'every element of the brand block moves the window');
      await app.waitFor(figuresSettled, undefined, 'the figures to end their count-up');
      await shot(app, name('session'));
    });

    test('the rules page: a long pattern stays in its panel', async () => {
      await goTo(app, 'rules');
      await app.exec((long) => {
        document.getElementById('rPat').value = long;
        document.querySelector('#ruleForm button[type=submit]').click();
      }, LONG);
      await app.waitFor(`[...document.querySelectorAll('#work .rule b')].some((b) => b.textContent.includes(${JSON.stringify(LONG)}))`);
      const box = await app.exec((long) => {
        const rule = [...document.querySelectorAll('#work .rule')].find((r) => r.textContent.includes(long));
        const b = rule.querySelector('b').getBoundingClientRect();
        return { text: b.right, del: rule.querySelector('[data-del]').getBoundingClientRect().left, panel: rule.closest('.panel').getBoundingClientRect().right };
      }, LONG);
      assert.ok(box.text <= box.del, `the pattern ends before "Supprimer": ${JSON.stringify(box)}`);
      assert.ok(box.del < box.panel);
      await shot(app, name('rules'));
      const select = await app.exec(() => {
        const s = getComputedStyle(document.getElementById('rKind'));
        const probe = document.createElement('div');
        probe.style.background = 'var(--surface)';
        document.body.append(probe);
        const surface = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return { appearance: s.appearance || s.webkitAppearance, fill: s.backgroundColor, surface };
      });
      assert.equal(select.appearance, 'none');
      assert.equal(select.fill, select.surface, 'the select takes the card colour');
    });

    test('the settings page with a shared folder', async () => {
      await goTo(app, 'settings');
      await app.hook('test:dialog', { answers: [shared] });
      await app.click('#pickShared');
      await app.waitFor("document.getElementById('unshare')");
      const card = await app.exec(() => {
        const span = (id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return [r.top, r.bottom];
        };
        const file = [...document.querySelectorAll('#work .form p b')].find((b) => b.textContent === 'regles-zor.json');
        const chips = [...document.querySelectorAll('#work .meta-chip b')];
        return {
          rows: [span('pickShared'), span('syncNow'), span('unshare')],
          fileLines: file.getClientRects().length,
          titles: chips.map((b) => b.title),
        };
      });
      // On one row, the buttons share a band of height; a wrapped one starts
      // below the others' bottom. Tops may differ by a fraction of a pixel
      // (the cards' shadow rings move sub-pixel layout).
      const lowestTop = Math.max(...card.rows.map(([top]) => top));
      const highestBottom = Math.min(...card.rows.map(([, bottom]) => bottom));
      assert.ok(lowestTop < highestBottom, `the three buttons on one row: ${JSON.stringify(card.rows)}`);
      assert.equal(card.fileLines, 1, 'the file name is not broken');
      const info = await app.invoke('app_info');
      assert.deepEqual(card.titles, [info.sharedFolder, info.dataDir], 'each path can be read whole');
      await shot(app, name('settings'));
      await app.click('#unshare');
      await app.waitFor("!document.getElementById('unshare')");
    });

    test('import step 2: the warning stands apart from the columns', async () => {
      await goTo(app, 'session');
      await openWithFiles(app, statement, invoices);
      // (the toast of the folder left a moment ago may lie over the button)
      await app.exec(() => document.getElementById('impNext').click());
      await app.waitFor("document.querySelector('#modalRoot .warnbox')");
      const gap = await app.exec(() => {
        const w = document.querySelector('#modalRoot .warnbox');
        return w.nextElementSibling.getBoundingClientRect().top - w.getBoundingClientRect().bottom;
      });
      assert.ok(gap >= 8, `${gap}px between the warning and the columns`);
      assert.equal(await app.exec(() => document.querySelector('[data-map="st.date"]').selectedOptions[0].textContent), 'À choisir');
      await shot(app, name('import-step2'));
    });
  });
}

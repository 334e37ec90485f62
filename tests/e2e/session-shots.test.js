// Screenshots of the session page, a debit sheet, an invoice sheet and each popover, in light
// and dark, saved under build/screenshots/ to be looked at.
import { test } from 'node:test';
import {
  openExample, press, rowIds, settle, key, sheetReady, search, openRow, closeSheet,
} from './session-page.js';

let app;
// Screenshots wait until every animation that ends has ended (row entries, the ring, popovers).
const still = async () => {
  await settle();
  await app.waitFor(`document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity || a.playState !== 'running')`, undefined, 'every finite animation to end');
  // Under a software renderer the last frame may still be on its way.
  await new Promise((r) => setTimeout(r, 400));
  await settle();
};

async function shoot(prefix) {
  await app.exec(`document.querySelector('.head h1').click()`);
  await search('');
  await press('[data-view="v-all"]');
  await still();
  await app.screenshot(`${prefix}-session`);
  await press('#winBtn');
  await still();
  await app.screenshot(`${prefix}-pop-window`);
  await press('#addFilter');
  await still();
  await app.screenshot(`${prefix}-pop-fields`);
  await press('[data-addf="status"]');
  await still();
  await app.screenshot(`${prefix}-pop-edit`);
  await key('Escape');
  await press('.kpi[data-st="warn"]');
  await settle();
  await press('#saveView');
  await still();
  await app.screenshot(`${prefix}-pop-save`);
  await press('#saveCancel');
  await press('[data-view="v-all"]');
  await settle();
  await openRow('google', '17/10');
  await still();
  await app.screenshot(`${prefix}-sheet`);
  await closeSheet();
  await press('.ptab[data-tab="unpaid"]');
  await settle();
  const first = (await rowIds())[0];
  if (first) {
    await press(`.grid tbody tr[data-id="${first}"]`);
    await sheetReady();
    await still();
    await app.screenshot(`${prefix}-sheet-invoice`);
    await closeSheet();
  }
  await press('.ptab[data-tab="ops"]');
  await settle();
}

for (const theme of ['light', 'dark']) {
  test(`screenshots in ${theme}`, async () => {
    app = await openExample(theme);
    try {
      await shoot(`session-${theme}`);
    } finally {
      await app.quit();
      app = null;
    }
  });
}

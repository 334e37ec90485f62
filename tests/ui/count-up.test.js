// The KPI row's count-up, frame by frame, on a stand-in page: painted without compositing every
// write is a repaint, so the ring moves in the frames that write the rate, not in frames of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// A page with the rate, the amount and the ring, on a clock of frames 16 ms apart.
function standInPage(compositing) {
  const writes = [];
  const element = (id) => {
    const el = { id, style: {} };
    let text = '';
    Object.defineProperty(el, 'textContent', { get: () => text, set: (v) => (text = v, writes.push(id)) });
    let offset = '';
    Object.defineProperty(el.style, 'strokeDashoffset', { get: () => offset, set: (v) => (offset = v, writes.push(id)) });
    return el;
  };
  const els = { kRate: element('kRate'), kBad: element('kBad'), ringFg: element('ringFg') };
  let frames = [];
  const clock = { now: 0 };
  Object.assign(globalThis, {
    document: { documentElement: { dataset: { compositing } }, getElementById: (id) => els[id] ?? null },
    requestAnimationFrame: (f) => frames.push(f),
    matchMedia: () => ({ matches: false }),
  });
  Object.defineProperty(globalThis, 'performance', { value: { now: () => clock.now }, configurable: true });
  // Runs the frames until none is asked for; answers what each frame wrote.
  const run = () => {
    const perFrame = [];
    while (frames.length) {
      clock.now += 16;
      const due = frames;
      frames = [];
      writes.length = 0;
      for (const f of due) f(clock.now);
      if (writes.length) perFrame.push(new Set(writes));
    }
    return perFrame;
  };
  return { els, run };
}

// The page counting its figures up from a rate of 40 % to one of 70 %.
async function countFrom40To70(compositing) {
  const page = standInPage(compositing);
  const { uiState, kpiStart } = await import('../../ui/src/state.js');
  const { animateKpis } = await import('../../ui/src/screens/session/count-up.js');
  const { RING } = await import('../../ui/src/screens/session/markup.js');
  Object.assign(kpiStart, { rate: 40, bad: 900 });
  uiState.rec = { counts: { justifiedRate: 70, badAmount: 300 } };
  animateKpis();
  const ringAt = (share) => Math.abs(Number(page.els.ringFg.style.strokeDashoffset) - RING * share) < 1e-9;
  return { ...page, ringAt };
}

test('painted without compositing, the ring moves in the rate\'s frames and ends at the new rate', async () => {
  const page = await countFrom40To70('off');
  const frames = page.run();
  assert.ok(frames.length >= 5 && frames.length <= 9, `${frames.length} frames written`);
  for (const f of frames) assert.ok(!f.has('ringFg') || f.has('kRate'), `a frame that moves the ring moves the rate too: ${[...f]}`);
  assert.ok(frames.filter((f) => f.has('ringFg')).length >= 5, 'the ring moves on in steps');
  assert.equal(page.els.kRate.textContent, '70 %');
  assert.ok(page.ringAt(0.3), 'the ring at the new rate');
});

test('composited, the ring is given its end two frames on, for its own transition to sweep', async () => {
  const page = await countFrom40To70('on');
  assert.ok(page.ringAt(0.6), 'from the figure last shown');
  const frames = page.run();
  assert.equal(frames.filter((f) => f.has('ringFg')).length, 1);
  assert.ok(page.ringAt(0.3), 'the ring at the new rate');
  assert.equal(page.els.kRate.textContent, '70 %');
});

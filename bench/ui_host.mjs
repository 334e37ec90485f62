// Budgets of the window host on the real program (after a Release build with
// benchmarks): node bench/ui_host.mjs [RUNS]
// 1. Start-up: from exec to the page's first contentful paint, median of RUNS
//    (default 10), beside a bare WebKitGTK window of ours loading an empty page
//    from the same scheme, started the same way in the same run.
//    Target: Tallimo ≤ 1.3 × the bare window.
// 2. Bridge: app_info round trips from the page, median. Target ≤ 1 ms.
// 3. Assets: the asset service serving the page's whole asset set
//    (BM_ServeWholeAssetSet of tallo_bench). Target ≤ 20 ms.
// 4. Memory: resident size of the idle window with the example session open
//    (the program and its WebKit processes), beside the bare window's.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, root } from '../tests/e2e/harness.js';
import { median } from './support/stats.mjs';

const runs = Number(process.argv[2] ?? 10);
const build = join(root, 'build/release');
const fcp = "performance.getEntriesByName('first-contentful-paint').length > 0";

async function startUp(binary, ready) {
  const app = await launch({ width: 1440, height: 900, binary });
  try {
    await app.waitFor(`${fcp} && ${ready}`, 60000);
    const paintedAt = await app.exec(
      () => performance.timeOrigin + performance.getEntriesByName('first-contentful-paint')[0].startTime,
    );
    return { ms: paintedAt - app.startedAt(), app };
  } catch (e) {
    await app.quit();
    throw e;
  }
}

const tallimo = [], bare = [];
let rssTallimo = 0, rssBare = 0, roundTrip = 0, assets = null;
for (let i = 0; i < runs; i += 1) {
  // Taking turns, so both see the same load of the machine.
  const b = await startUp(join(build, 'tallo-bare-window'), 'true');
  bare.push(b.ms);
  if (i === 0) {
    await new Promise((r) => setTimeout(r, 3000));
    rssBare = b.app.rss();
  }
  await b.app.quit();

  const t = await startUp(join(build, 'tallimo'), "document.documentElement.dataset.ready === 'true'");
  tallimo.push(t.ms);
  if (i === 0) {
    const app = t.app;
    roundTrip = await app.execAsync(async () => {
      const post = () => window.webkit.messageHandlers.tallimo.postMessage('{"cmd":"app_info","args":{}}');
      for (let k = 0; k < 20; k += 1) await post();
      // The page's clock ticks in whole milliseconds: time batches of 50
      // sequential calls and take the median batch's mean.
      const means = [];
      for (let k = 0; k < 11; k += 1) {
        const t0 = performance.now();
        for (let j = 0; j < 50; j += 1) await post();
        means.push((performance.now() - t0) / 50);
      }
      return means.sort((a, b) => a - b)[5];
    });
    await new Promise((r) => setTimeout(r, 3000));
    rssTallimo = app.rss();
  }
  await t.app.quit();
}

const bench = JSON.parse(
  execFileSync(join(build, 'tallo_bench'), ['--benchmark_filter=BM_ServeWholeAssetSet', '--benchmark_format=json']).toString(),
).benchmarks[0];
assets = { files: bench.files, totalMs: bench.real_time };

const mt = median(tallimo), mb = median(bare);
console.log(`start-up to first paint, median of ${runs}: tallimo ${mt.toFixed(0)} ms, bare window ${mb.toFixed(0)} ms, ratio ${(mt / mb).toFixed(2)} (target ≤ 1.30)`);
console.log(`  tallimo runs: ${tallimo.map((x) => x.toFixed(0)).join(' ')}`);
console.log(`  bare runs:    ${bare.map((x) => x.toFixed(0)).join(' ')}`);
console.log(`app_info round trip from the page, median of 11 batches of 50: ${roundTrip.toFixed(3)} ms (target ≤ 1 ms)`);
console.log(`asset set served: ${assets.files} files, ${assets.totalMs.toFixed(2)} ms in total (target ≤ 20 ms)`);
console.log(`resident size, idle with the example open: tallimo ${(rssTallimo / 1024).toFixed(0)} MiB, bare window ${(rssBare / 1024).toFixed(0)} MiB (program and its WebKit processes)`);

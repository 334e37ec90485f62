// The first boot on the real window: a command's round trip through the bridge, and the heap
// setting kept to the program itself.
import assert from 'node:assert/strict';
import { readFileSync, realpathSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { launch, programPid, tallimoBin } from './harness.js';
import { descendants, loaderOf } from './processes.js';

let app;
before(async () => {
  app = await launch();
});
after(async () => {
  await app?.quit();
});

test('the page boots and a command makes the round trip through the bridge', async () => {
  await app.booted();
  const info = await app.invoke('app_info');
  assert.equal(info.version, '0.1.0');
  assert.equal(info.dataDir, app.dataDir);
  assert.equal(await app.exec('return location.href'), 'tallimo://localhost/index.html');
  await app.screenshot('boot');
});

// Where the kernel gives huge pages only to memory that asks for them, the
// program's heap asks (a large session's loading and matching touch hundreds
// of megabytes); the setting that makes glibc ask is not left to the
// processes the program starts.
test('the heap asks for huge pages where the kernel waits to be asked, and nothing started inherits the setting', async (t) => {
  await app.booted();
  checkHeapSetting(t, programPid(app));
});

// The program's heap asks for huge pages where the kernel's setting waits to
// be asked, and the setting is not left to the processes it starts.
function checkHeapSetting(t, program) {
  let mode = '';
  try {
    mode = readFileSync('/sys/kernel/mm/transparent_hugepage/enabled', 'utf8');
  } catch {}
  const name = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  // The program's own start is as it was given (what /proc shows of it); what
  // it starts (the page's and the network's processes) is not given the setting.
  const started = descendants(program);
  assert.ok(started.some((pid) => name(pid).startsWith('WebKitWebProc')), 'the page runs in a process the program started');
  for (const pid of started) {
    const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    assert.ok(!env.some((e) => e.startsWith('GLIBC_TUNABLES=') || e.startsWith('TALLIMO_HEAP_TUNED=')), `${name(pid)} holds no heap setting`);
  }
  if (!mode.includes('[madvise]')) {
    t.skip(`the kernel's huge pages are "${mode.trim()}"`);
    return;
  }
  const heap = readFileSync(`/proc/${program}/smaps`, 'utf8').split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/).filter((m) => /\[heap\]/.test(m.split('\n')[0]));
  assert.ok(heap.length > 0, 'the program has a heap');
  // Its first few hundred kilobytes are too few to ask for; what it grew by since asks.
  assert.ok(heap.some((m) => /\bhg\b/.test(/VmFlags:(.*)/.exec(m)[1])), 'its heap asks for huge pages');
}

// Launchers, and programs on a mount that may not run them, start the
// program through the dynamic loader (`ld-linux-x86-64.so.2 /path/to/tallimo`):
// it starts as when started directly, its heap setting included.
test('started through the dynamic loader, the program starts as when started directly', async (t) => {
  const loaded = await launch({ throughLoader: true });
  try {
    await loaded.booted();
    assert.equal((await loaded.invoke('app_info')).version, '0.1.0');
    const [program] = loaded.pids();
    assert.equal(realpathSync(`/proc/${program}/exe`), realpathSync(loaderOf(tallimoBin)), 'the process runs the loader');
    assert.equal(readFileSync(`/proc/${program}/cmdline`, 'utf8').split('\0')[1], tallimoBin, 'given the program');
    checkHeapSetting(t, program);
  } finally {
    await loaded.quit();
  }
});

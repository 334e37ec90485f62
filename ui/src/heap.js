// Keeps the page's engine collecting its garbage while a large session is open.
//
// The engine collects when what was allocated since its last collection reaches a share of its
// heap. The memory it keeps for each repaint of the background's canvases is freed only by a
// collection, but is not counted in that share. With a large session's results in the heap
// (some 300 Mo at 100 000 lines) the share is as large, and the repaints' memory, about 1 Mo a
// second while the background moves and more while rows flash after decisions, piled up to some
// 450 Mo above the session before the engine collected. While such a session is open, a buffer
// that is never written (the system gives it no memory until it is) is allocated every few
// seconds, the former one let go: the engine counts it, and collects every few of them.

/** Sessions of at least this many operations hold a heap that large. */
export const LARGE_SESSION = 20000;
const EVERY_MS = 10000;
const BUFFER_BYTES = 256 * 1024 * 1024;

/** Starts the allocations; `large()` says whether a large session is open. */
export function keepCollecting(large, env = globalThis) {
  let held = null;
  env.setInterval(() => {
    if (!large()) {
      held = null;
      return;
    }
    try {
      held = new env.ArrayBuffer(BUFFER_BYTES);
    } catch {
      held = null; // refused (a system short of address space): the engine collects in its own time
    }
  }, EVERY_MS);
  return () => held;
}

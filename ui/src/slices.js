// Background work cut into slices of a few milliseconds, each on a timer of its own, so that a
// frame, a click or an answer never waits long behind it. The work is given as a step, small
// enough to be a fraction of a slice; a slice makes steps until its time is spent. Pure: no DOM.

/** How long a slice may hold the page: a frame drawn behind it is still in time. */
const SLICE_MS = 4;

/** Runs `step` (which answers true once the work is whole) in slices of at most `budgetMs` and
 * one step, at once and then on timers; then runs `done`, once. */
export function inSlices(step, done, budgetMs = SLICE_MS) {
  const slice = () => {
    const end = performance.now() + budgetMs;
    do {
      if (step()) return done?.();
    } while (performance.now() < end);
    setTimeout(slice);
  };
  slice();
}

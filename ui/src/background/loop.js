// The background's loop: when it wakes, and what one wake does. Composited
// (a GPU), it wakes on animation frames every 60 ms, every 40 ms while a
// spark fades or an area waits. Painted without compositing, an animation
// frame costs the web view a rendering pass of its own: the loop runs on
// timers 5 times a second, and what it draws goes out with the next update.
import { SPARK_STEP_MS } from './sparks.js';

const MIN_FRAME_MS = SPARK_STEP_MS; // at most 25 drawn frames a second, while a spark fades
const IDLE_FRAME_MS = 60; // composited: the loop wakes this often while nothing sparks
// Painted without compositing, every wake is a repaint and a round trip to
// the window: about 2.5-4 ms of CPU across the two processes whatever it
// draws. The wakes, and with them the steps of the twinkling squares, come 5
// times a second: a square's pulse still takes 12 to 17 steps.
const PAINTED_MS = 200;

// Painted without compositing, a frame that carries the page's own change and the background's is
// repainted as the one box around them all, most of the window (1.3 Mpx at 1440x900, where the
// page's row or sheet alone is 0.06 to 0.4): a wake that finds the page changed since its last
// frame waits for that frame to be painted, this many times in a row at most.
const MAX_YIELDS = 3;

// Under the dialog's veil, the twinkles that go on: those outside the shell.
const outsideShell = (anim) => !anim.effect?.target?.closest?.('.shell, #sheet');
const all = () => true;

/**
 * The loop over the parts of one background: the page `doc` of the window
 * `env`, `painted` without compositing or not, the `scene` of sprites drawn
 * by `painter`, what hides them (`occlusion`), the page's `twinkles` and the
 * `sparks`. Nothing runs before `start`.
 */
export class Loop {
  constructor({ env, doc, painted, scene, occlusion, painter, twinkles, sparks }) {
    Object.assign(this, { env, doc, painted, scene, occlusion, painter, twinkles, sparks });
    // The loop's own state, all of it.
    this.waiting = false; // a wake is planned
    this.lastMs = null; // when the last frame drew; null after a pause, so a spark fades only while drawn
    this.twinkledAtMs = -Infinity; // when the twinkles were last moved on
    this.layoutMoved = true; // the page's blocks may have moved since they were read
    this.pageChanged = false; // the page changed since the last wake: a frame of its own is coming
    this.yields = 0; // wakes put off in a row for the page's frames
    this.frame = this.frame.bind(this); // handed to timers and animation frames
  }

  start() {
    if (this.painted) this.wake(0);
    else {
      this.env.requestAnimationFrame(this.frame);
      this.waiting = true;
    }
  }

  /** The page's blocks may have moved: they are read again before the next drawing, which waits for the page's own frame. */
  pageMoved() {
    this.layoutMoved = true;
    this.pageChanged = true;
  }

  /** The page was hidden or shown: nothing is drawn while hidden, and a shown page wakes the loop. */
  visibilityChanged() {
    if (this.doc.hidden) this.lastMs = null;
    else this.wake(0);
  }

  /** Plans the next wake in `ms`, unless one is planned. */
  wake(ms) {
    if (this.waiting) return;
    this.waiting = true;
    const { env } = this;
    if (this.painted) env.setTimeout(() => this.frame(env.performance?.now?.() ?? 0), ms);
    else env.setTimeout(() => env.requestAnimationFrame(this.frame), ms);
  }

  // One wake at `nowMs`: the page read again if it moved, the twinkles moved
  // on, perhaps a spark, the tiles that changed drawn, the next wake planned.
  frame(nowMs) {
    const { doc, painted, sparks, painter } = this;
    this.waiting = false;
    if (doc?.hidden) {
      this.lastMs = null; // a spark fading goes on fading only once drawn again
      return; // the visibility listener wakes the loop
    }
    if (painted && this.yieldToPage()) return;
    if (this.layoutMoved) this.readLayout();
    // Under the dialog's veil the shell is blurred as a whole (painted, by a
    // filter): any change in it, a tile breathing behind it or a square
    // twinkling in it, would filter the whole window again. The background
    // and the squares under the veil hold still until it goes; the title
    // bar's keep moving.
    const veiled = painted && !!doc.getElementById?.('scrim');
    let twinkleDamage = []; // CSS pixels
    if (painted && nowMs - this.twinkledAtMs >= PAINTED_MS - MIN_FRAME_MS / 2) {
      this.twinkledAtMs = nowMs;
      twinkleDamage = this.twinkles.step(nowMs, veiled ? outsideShell : all);
    }
    if (veiled) {
      this.lastMs = null;
      this.wake(PAINTED_MS);
      return;
    }
    // The sparks' steps since the last frame that drew.
    const steps = this.lastMs === null ? 1 : Math.max(0, nowMs - this.lastMs) / MIN_FRAME_MS;
    this.lastMs = nowMs;
    sparks.maybeLight(steps);
    const tSeconds = nowMs / 1000;
    const { alphas, changed } = this.scene.changedAt(tSeconds);
    let behind = false; // changes left for a later frame
    if (changed === null) painter.drawAll(tSeconds);
    else if (changed.length > 0) behind = painter.drawChanged(alphas, changed, twinkleDamage, tSeconds);
    sparks.fade(steps);
    if (painted) this.wake(PAINTED_MS);
    else this.wake(sparks.sparkling() || behind ? MIN_FRAME_MS : IDLE_FRAME_MS);
  }

  // Painted without compositing: when the page changed since the last wake, the wake comes again
  // once the page's frame is painted (its animation frame runs before the painting, a task queued
  // from it after). Answers whether it was put off.
  yieldToPage() {
    const changed = this.pageChanged;
    this.pageChanged = false;
    if (!changed || this.yields >= MAX_YIELDS) {
      this.yields = 0;
      return false;
    }
    this.yields += 1;
    const { env } = this;
    this.waiting = true;
    env.requestAnimationFrame(() => env.setTimeout(() => this.frame(env.performance?.now?.() ?? 0)));
    return true;
  }

  // The page's blocks read again; what they covered before and no longer
  // covers is drawn again where it is stale.
  readLayout() {
    this.layoutMoved = false;
    this.twinkles.layoutMoved();
    this.occlusion.read(this.scene, (i, opaque) => this.painter.wasCut(i, opaque));
  }
}

// The background's 36 sprites on this window: their images, where each lies
// in buffer pixels, and what was last drawn of each, which both painters
// keep up to date and from which a frame learns what changed.
import { TILES } from './tiles.js';
import { alphaAt, bufferSize, level, makeSprites, placeSprites } from './cluster.js';

/**
 * The sprites on the window `env`; `still` holds every tile at mid-breath
 * (reduced motion). Nothing is loaded until `load`, nothing placed until
 * `place`.
 */
export class Scene {
  constructor(env, still) {
    this.env = env;
    this.still = still;
    this.sprites = makeSprites();
    this.images = [];
    this.ratio = 1; // buffer pixels to a CSS pixel
    // Per sprite: its transform `m` in buffer pixels, its `box` and the parts
    // of it the page's opaque blocks leave `open`, the level `drawn` last
    // (-1: not drawn since its canvas was cleared) and the one `drawnDim`
    // under the title bar and the sidebar, whether what the page lets show of
    // it is `stale`, and since when (`sinceSeconds`) it waits to be drawn.
    this.placed = [];
  }

  /** Loads the tiles' images; `onAll` runs once every one is in. */
  load(onAll) {
    let loaded = 0;
    this.images = TILES.map((tile) => {
      const img = new this.env.Image();
      img.onload = () => {
        loaded += 1;
        if (loaded === TILES.length) onAll();
      };
      img.src = tile.src;
      return img;
    });
  }

  /** Places the sprites on the window as it is now; answers its drawing buffer's size. */
  place() {
    const { innerWidth: w, innerHeight: h, devicePixelRatio } = this.env;
    const b = bufferSize(w, h, devicePixelRatio);
    this.ratio = b.ratio;
    this.placed = placeSprites(this.sprites, w, h, b.ratio)
      .map(({ m, box }) => ({ m, box, open: null, drawn: -1, drawnDim: -1, stale: false, sinceSeconds: null }));
    return b;
  }

  /** Whether sprite i's image is in. */
  ready(i) {
    const img = this.images[this.sprites[i].p];
    return img.complete && img.width > 0;
  }

  alphaOf(i, tSeconds) {
    return alphaAt(this.sprites[i], tSeconds, this.still);
  }

  /** Draws sprite i at `alpha` on the 2D context `target`, moved by (dx, dy) buffer pixels. */
  paint(i, alpha, target, dx = 0, dy = 0) {
    const p = this.sprites[i].p;
    const [a, b, c, d, e, f] = this.placed[i].m;
    target.globalAlpha = alpha;
    target.setTransform(a, b, c, d, e - dx, f - dy);
    target.drawImage(this.images[p], TILES[p].x, TILES[p].y);
  }

  /** Notes that sprite i now shows at `alpha`; under the title bar and the sidebar too unless `dimToo` is false. */
  drew(i, alpha, dimToo = true) {
    Object.assign(this.placed[i], { drawn: level(alpha), stale: false, sinceSeconds: null });
    if (dimToo) this.placed[i].drawnDim = level(alpha);
  }

  /**
   * The sprites to draw again at `tSeconds`: those whose level moved or
   * whose shown part is out of date, by index, with every sprite's alpha
   * (null while its image loads); `changed` null when the picture must be
   * drawn whole.
   */
  changedAt(tSeconds) {
    const alphas = this.sprites.map((_, i) => (this.ready(i) ? this.alphaOf(i, tSeconds) : null));
    const changed = [];
    for (let i = 0; i < alphas.length; i++) {
      if (alphas[i] === null) continue;
      const at = this.placed[i];
      if (at.drawn < 0) return { alphas, changed: null };
      if (at.stale || level(alphas[i]) !== at.drawn) {
        at.sinceSeconds ??= tSeconds;
        changed.push(i);
      } else {
        at.sinceSeconds = null;
      }
    }
    return { alphas, changed };
  }
}

// The sparks: now and then one tile lights up and fades. Chances and decay
// are counted in steps of 40 ms, whatever the time between two wakes of the
// loop, so sparks come as often and fade as fast as at 25 frames a second.

export const SPARK_STEP_MS = 40;
const SPARK_CHANCE = 0.028; // a step's chance of a spark
const SPARK_DECAY = 0.95; // what a step leaves of a spark

/** The sparks of `sprites` (their `spark` and `gen` fields), drawn by `random` (0..1). */
export class Sparks {
  constructor(sprites, random) {
    this.sprites = sprites;
    this.random = random;
    this.generation = 0;
  }

  /** Lights one tile, by chance, over `steps` steps of SPARK_STEP_MS. */
  maybeLight(steps) {
    if (this.random() < 1 - (1 - SPARK_CHANCE) ** steps) {
      this.generation += 1;
      this.light(this.sprites[Math.floor(this.random() * this.sprites.length)], 1, this.generation);
    }
  }

  // Every spark lights exactly one tile: with this cluster no two tiles lie
  // close enough for a spark to pass on, so no chain is kept.
  light(sprite, strength, gen) {
    if (sprite.gen === gen || strength < 0.22) return;
    sprite.gen = gen;
    sprite.spark = Math.max(sprite.spark, strength);
  }

  /** Fades every spark by `steps` steps. */
  fade(steps) {
    const decay = SPARK_DECAY ** steps;
    for (const sp of this.sprites) sp.spark *= decay;
  }

  /** Whether a spark still moves its tile by a visible step from one step to the next. */
  sparkling() {
    return this.sprites.some((sp) => sp.spark * 0.075 * 255 >= 0.5);
  }
}

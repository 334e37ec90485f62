// A lookup of records by id, made in slices or at its first use rather than all at once, and read
// as a Map is: the page state keeps the open session's operations in one. Pure: no DOM.

// A lookup by id made at its first use (or when asked to be ready) rather than when its list is
// given: a large session's first drawing reads none of the operations' one, and making it there
// held the opening of 100 000 lines some 50 ms.
//
// It is kept in SHARDS maps, each id's chosen by its last two characters, rather than in one: a
// map grows by copying its whole table in one step, and one map of 100 000 records copied its
// 98 304 at once (25-40 ms, a stall of its own on a slow machine), where a shard copies a
// sixteenth of that. The shards are made one after the other, not side by side: filled together,
// the sixteen crossed each size at the same step, and that step copied as much as one map would
// (two steps of 20-26 ms after an import of 100 000 lines, 49-68 ms in a test of the engine,
// against 5 ms at most one shard at a time). It is made from the session alone and reads as a Map
// does (get, has, size and the iterators, shard by shard); nothing writes into it.
const SHARDS = 16;
const SCANS = 16; // single reads answered by a scan while the lookup is being made

export class LookupOnDemand {
  #shards;
  #pending = null; // the records given, while the lookup is not whole
  #shardOf = null; // each pending record's shard, worked out on the first pass
  #making = 0; // the shard being made: those before it are whole, those after it empty
  #next = 0; // where the pass that makes #making stands in the pending records
  #scans = 0; // single reads of the pending records since they were given

  /** `makeMap` makes each shard's map (a test counts what each step adds to which). */
  constructor(makeMap = () => new Map()) {
    this.#shards = Array.from({ length: SHARDS }, makeMap);
  }

  #shardIndex(key) {
    const s = String(key);
    const n = s.length;
    return (s.charCodeAt(n - 1) + 7 * (n > 1 ? s.charCodeAt(n - 2) : 0)) & (SHARDS - 1);
  }

  /** The lookup of `list`'s records by their ids, from its next use on. */
  defer(list) {
    this.clear();
    this.#pending = list;
    this.#shardOf = new Uint8Array(list.length);
  }

  /** Goes `count` records further (all the way by default), so that its first use has less to
   * do; answers whether it is whole. A shard is made by a pass over the records that adds its
   * own, each in the list's order, so the last record of an id is the one kept, as in a map. */
  ready(count = Infinity) {
    const list = this.#pending;
    if (!list) return true;
    const of = this.#shardOf;
    let left = count;
    while (left > 0 && this.#making < SHARDS) {
      const shard = this.#shards[this.#making];
      const first = this.#making === 0;
      const end = Math.min(list.length, this.#next + left);
      for (let i = this.#next; i < end; i++) {
        // The first pass works out every record's shard; the next ones read it.
        const at = first ? (of[i] = this.#shardIndex(list[i].id)) : of[i];
        if (at === this.#making) shard.set(list[i].id, list[i]);
      }
      left -= end - this.#next;
      this.#next = end;
      if (end === list.length) {
        this.#making++;
        this.#next = 0;
      }
    }
    if (this.#making < SHARDS) return false;
    this.#pending = null;
    this.#shardOf = null;
    return true;
  }

  get(key) {
    const at = this.#pendingAt(key);
    return at < 0 ? this.#shards[this.#shardIndex(key)].get(key) : this.#pending[at];
  }
  has(key) {
    return this.#pendingAt(key) >= 0 || this.#shards[this.#shardIndex(key)].has(key);
  }

  // While the lookup is being made, a few single reads (the sheet of a row clicked right after an
  // opening) of an id whose shard is not whole look it up among the records, a scan of a fraction
  // of a millisecond, rather than make the rest at once: at 50 000 records that held the first
  // sheet of a session of 100 000 lines 65 ms. Past a few such reads the rest is made, so that a
  // read of many ids costs no scan each. Answers the record's place in the pending list (the last
  // of that id, as a map keeps the last one set), or -1 when the maps hold the answer.
  #pendingAt(key) {
    const list = this.#pending;
    if (!list || this.#shardIndex(key) < this.#making) return -1;
    if (++this.#scans > SCANS) {
      this.ready();
      return -1;
    }
    for (let i = list.length - 1; i >= 0; i--) if (list[i].id === key) return i;
    return -1;
  }
  get size() {
    this.ready();
    return this.#shards.reduce((n, m) => n + m.size, 0);
  }
  *entries() {
    this.ready();
    for (const m of this.#shards) yield* m.entries();
  }
  *keys() {
    for (const [k] of this.entries()) yield k;
  }
  *values() {
    for (const [, v] of this.entries()) yield v;
  }
  [Symbol.iterator]() {
    return this.entries();
  }
  clear() {
    this.#pending = null;
    this.#shardOf = null;
    this.#making = 0;
    this.#next = 0;
    this.#scans = 0;
    for (const m of this.#shards) m.clear();
  }
}

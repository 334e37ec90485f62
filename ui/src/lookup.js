// A lookup of records by id, made in slices or at its first use rather than all at once, and read
// as a Map is: the page state keeps the open session's operations in one. Pure: no DOM.

// A lookup by id made at its first use (or when asked to be ready) rather than when its list is
// given: a large session's first drawing reads none of the operations' one, and making it there
// held the opening of 100 000 lines some 50 ms.
//
// It is kept in SHARDS maps, each id's chosen by its last two characters, rather than in one: a
// map grows by copying its whole table in one step, and one map of 100 000 records copied its
// 98 304 at once (25-40 ms, a stall of its own on a slow machine), where a shard copies a
// sixteenth of that. It is made from the session alone and reads as a Map does (get, has, size
// and the iterators, shard by shard); nothing writes into it.
const SHARDS = 16;
const SCANS = 16; // single reads answered by a scan while the lookup is being made

export class LookupOnDemand {
  #shards = Array.from({ length: SHARDS }, () => new Map());
  #pending = null; // the records given, from #next on not yet looked up
  #next = 0;
  #scans = 0; // single reads of the pending records since they were given

  #shard(key) {
    const s = String(key);
    const n = s.length;
    return this.#shards[(s.charCodeAt(n - 1) + 7 * (n > 1 ? s.charCodeAt(n - 2) : 0)) & (SHARDS - 1)];
  }

  /** The lookup of `list`'s records by their ids, from its next use on. */
  defer(list) {
    this.clear();
    this.#pending = list;
  }

  /** Makes `count` more records of the lookup (all of them by default), so that its first use
   * has less to do; answers whether it is whole. */
  ready(count = Infinity) {
    const list = this.#pending;
    if (!list) return true;
    const end = Math.min(list.length, this.#next + count);
    for (let i = this.#next; i < end; i++) this.#shard(list[i].id).set(list[i].id, list[i]);
    this.#next = end;
    if (end < list.length) return false;
    this.#pending = null;
    return true;
  }

  get(key) {
    const at = this.#pendingAt(key);
    return at < 0 ? this.#shard(key).get(key) : this.#pending[at];
  }
  has(key) {
    return this.#pendingAt(key) >= 0 || this.#shard(key).has(key);
  }

  // While the lookup is being made, a few single reads (the sheet of a row clicked right after an
  // opening) look `key` up among the records not yet made, a scan of a fraction of a millisecond,
  // rather than make the rest at once: at 50 000 records that held the first sheet of a session
  // of 100 000 lines 65 ms. Past a few such reads the rest is made, so that a read of many ids
  // costs no scan each. Answers the record's place in the pending list (the last of that id, as a
  // map keeps the last one set), or -1 when the maps made so far hold the answer.
  #pendingAt(key) {
    const list = this.#pending;
    if (!list) return -1;
    if (++this.#scans > SCANS) {
      this.ready();
      return -1;
    }
    for (let i = list.length - 1; i >= this.#next; i--) if (list[i].id === key) return i;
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
    this.#next = 0;
    this.#scans = 0;
    for (const m of this.#shards) m.clear();
  }
}

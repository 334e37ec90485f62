// The reasons of an opened session's results. The back end sends them after the session's
// answer, in parts of some thousands of results (each a JSON text, read only when a sheet needs
// one of its results): the page draws the session without waiting for them. Pure: no DOM.
//
// A part is tied to the list of results the answer brought: the page changes that list in place
// (a decision replaces a result where it stands, with one that carries its own reasons), so a
// result without reasons is still where the answer put it.

const sources = new WeakMap(); // results list → {parts: [{from, text}], ended(), next()}

/** Notes where the reasons of `results` come from: `behind` as bridge.js's behindOf answers, its
 * member "reasons"; nothing for a list whose results carry theirs. */
export function noteReasons(results, behind) {
  if (!Array.isArray(results) || !behind) return;
  sources.set(results, { parts: behind.parts('reasons'), ended: behind.ended, next: behind.next });
}

/** Settles with the reasons of `result`, one of `results`, once the part that holds them has
 * arrived (at once when they are there), whatever parts are still on their way; with null when
 * they will not come (the result left the list, or no part held it). */
export async function reasonsReady(result, results) {
  const source = sources.get(results);
  let reasons = reasonsOf(result, results);
  while (!reasons && source && !source.ended()) {
    await source.next();
    const at = results.indexOf(result);
    if (at < 0) return null;
    // The parts come in order, so the one that holds `at` is known once a later one or the end
    // has come: only then is it read, and no part that does not hold it is read on the way.
    if (source.ended() || source.parts.some((p) => p.from > at)) reasons = reasonsOf(result, results);
  }
  return reasons;
}

/** The reasons of `result`, one of `results`: its own, else those of the part that holds it,
 * read then for every result of that part; null while that part has not arrived. */
export function reasonsOf(result, results) {
  if (!result) return null;
  if (result.reasons) return result.reasons;
  const source = sources.get(results);
  if (!source) return null;
  const at = results.indexOf(result);
  if (at < 0) return null;
  let part = null;
  for (const p of source.parts) if (p.from <= at && (!part || p.from > part.from)) part = p;
  if (!part) return null;
  if (part.text !== null) {
    let lists;
    try {
      lists = JSON.parse(part.text);
    } catch {
      lists = [];
    }
    part.text = null;
    if (Array.isArray(lists)) {
      lists.forEach((reasons, j) => {
        const r = results[part.from + j];
        if (r && r.reasons === undefined) r.reasons = Array.isArray(reasons) ? reasons : [];
      });
    }
  }
  return result.reasons ?? null;
}

// The reasons of an opened session's results. The back end sends them after the session's
// answer, in parts of some thousands of results (each a JSON text, read only when a sheet needs
// one of its results): the page draws the session without waiting for them. Pure: no DOM.
//
// A part is tied to the list of results the answer brought: the page changes that list in place
// (a decision replaces a result where it stands, with one that carries its own reasons), so a
// result without reasons is still where the answer put it.

const sources = new WeakMap(); // results list → {parts: [{from, text}], done: Promise}

/** Notes where the reasons of `results` come from: `behind` as host.js's behindOf answers, its
 * member "reasons"; nothing for a list whose results carry theirs. */
export function noteReasons(results, behind) {
  if (!Array.isArray(results) || !behind) return;
  sources.set(results, { parts: behind.parts('reasons'), done: behind.done });
}

/** Settles once the reasons of `results` have all arrived (at once for a list that carries
 * them, or that nothing follows). */
export function reasonsArrived(results) {
  return sources.get(results)?.done ?? Promise.resolve();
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

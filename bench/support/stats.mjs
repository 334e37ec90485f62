// The summaries the window's benchmarks give of their timings.

const ascending = (xs) => [...xs].sort((a, b) => a - b);

/** The value below which the share `p` (0 to 1) of `xs` lies: the element at that rank. */
export function percentile(xs, p) {
  const s = ascending(xs);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

/** The middle of `xs`; with an even count, the mean of the two middle values. */
export function median(xs) {
  const s = ascending(xs);
  const half = s.length >> 1;
  return s.length % 2 ? s[half] : (s[half - 1] + s[half]) / 2;
}

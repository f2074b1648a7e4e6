// Client errors counted since the last till health report, which reads and resets the count.
let count = 0;
let last: string | undefined;

export function countClientError(text: string): void {
  count += 1;
  last = text;
}

export function takeClientErrors(): { count: number; last: string | undefined } {
  const out = { count, last };
  count = 0;
  last = undefined;
  return out;
}

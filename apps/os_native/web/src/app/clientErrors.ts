// Client errors counted since the page was loaded, for the till health report.
let count = 0;
let last: string | null = null;

export function countClientError(text: string): void {
  count += 1;
  last = text;
}

export function clientErrorsSinceStart(): { sinceStart: number; lastMessage: string | null } {
  return { sinceStart: count, lastMessage: last };
}

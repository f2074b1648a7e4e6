// The mobile list's logic apart from its drawing: pages merged by id, the swipe of a card and the
// long press that starts selection.

export interface PageOf<T> {
  page: number;
  rows: readonly T[];
}

// Rows of every page received, in page order, each id once (its first place wins). Placeholder rows
// shown while loading are not kept.
export function mergePages<T extends { id: string | number }>(pages: readonly PageOf<T>[], isPlaceholder: (row: T) => boolean = () => false): T[] {
  const seen = new Set<string | number>();
  const out: T[] = [];
  for (const { rows } of [...pages].sort((a, b) => a.page - b.page)) {
    for (const row of rows) {
      if (isPlaceholder(row) || seen.has(row.id)) {
        continue;
      }
      seen.add(row.id);
      out.push(row);
    }
  }
  return out;
}

// Adds one page to those kept: page 1 arriving again starts afresh; a page already kept is replaced.
export function receivePage<T>(pages: readonly PageOf<T>[], next: PageOf<T>): PageOf<T>[] {
  if (next.page === 1) {
    return [next];
  }
  return [...pages.filter((p) => p.page !== next.page), next];
}

export function hasMore(kept: number, total: number): boolean {
  return kept < total;
}

// The watcher asks for the next page this far before the end.
export const LOAD_AHEAD_PX = 200;

export const SWIPE_LOCK_PX = 8;
export const SWIPE_KEEP_OPEN_PX = 60;
export const SWIPE_OVERSHOOT_PX = 20;
export const PRIMARY_WIDTH_PX = 112;
export const ACTION_WIDTH_PX = 80;

export type SwipeSide = "none" | "primary" | "actions";

export interface SwipeState {
  lock: "none" | "horizontal" | "vertical";
  // Offset shown now: positive reveals the primary action on the left, negative edit and delete.
  offset: number;
  open: SwipeSide;
  startX: number;
  startY: number;
  // The offset when the touch began (an open side starts from its width).
  base: number;
}

export type SwipeEvent =
  | { type: "start"; x: number; y: number }
  | { type: "move"; x: number; y: number }
  | { type: "end" }
  | { type: "tap" };

export interface SwipeOptions {
  // Whether the card has a primary action (right swipe) and edit/delete (left swipe), and how many.
  primary: boolean;
  actionCount: number;
}

export const SWIPE_CLOSED: SwipeState = { lock: "none", offset: 0, open: "none", startX: 0, startY: 0, base: 0 };

function openOffset(side: SwipeSide, options: SwipeOptions): number {
  if (side === "primary") {
    return PRIMARY_WIDTH_PX;
  }
  return side === "actions" ? -ACTION_WIDTH_PX * options.actionCount : 0;
}

export function swipeReducer(state: SwipeState, event: SwipeEvent, options: SwipeOptions): SwipeState {
  switch (event.type) {
    case "start":
      return { ...state, lock: "none", startX: event.x, startY: event.y, base: openOffset(state.open, options) };
    case "move": {
      const dx = event.x - state.startX;
      const dy = event.y - state.startY;
      let lock = state.lock;
      if (lock === "none") {
        if (Math.abs(dx) > SWIPE_LOCK_PX && Math.abs(dx) >= Math.abs(dy)) {
          lock = "horizontal";
        } else if (Math.abs(dy) > SWIPE_LOCK_PX) {
          lock = "vertical";
        } else {
          return state;
        }
      }
      if (lock === "vertical") {
        return { ...state, lock };
      }
      const right = options.primary ? PRIMARY_WIDTH_PX + SWIPE_OVERSHOOT_PX : 0;
      const left = options.actionCount > 0 ? -(ACTION_WIDTH_PX * options.actionCount + SWIPE_OVERSHOOT_PX) : 0;
      return { ...state, lock, offset: Math.min(right, Math.max(left, state.base + dx)) };
    }
    case "end": {
      if (state.lock !== "horizontal") {
        return { ...state, lock: "none" };
      }
      const open: SwipeSide = state.offset > SWIPE_KEEP_OPEN_PX ? "primary" : state.offset < -SWIPE_KEEP_OPEN_PX ? "actions" : "none";
      return { ...state, lock: "none", open, offset: openOffset(open, options) };
    }
    case "tap":
      return SWIPE_CLOSED;
  }
}

export const LONG_PRESS_MS = 450;
export const LONG_PRESS_VIBRATION_MS = 12;

// A hold selects once it has lasted the long-press time without the finger moving past the lock.
export function holdSelects(heldMs: number, movedPx: number): boolean {
  return heldMs >= LONG_PRESS_MS && movedPx <= SWIPE_LOCK_PX;
}

// Starts the long-press timer; the caller cancels it on move or release. Vibrates where the device can.
export function startLongPress(onSelect: () => void, timers: { set: typeof setTimeout; clear: typeof clearTimeout } = { set: setTimeout, clear: clearTimeout }): () => void {
  const id = timers.set(() => {
    if (typeof navigator !== "undefined" && typeof navigator.vibrate === "function") {
      navigator.vibrate(LONG_PRESS_VIBRATION_MS);
    }
    onSelect();
  }, LONG_PRESS_MS);
  return () => timers.clear(id);
}

export type DayKey = "today" | "yesterday" | "weekday";

// The day group of a time, seen from now in local time: today, yesterday or another day.
export function dayGroup(time: Date, now: Date): DayKey {
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const diff = Math.round((day(now) - day(time)) / 86_400_000);
  return diff === 0 ? "today" : diff === 1 ? "yesterday" : "weekday";
}

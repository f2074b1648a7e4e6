import { describe, expect, it, vi } from "vitest";

import { assertCrudInputs, CRUD_REQUIRED_TEXT, deleteInTurn } from "./crudGuard";
import { holdSelects, mergePages, receivePage, startLongPress, SWIPE_CLOSED, swipeReducer, type SwipeEvent } from "./mobileList";
import { clampPageIndex, pageRange, showsPagination } from "./paging";

describe("the pagination bar's numbers", () => {
  it.each([
    // pageIndex, size, total → from, to, pages
    [0, 10, 0, 0, 0, 1],
    [2, 10, 25, 21, 25, 3],
    [0, 10, 25, 1, 10, 3],
    [1, 20, 40, 21, 40, 2],
  ])("page index %i of %i a page over %i rows shows %i–%i of %i pages", (index, size, total, from, to, pages) => {
    expect(pageRange(index, size, total)).toEqual({ from, to, total, pageCount: pages });
  });

  it("shows no bar for an empty list, and moves a page past the last back", () => {
    expect(showsPagination(0)).toBe(false);
    expect(showsPagination(25)).toBe(true);
    expect(showsPagination(25, false)).toBe(false);
    expect(clampPageIndex(4, 10, 25)).toBe(2);
    expect(clampPageIndex(2, 10, 0)).toBe(0);
    expect(clampPageIndex(1, 10, 25)).toBe(1);
  });
});

describe("the mobile list's pages", () => {
  const row = (id: string) => ({ id, title: id });

  it("shows a row repeated on the next page once, in page order", () => {
    let pages = receivePage([], { page: 1, rows: [row("a"), row("b")] });
    pages = receivePage(pages, { page: 2, rows: [row("b"), row("c")] });
    expect(mergePages(pages).map((r) => r.id)).toEqual(["a", "b", "c"]);
  });

  it("starts afresh when page 1 arrives again and drops placeholder rows", () => {
    let pages = receivePage([], { page: 1, rows: [row("a")] });
    pages = receivePage(pages, { page: 2, rows: [row("b"), { id: "skeleton-1", title: "" }] });
    expect(mergePages(pages, (r) => r.id.startsWith("skeleton")).map((r) => r.id)).toEqual(["a", "b"]);
    pages = receivePage(pages, { page: 1, rows: [row("z")] });
    expect(mergePages(pages).map((r) => r.id)).toEqual(["z"]);
  });
});

describe("the swipe of a card", () => {
  const options = { primary: true, actionCount: 2 };
  const run = (events: SwipeEvent[]) => events.reduce((s, e) => swipeReducer(s, e, options), SWIPE_CLOSED);
  const swipe = (dx: number, dy = 0) => run([{ type: "start", x: 200, y: 100 }, { type: "move", x: 200 + dx, y: 100 + dy }]);

  it.each([
    [-50, "none", 0],
    [-70, "actions", -160],
    [50, "none", 0],
    [70, "primary", 112],
  ] as const)("released after %i px: %s open at %i", (dx, open, offset) => {
    const released = swipeReducer(swipe(dx), { type: "end" }, options);
    expect([released.open, released.offset]).toEqual([open, offset]);
  });

  it("does not lock before 8 px, and a vertical move scrolls instead", () => {
    expect(swipe(-8).lock).toBe("none");
    expect(swipe(-8).offset).toBe(0);
    expect(swipe(-9).lock).toBe("horizontal");
    const vertical = run([{ type: "start", x: 200, y: 100 }, { type: "move", x: 200, y: 130 }, { type: "move", x: 120, y: 130 }]);
    expect([vertical.lock, vertical.offset]).toEqual(["vertical", 0]);
  });

  it("limits the movement to the revealed width plus 20 px, and a tap closes an open side", () => {
    expect(swipe(-400).offset).toBe(-180);
    expect(swipe(400).offset).toBe(132);
    expect(swipeReducer(swipe(400), { type: "move", x: 700, y: 100 }, { primary: false, actionCount: 2 }).offset).toBe(0);
    const open = swipeReducer(swipe(-70), { type: "end" }, options);
    expect(swipeReducer(open, { type: "tap" }, options)).toEqual(SWIPE_CLOSED);
  });
});

describe("the long press", () => {
  it.each([
    [449, 0, false],
    [450, 0, true],
    [600, 9, false],
  ])("held %i ms, moved %i px: selects %s", (ms, moved, selects) => {
    expect(holdSelects(ms, moved)).toBe(selects);
  });

  it("selects at 450 ms with a 12 ms vibration, and not when cancelled first", () => {
    vi.useFakeTimers();
    const vibrate = vi.fn();
    vi.stubGlobal("navigator", { vibrate });
    const selected = vi.fn();
    startLongPress(selected);
    vi.advanceTimersByTime(449);
    expect(selected).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(selected).toHaveBeenCalledOnce();
    expect(vibrate).toHaveBeenCalledWith(12);
    const cancelled = vi.fn();
    startLongPress(cancelled)();
    vi.advanceTimersByTime(1000);
    expect(cancelled).not.toHaveBeenCalled();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
});

describe("the list-and-edit page's inputs", () => {
  const all = { createMutation: {}, updateMutation: {}, deleteMutation: {}, FormComponent: () => null, formDataKey: "item", extractFormData: () => ({}), extractUpdateData: () => ({}) };

  it.each(Object.keys(all))("fails with its exact text without %s", (key) => {
    expect(() => assertCrudInputs({ ...all, [key]: undefined })).toThrow(new Error(CRUD_REQUIRED_TEXT));
  });

  it("accepts a full set, or nothing at all when read-only", () => {
    expect(() => assertCrudInputs(all)).not.toThrow();
    expect(() => assertCrudInputs({ readOnly: true })).not.toThrow();
  });

  it("deletes one item after another and stops at a failure", async () => {
    const log: string[] = [];
    let running = 0;
    const remove = async (id: string) => {
      running += 1;
      expect(running).toBe(1);
      await new Promise((r) => setTimeout(r, 1));
      log.push(id);
      running -= 1;
      if (id === "b") {
        throw new Error("refused");
      }
    };
    await expect(deleteInTurn(["a", "b", "c"], remove)).rejects.toThrow("refused");
    expect(log).toEqual(["a", "b"]);
  });
});

import { describe, expect, it } from "vitest";

import { bellBadge, centerReducer, emptyCenter, hasCritical, orderedNotifications, recentlyUpdated, unreadCount, type CenterState, type NotificationInput } from "./center";

const base: NotificationInput = { id: "a", title: "Title", message: "Message", severity: "warning", kind: "integration", source: "sdc", persistence: "synced", dismissible: true, action: { label: "Open", href: "/x" } };

const publish = (state: CenterState, n: Partial<NotificationInput>, now: number) => centerReducer(state, { type: "publish", notification: { ...base, ...n }, now });

describe("notification centre", () => {
  it.each([
    ["same content", {}, false],
    ["a changed message", { message: "Other" }, true],
    ["a changed title", { title: "Other" }, true],
    ["a changed severity", { severity: "error" as const }, true],
    ["a changed action href", { action: { label: "Open", href: "/y" } }, true],
    ["a changed priority only", { priority: "low" as const }, false],
  ])("publishing again with %s marks unread: %s", (_name, change, unread) => {
    const read = centerReducer(publish(emptyCenter, {}, 1_000), { type: "markRead", id: "a" });
    const next = publish(read, change, 5_000);
    const n = next.byId.get("a")!;
    expect(next.unread.has("a")).toBe(unread);
    expect(n.createdAt).toBe(1_000);
    expect(n.updatedAt).toBe(unread ? 5_000 : 1_000);
    expect(recentlyUpdated(n)).toBe(unread);
  });

  it("refuses to dismiss one that is not dismissible, but removes it", () => {
    const s = publish(emptyCenter, { dismissible: false }, 1);
    expect(centerReducer(s, { type: "dismiss", id: "a" }).byId.has("a")).toBe(true);
    expect(centerReducer(publish(emptyCenter, {}, 1), { type: "dismiss", id: "a" }).byId.size).toBe(0);
    const removed = centerReducer(s, { type: "remove", id: "a" });
    expect(removed.byId.size).toBe(0);
    expect(removed.unread.size).toBe(0);
  });

  it("purges the expired ones at or before now and keeps the others", () => {
    let s = publish(emptyCenter, { id: "old", expiresAt: 100 }, 1);
    s = publish(s, { id: "edge", expiresAt: 200 }, 1);
    s = publish(s, { id: "later", expiresAt: 201 }, 1);
    s = publish(s, { id: "never" }, 1);
    s = centerReducer(s, { type: "purgeExpired", now: 200 });
    expect([...s.byId.keys()].sort()).toEqual(["later", "never"]);
    expect([...s.unread].sort()).toEqual(["later", "never"]);
  });

  it("clears one source only, and marks all read", () => {
    let s = publish(emptyCenter, { id: "x" }, 1);
    s = publish(s, { id: "y", source: "sync" }, 1);
    expect([...centerReducer(s, { type: "clearSource", source: "sdc" }).byId.keys()]).toEqual(["y"]);
    expect(unreadCount(centerReducer(s, { type: "markAllRead" }))).toBe(0);
  });

  it("orders by priority, then the newest change first", () => {
    let s = publish(emptyCenter, { id: "low", priority: "low" }, 10);
    s = publish(s, { id: "n-old" }, 1);
    s = publish(s, { id: "n-new" }, 5);
    s = publish(s, { id: "crit", priority: "critical" }, 0);
    s = publish(s, { id: "high", priority: "high" }, 0);
    s = publish(s, { id: "n-old", message: "changed" }, 9);
    expect(orderedNotifications(s).map((n) => n.id)).toEqual(["crit", "high", "n-old", "n-new", "low"]);
    expect(hasCritical(s)).toBe(true);
  });

  it.each([
    [0, null],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [11, "9+"],
  ])("%i unread show %s on the bell", (count, text) => {
    let s = emptyCenter;
    for (let i = 0; i < count; i += 1) s = publish(s, { id: `n${i}` }, i);
    expect(bellBadge(unreadCount(s))).toBe(text);
  });
});

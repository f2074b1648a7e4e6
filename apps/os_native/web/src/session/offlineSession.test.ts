import { describe, expect, it } from "vitest";

import { OFFLINE_GRACE_MS, OfflineSession, type KeyValue } from "./offlineSession";
import { SessionToken } from "./token";

class Store implements KeyValue {
  readonly values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
}

const SAVED = Date.parse("2026-01-01T08:00:00.000Z");

function setup(options: { now?: number; token?: string | null; healthy?: boolean } = {}) {
  const store = new Store();
  let now = options.now ?? SAVED;
  const token = new SessionToken(() => ({
    get: async () => options.token ?? null,
    set: async () => {},
    remove: async () => {},
  }));
  const offline = new OfflineSession({
    storage: () => store,
    token,
    now: () => now,
    healthCheck: async () => options.healthy ?? false,
  });
  return { store, offline, setNow: (t: number) => (now = t) };
}

const session = { user: { id: "u1", name: "Ana", email: "ana@firma.rs", image: null }, session: { activeOrganizationId: "org-1" } };

describe("the offline session record", () => {
  it.each([
    ["720 h less 1 ms", OFFLINE_GRACE_MS - 1, true],
    ["exactly 720 h", OFFLINE_GRACE_MS, true],
    ["720 h and 1 ms", OFFLINE_GRACE_MS + 1, false],
  ])("read %s after saving: valid %s", (_name, age, valid) => {
    const { offline, setNow, store } = setup();
    offline.save(session);
    expect(JSON.parse(store.values.get("torvik.offline-session")!)).toEqual({
      user: { id: "u1", name: "Ana", email: "ana@firma.rs" },
      activeOrganizationId: "org-1",
      savedAt: "2026-01-01T08:00:00.000Z",
    });
    setNow(SAVED + age);
    expect(offline.read() !== null).toBe(valid);
  });

  it.each([
    ["an unparsable savedAt", JSON.stringify({ user: { id: "u1" }, activeOrganizationId: null, savedAt: "yesterday" })],
    ["text that is not JSON", "{user"],
    ["a record without a user", JSON.stringify({ savedAt: "2026-01-01T08:00:00.000Z" })],
  ])("counts %s as absent", (_name, text) => {
    const { offline, store } = setup();
    store.setItem("torvik.offline-session", text);
    expect(offline.read()).toBeNull();
  });

  it.each([
    [true, "a token", "token", true],
    [true, "no token", null, false],
    [false, "a token", "token", false],
  ])("grace with a record %s and %s: %s", async (withRecord, _name, token, grace) => {
    const { offline } = setup({ token });
    if (withRecord) {
      offline.save(session);
    }
    expect(await offline.hasOfflineGrace()).toBe(grace);
  });

  it("serverGoneButGrace: a server that answers removes the record and gives no grace", async () => {
    const up = setup({ token: "t", healthy: true });
    up.offline.save(session);
    expect(await up.offline.serverGoneButGrace()).toBe(false);
    expect(up.store.values.has("torvik.offline-session")).toBe(false);

    const down = setup({ token: "t", healthy: false });
    down.offline.save(session);
    expect(await down.offline.serverGoneButGrace()).toBe(true);
  });
});

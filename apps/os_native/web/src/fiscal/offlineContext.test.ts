import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { localKeys } from "../core/storageKeys";
import { offlineCapable, readPosContext, syncFiscalContext, type OfflineFiscalContext } from "./offlineContext";

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

const ANSWER: OfflineFiscalContext = {
  organizationId: "org-A",
  userId: "user-1",
  cashier: "Ana",
  companyId: "101",
  esirNumber: "123/1.0",
  effectiveSdcType: "e-sdc",
  offlineFiscalCapable: true,
};
const NOW = () => new Date("2026-12-28T10:00:00.000Z");

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("the POS context and the capability verdict", () => {
  it("stores both for the active organisation and drops the older single key", async () => {
    const storage = new MemoryStorage();
    storage.setItem(localKeys.posContextLegacy, "{}");
    await syncFiscalContext({ getOfflineFiscalContext: async () => ANSWER, activeOrganizationId: () => "org-A", storage, now: NOW });
    expect(JSON.parse(storage.getItem("torvik.pos-context.org-A")!)).toEqual({
      organizationId: "org-A",
      userId: "user-1",
      cashier: "Ana",
      companyId: "101",
      esirNumber: "123/1.0",
      savedAt: "2026-12-28T10:00:00.000Z",
    });
    expect(JSON.parse(storage.getItem("torvik.offline-fiscal.org-A")!)).toEqual({ capable: true, effectiveSdcType: "e-sdc", savedAt: "2026-12-28T10:00:00.000Z" });
    expect(storage.getItem(localKeys.posContextLegacy)).toBeNull();
    expect(offlineCapable("org-A", storage)).toBe(true);
  });

  it("an answer for another organisation fails with its skipped text and stores nothing", async () => {
    const storage = new MemoryStorage();
    await expect(
      syncFiscalContext({ getOfflineFiscalContext: async () => ANSWER, activeOrganizationId: () => "org-B", storage, now: NOW }),
    ).rejects.toThrow("POS context is for org org-A but the active organization is org-B — skipped");
    expect([...storage.items.keys()]).toEqual([]);
  });

  it.each<[string, Record<string, string>, boolean, string]>([
    ["no context", {}, false, "[fiscal.capability] no local POS context — offline fiscalization denied (never synced online?)"],
    ["a context of another organisation", { "torvik.pos-context.org-A": JSON.stringify({ organizationId: "org-B" }) }, false, "no local POS context"],
    ["no verdict", { "torvik.pos-context.org-A": JSON.stringify({ organizationId: "org-A" }) }, false, "[fiscal.capability] offline fiscalization denied for org org-A"],
    [
      "a V-SDC verdict",
      { "torvik.pos-context.org-A": JSON.stringify({ organizationId: "org-A" }), "torvik.offline-fiscal.org-A": JSON.stringify({ capable: false, effectiveSdcType: "v-sdc" }) },
      false,
      "denied for org org-A",
    ],
  ])("%s is not capable", (_name, items, capable, line) => {
    const storage = new MemoryStorage();
    for (const [k, v] of Object.entries(items)) {
      storage.setItem(k, v);
    }
    const warn = vi.mocked(console.warn);
    const info = vi.mocked(console.info);
    expect(offlineCapable("org-A", storage)).toBe(capable);
    const said = [...warn.mock.calls, ...info.mock.calls].map((c) => String(c[0]));
    expect(said.some((l) => l.includes(line))).toBe(true);
  });

  it("reads nothing without an active organisation", () => {
    expect(readPosContext(null, new MemoryStorage())).toBeNull();
  });
});

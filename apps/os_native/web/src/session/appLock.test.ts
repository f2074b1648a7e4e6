import { describe, expect, it, vi } from "vitest";

import { localKeys } from "../core/storageKeys";
import { AppLock, AppLockError, fromBase64, lockDuration, toBase64, type AppLockToken } from "./appLock";

vi.mock("../bridge/logger", () => ({ logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));

class MemoryStorage {
  map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

function fakeToken(initial: string | null) {
  const state = { memory: initial as string | null, stored: initial as string | null };
  const token: AppLockToken = {
    getToken: async () => state.memory ?? state.stored,
    setToken: async (t) => {
      state.memory = t;
      state.stored = t;
    },
    clearToken: async () => {
      state.memory = null;
      state.stored = null;
    },
    setMemoryToken: (t) => {
      state.memory = t;
    },
  };
  return { state, token };
}

function setUp(initial: string | null = "bearer-abc") {
  const storage = new MemoryStorage();
  const clock = { now: Date.UTC(2026, 0, 1) };
  const { state, token } = fakeToken(initial);
  const lock = new AppLock({ token, storage: () => storage as unknown as Storage, now: () => clock.now });
  return { storage, clock, state, token, lock };
}

async function failure(p: Promise<unknown>): Promise<AppLockError> {
  try {
    await p;
  } catch (error) {
    if (error instanceof AppLockError) return error;
    throw error;
  }
  throw new Error("expected a failure");
}

describe("app lock", () => {
  it("seals the token, removes the stored copy and opens again only with the PIN", async () => {
    const { lock, state, storage } = setUp();
    await lock.enable("2468");
    expect(state.stored).toBeNull();
    expect(state.memory).toBe("bearer-abc");
    expect(lock.mustUnlock()).toBe(false);
    const record = JSON.parse(storage.getItem(localKeys.appLock)!);
    expect(record).toMatchObject({ v: 1, iterations: 310_000 });
    expect(fromBase64(record.salt)).toHaveLength(16);
    expect(fromBase64(record.iv)).toHaveLength(12);
    expect(storage.getItem(localKeys.appLock)).not.toContain("bearer-abc");

    // A new page: nothing in memory, the lock must be opened.
    const page = fakeToken(null);
    const again = new AppLock({ token: page.token, storage: () => storage as unknown as Storage });
    expect(again.mustUnlock()).toBe(true);
    await again.unlock("2468");
    expect(page.state.memory).toBe("bearer-abc");
    expect(page.state.stored).toBeNull();
    expect(again.mustUnlock()).toBe(false);

    await again.disable();
    expect(page.state.stored).toBe("bearer-abc");
    expect(storage.getItem(localKeys.appLock)).toBeNull();
    expect(storage.getItem(localKeys.appLockAttempts)).toBeNull();
  });

  it("counts failures, locks out from the fifth and refuses without trying inside a lock-out", async () => {
    const { lock, clock } = setUp();
    await lock.enable("2468");
    for (let i = 0; i < 4; i++) {
      const e = await failure(lock.unlock("0000"));
      expect([e.code, e.message, e.retryAfterMs]).toEqual(["wrong_pin", "Incorrect PIN", undefined]);
    }
    const fifth = await failure(lock.unlock("0000"));
    expect(fifth.code).toBe("wrong_pin");
    expect(lockDuration(fifth.retryAfterMs!)).toBe("30s");

    clock.now += 10_000;
    // Even the right PIN is not tried during a lock-out.
    const within = await failure(lock.unlock("2468"));
    expect([within.code, within.message, lockDuration(within.retryAfterMs!)]).toEqual(["locked_out", "Too many attempts — locked out", "20s"]);

    clock.now += 20_000;
    const sixth = await failure(lock.unlock("1111"));
    expect(lockDuration(sixth.retryAfterMs!)).toBe("1 min");
    clock.now += 60_000;
    expect((await failure(lock.unlock("1111"))).retryAfterMs).toBe(300_000);
    clock.now += 300_000;
    expect((await failure(lock.unlock("1111"))).retryAfterMs).toBe(900_000);
    clock.now += 900_000;
    expect((await failure(lock.unlock("1111"))).retryAfterMs).toBe(900_000);
  });

  it("a correct PIN after three wrong ones resets the count", async () => {
    const { lock } = setUp();
    await lock.enable("2468");
    for (let i = 0; i < 3; i++) await failure(lock.unlock("9999"));
    expect(lock.readAttempts().failed).toBe(3);
    await lock.unlock("2468");
    expect(lock.readAttempts()).toEqual({ failed: 0, lockedUntil: null });
  });

  it("opens a record written with another iteration count", async () => {
    const { lock, storage, state } = setUp(null);
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const material = await crypto.subtle.importKey("raw", new TextEncoder().encode("1357"), "PBKDF2", false, ["deriveKey"]);
    const key = await crypto.subtle.deriveKey({ name: "PBKDF2", hash: "SHA-256", salt, iterations: 1000 }, material, { name: "AES-GCM", length: 256 }, false, ["encrypt"]);
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode("old-token")));
    storage.setItem(localKeys.appLock, JSON.stringify({ v: 1, salt: toBase64(salt), iv: toBase64(iv), iterations: 1000, ciphertext: toBase64(sealed), createdAt: "2025-01-01T00:00:00Z" }));
    await lock.unlock("1357");
    expect(state.memory).toBe("old-token");
  });

  it.each([
    ["no token held", null, "2468", "Sign in before enabling app lock."],
    ["a PIN under 4 characters", "bearer", "123", "PIN must be at least 4 characters"],
  ])("enabling with %s fails and writes nothing", async (_name, token, pin, message) => {
    const { lock, storage } = setUp(token);
    await expect(lock.enable(pin)).rejects.toThrow(message);
    expect(storage.length).toBe(0);
  });

  it("without a record answers not_configured; forget drops records and the memory token", async () => {
    const { lock, state, storage } = setUp();
    expect((await failure(lock.unlock("2468"))).code).toBe("not_configured");
    await lock.enable("2468");
    await lock.forget();
    expect(storage.length).toBe(0);
    expect(state.memory).toBeNull();
    expect(lock.isConfigured()).toBe(false);
  });

  it.each([
    [0, "0s"],
    [1, "1s"],
    [29_001, "30s"],
    [59_999, "1 min"],
    [60_000, "1 min"],
    [60_001, "2 min"],
    [900_000, "15 min"],
  ])("duration of %i ms is %s", (ms, text) => {
    expect(lockDuration(ms)).toBe(text);
  });
});

describe("waiting for the lock", () => {
  it("the wait ends with the unlock, not with a wrong PIN", async () => {
    const { lock, storage } = setUp();
    await lock.enable("2468");
    const page = new AppLock({ token: fakeToken(null).token, storage: () => storage as unknown as Storage });
    let open = false;
    void page.whenOpen().then(() => (open = true));
    await failure(page.unlock("1111"));
    await Promise.resolve();
    expect(open).toBe(false);
    await page.unlock("2468");
    await Promise.resolve();
    expect(open).toBe(true);
  });
});

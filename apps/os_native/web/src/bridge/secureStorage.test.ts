import { afterEach, describe, expect, it, vi } from "vitest";

import { setForwarder } from "./logger";
import { PROBE_KEY, SecureTokenStorage, secureStorageStatus, SESSION_SECRET_NAME, SESSION_TOKEN_KEY } from "./secureStorage";
import { MapStorage } from "./testing/fakeHost";

// A credential store double: a map, a log of calls, and a switch that refuses every call.
class Keychain {
  readonly values = new Map<string, string>();
  readonly calls: string[] = [];
  refuse = false;
  get = async (k: string) => this.call(`get ${k}`, () => this.values.get(k) ?? null);
  set = async (k: string, v: string) => this.call(`set ${k}`, () => void this.values.set(k, v));
  remove = async (k: string) => this.call(`remove ${k}`, () => void this.values.delete(k));
  private call<T>(what: string, fn: () => T): T {
    this.calls.push(what);
    if (this.refuse) {
      throw "No such interface “org.freedesktop.Secret.Service”";
    }
    return fn();
  }
}

function quiet() {
  return vi.spyOn(console, "warn").mockImplementation(() => undefined);
}

afterEach(() => {
  vi.restoreAllMocks();
  setForwarder(undefined);
});

describe("SecureTokenStorage in the desktop application", () => {
  it("moves a token kept under the legacy name in the credential store to torvik-session", async () => {
    const native = new Keychain();
    native.values.set(SESSION_TOKEN_KEY, "tok-1");
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: new MapStorage() });
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("tok-1");
    expect([...native.values]).toEqual([[SESSION_SECRET_NAME, "tok-1"]]);
    expect(native.calls).toEqual([
      `get ${SESSION_SECRET_NAME}`,
      `get ${SESSION_TOKEN_KEY}`,
      `set ${SESSION_SECRET_NAME}`,
      `remove ${SESSION_TOKEN_KEY}`,
    ]);
  });

  it("moves a token from local storage (either name) and removes both plain copies", async () => {
    const native = new Keychain();
    const local = new MapStorage();
    local.setItem(SESSION_TOKEN_KEY, "tok-2");
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: local });
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("tok-2");
    expect(native.values.get(SESSION_SECRET_NAME)).toBe("tok-2");
    expect(local.values.size).toBe(0);
  });

  it("set then get leaves nothing in local storage", async () => {
    const native = new Keychain();
    const local = new MapStorage();
    local.setItem(SESSION_SECRET_NAME, "old");
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: local });
    await storage.set(SESSION_TOKEN_KEY, "tok-3");
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("tok-3");
    expect(local.values.size).toBe(0);
    expect(storage.status).toBe("available");
  });

  it("a store that refuses everything: memory for the session, never local storage, no further native calls", async () => {
    const warn = quiet();
    const native = new Keychain();
    native.refuse = true;
    const local = new MapStorage();
    const forwarded: string[] = [];
    setForwarder((level, line) => forwarded.push(`${level} ${line}`));
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: local });

    expect(await storage.get(SESSION_TOKEN_KEY)).toBeNull();
    expect(storage.status).toBe("unavailable");
    await storage.set(SESSION_TOKEN_KEY, "tok-4");
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("tok-4");
    expect(local.values.size).toBe(0);
    await storage.remove(SESSION_TOKEN_KEY);
    expect(await storage.get(SESSION_TOKEN_KEY)).toBeNull();

    expect(native.calls).toEqual([`get ${SESSION_SECRET_NAME}`]);
    expect(warn.mock.calls[0]?.[0]).toBe("[secure-storage] native keychain unavailable:");
    expect(forwarded).toEqual([
      "warn [secure-storage] credential store failed; the value is kept in memory for this session only",
    ]);
  });

  it("after one success, a failure leaves availability at available", async () => {
    quiet();
    const native = new Keychain();
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: new MapStorage() });
    await storage.set("k", "v");
    native.refuse = true;
    expect(await storage.get("k")).toBeNull();
    expect(storage.status).toBe("available");
    native.refuse = false;
    expect(await storage.get("k")).toBe("v");
  });

  it("probe with an empty credential store is secure, and with a refusing one is not", async () => {
    const native = new Keychain();
    const storage = new SecureTokenStorage({ desktop: true, native, localStorage: new MapStorage() });
    expect(await secureStorageStatus(storage)).toEqual({ storage, ready: true, secure: true, error: null });
    expect(native.calls).toEqual([`get ${PROBE_KEY}`]);

    quiet();
    const refusing = new Keychain();
    refusing.refuse = true;
    expect(await new SecureTokenStorage({ desktop: true, native: refusing, localStorage: new MapStorage() }).probe()).toEqual({
      secure: false,
    });
  });
});

describe("SecureTokenStorage in a plain browser", () => {
  it("uses local storage under the mapped key and never calls the native store", async () => {
    const native = new Keychain();
    const local = new MapStorage();
    local.setItem(SESSION_TOKEN_KEY, "legacy");
    const storage = new SecureTokenStorage({ desktop: false, native, localStorage: local });
    expect(storage.status).toBe("unavailable");
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("legacy");
    await storage.set(SESSION_TOKEN_KEY, "tok-5");
    expect(local.getItem(SESSION_SECRET_NAME)).toBe("tok-5");
    expect(await storage.get(SESSION_TOKEN_KEY)).toBe("tok-5");
    await storage.remove(SESSION_TOKEN_KEY);
    expect(local.values.size).toBe(0);
    expect(native.calls).toEqual([]);
  });
});

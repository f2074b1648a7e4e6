// SecureTokenStorage: small secrets (the sign-in bearer token) in the desktop application's
// credential store. Outside the desktop application they live in local storage. Inside it, when the
// credential store fails, they are kept in memory for this page only, never in plain local storage.
import { isDesktopHost } from "./host";
import { failureText } from "./ipc";
import { shell } from "./commands";
import { secureKeys } from "../core/storageKeys";
import { logger } from "./logger";

export type Availability = "untested" | "available" | "unavailable";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface NativeSecrets {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<unknown>;
  remove(key: string): Promise<unknown>;
}

// The sign-in client's own storage key for the bearer token; its native name is "torvik-session".
export const SESSION_TOKEN_KEY = secureKeys.sessionToken;
export const SESSION_SECRET_NAME = secureKeys.sessionSecret;
export const PROBE_KEY = secureKeys.probe;

const KEY_MAP: ReadonlyMap<string, string> = new Map([[SESSION_TOKEN_KEY, SESSION_SECRET_NAME]]);

class MemoryStore implements KeyValueStore {
  private readonly values = new Map<string, string>();
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.values.set(key, value);
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
}

type Guarded<T> = { ok: true; value: T } | { ok: false };

export interface SecureTokenStorageOptions {
  desktop?: boolean;
  native?: NativeSecrets;
  localStorage?: KeyValueStore;
}

function browserLocalStorage(): KeyValueStore {
  const ls = (globalThis as { localStorage?: KeyValueStore }).localStorage;
  return ls ?? new MemoryStore();
}

export class SecureTokenStorage {
  private availability: Availability;
  private readonly native: NativeSecrets;
  private readonly local: KeyValueStore;
  // Where values go when the credential store fails: local storage outside the desktop application,
  // this page's memory inside it.
  private readonly fallback: KeyValueStore;
  private readonly desktop: boolean;

  constructor(options: SecureTokenStorageOptions = {}) {
    this.desktop = options.desktop ?? isDesktopHost();
    this.availability = this.desktop ? "untested" : "unavailable";
    this.native = options.native ?? {
      get: shell.secureStorageGet,
      set: shell.secureStorageSet,
      remove: shell.secureStorageRemove,
    };
    this.local = options.localStorage ?? browserLocalStorage();
    this.fallback = this.desktop ? new MemoryStore() : this.local;
  }

  get status(): Availability {
    return this.availability;
  }

  private static mapped(key: string): string {
    return KEY_MAP.get(key) ?? key;
  }

  private static isLegacy(key: string): boolean {
    return KEY_MAP.has(key);
  }

  private async guarded<T>(call: () => Promise<T>): Promise<Guarded<T>> {
    if (this.availability === "unavailable") {
      return { ok: false };
    }
    try {
      const value = await call();
      this.availability = "available";
      return { ok: true, value };
    } catch (error) {
      if (this.availability === "untested") {
        this.availability = "unavailable";
      }
      console.warn("[secure-storage] native keychain unavailable:", error);
      return { ok: false };
    }
  }

  async get(key: string): Promise<string | null> {
    const k = SecureTokenStorage.mapped(key);
    const got = await this.guarded(() => this.native.get(k));
    if (got.ok) {
      if (got.value !== null && got.value !== undefined) {
        return got.value;
      }
      return this.migrate(key, k);
    }
    const kept = this.fallback.getItem(k);
    if (kept !== null) {
      return kept;
    }
    return SecureTokenStorage.isLegacy(key) ? this.fallback.getItem(key) : null;
  }

  async set(key: string, value: string): Promise<void> {
    const k = SecureTokenStorage.mapped(key);
    const done = await this.guarded(() => this.native.set(k, value));
    if (done.ok) {
      this.local.removeItem(k);
      this.local.removeItem(key);
      this.fallback.removeItem(k);
      this.fallback.removeItem(key);
      return;
    }
    if (this.desktop) {
      // No plain copy of a secret on disk: an older one goes too.
      this.local.removeItem(k);
      this.local.removeItem(key);
      logger.warn("secure-storage", "credential store failed; the value is kept in memory for this session only");
    }
    this.fallback.setItem(k, value);
  }

  async remove(key: string): Promise<void> {
    const k = SecureTokenStorage.mapped(key);
    await this.guarded(() => this.native.remove(k));
    if (SecureTokenStorage.isLegacy(key)) {
      await this.guarded(() => this.native.remove(key));
    }
    for (const store of new Set([this.local, this.fallback])) {
      store.removeItem(k);
      store.removeItem(key);
    }
  }

  async probe(): Promise<{ secure: boolean }> {
    const got = await this.guarded(() => this.native.get(PROBE_KEY));
    return { secure: got.ok };
  }

  // The native store has nothing under k: bring over a value kept under the legacy name or in local
  // storage by an earlier version.
  private async migrate(key: string, k: string): Promise<string | null> {
    if (SecureTokenStorage.isLegacy(key)) {
      const old = await this.guarded(() => this.native.get(key));
      if (old.ok && old.value !== null && old.value !== undefined) {
        const moved = await this.guarded(() => this.native.set(k, old.value as string));
        if (moved.ok) {
          await this.guarded(() => this.native.remove(key));
        }
        return old.value;
      }
    }
    const plain = this.local.getItem(k) ?? (SecureTokenStorage.isLegacy(key) ? this.local.getItem(key) : null);
    if (plain !== null) {
      const moved = await this.guarded(() => this.native.set(k, plain));
      if (moved.ok) {
        this.local.removeItem(k);
        this.local.removeItem(key);
      }
      return plain;
    }
    return null;
  }
}

export interface SecureStorageStatus {
  storage: SecureTokenStorage;
  ready: boolean;
  secure: boolean;
  error: Error | null;
}

// What the start-up publishes once: probe() decides `secure`.
export async function secureStorageStatus(storage: SecureTokenStorage): Promise<SecureStorageStatus> {
  try {
    const { secure } = await storage.probe();
    return { storage, ready: true, secure, error: null };
  } catch (error) {
    return { storage, ready: true, secure: false, error: new Error(failureText(error)) };
  }
}

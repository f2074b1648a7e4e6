// The app lock: the bearer token sealed with a key derived from a PIN, the stored copy removed, so a
// device opened without the PIN holds no usable credential. Per device, works offline; repeated wrong
// PINs lock the screen out for growing periods.
import { logger } from "../bridge/logger";
import { localKeys } from "../core/storageKeys";

export const APP_LOCK_ITERATIONS = 310_000;
export const FAILURES_BEFORE_LOCKOUT = 5;
export const LOCKOUT_MS = [30_000, 60_000, 300_000, 900_000] as const;
export const MIN_PIN_LENGTH = 4;

export interface LockRecord {
  v: 1;
  salt: string;
  iv: string;
  iterations: number;
  ciphertext: string;
  createdAt: string;
}

export interface Attempts {
  failed: number;
  lockedUntil: number | null;
}

export type AppLockErrorCode = "not_configured" | "locked_out" | "wrong_pin";

export class AppLockError extends Error {
  constructor(
    message: string,
    readonly code: AppLockErrorCode,
    readonly retryAfterMs?: number,
  ) {
    super(message);
    this.name = "AppLockError";
  }
}

export interface AppLockToken {
  getToken(): Promise<string | null>;
  setToken(token: string): Promise<void>;
  clearToken(): Promise<void>;
  setMemoryToken(token: string | null): void;
}

export interface AppLockDeps {
  token: AppLockToken;
  storage?: () => Storage;
  now?: () => number;
}

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

async function deriveKey(pin: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(pin), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

function isRecord(value: unknown): value is LockRecord {
  const r = value as Partial<LockRecord> | null;
  return (
    typeof r === "object" && r !== null && typeof r.salt === "string" && typeof r.iv === "string" && typeof r.ciphertext === "string" &&
    typeof r.iterations === "number" && r.iterations > 0
  );
}

// Whole seconds rounded up; under a minute "30s", otherwise the minutes rounded up "1 min".
export function lockDuration(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return seconds < 60 ? `${seconds}s` : `${Math.ceil(seconds / 60)} min`;
}

export class AppLock {
  private unlocked = false;
  private waiters: (() => void)[] = [];
  private readonly storage: () => Storage;
  private readonly now: () => number;

  constructor(private readonly deps: AppLockDeps) {
    this.storage = deps.storage ?? (() => window.localStorage);
    this.now = deps.now ?? (() => Date.now());
  }

  private readRecord(): LockRecord | null {
    try {
      const raw = this.storage().getItem(localKeys.appLock);
      if (!raw) return null;
      const parsed: unknown = JSON.parse(raw);
      return isRecord(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }

  readAttempts(): Attempts {
    try {
      const raw = this.storage().getItem(localKeys.appLockAttempts);
      if (!raw) return { failed: 0, lockedUntil: null };
      const parsed = JSON.parse(raw) as Partial<Attempts>;
      return {
        failed: typeof parsed.failed === "number" ? parsed.failed : 0,
        lockedUntil: typeof parsed.lockedUntil === "number" ? parsed.lockedUntil : null,
      };
    } catch {
      return { failed: 0, lockedUntil: null };
    }
  }

  private writeAttempts(value: Attempts): void {
    try {
      this.storage().setItem(localKeys.appLockAttempts, JSON.stringify(value));
    } catch {
      // The lock-out is a brake, not the protection: an unwritable record is ignored.
    }
  }

  isConfigured(): boolean {
    return this.readRecord() !== null;
  }

  mustUnlock(): boolean {
    return this.isConfigured() && !this.unlocked;
  }

  // Resolves once nothing is sealed any more (unlocked, disabled or forgotten): the route checks wait
  // on it, as they need the token the lock holds.
  whenOpen(): Promise<void> {
    if (!this.mustUnlock()) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private opened(): void {
    const waiting = this.waiters;
    this.waiters = [];
    for (const resolve of waiting) resolve();
  }

  async enable(pin: string): Promise<void> {
    if (pin.length < MIN_PIN_LENGTH) {
      throw new Error("PIN must be at least 4 characters");
    }
    const token = await this.deps.token.getToken();
    if (!token) {
      throw new Error("Sign in before enabling app lock.");
    }
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const key = await deriveKey(pin, salt, APP_LOCK_ITERATIONS);
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(token)));
    const record: LockRecord = {
      v: 1,
      salt: toBase64(salt),
      iv: toBase64(iv),
      iterations: APP_LOCK_ITERATIONS,
      ciphertext: toBase64(sealed),
      createdAt: new Date(this.now()).toISOString(),
    };
    this.storage().setItem(localKeys.appLock, JSON.stringify(record));
    this.writeAttempts({ failed: 0, lockedUntil: null });
    await this.deps.token.clearToken();
    this.deps.token.setMemoryToken(token);
    this.unlocked = true;
    logger.info("app-lock", "enabled — bearer token sealed, plaintext wiped");
  }

  private async open(pin: string): Promise<string> {
    const record = this.readRecord();
    if (!record) {
      throw new AppLockError("App lock is not configured", "not_configured");
    }
    const attempts = this.readAttempts();
    const now = this.now();
    if (attempts.lockedUntil !== null && attempts.lockedUntil > now) {
      throw new AppLockError("Too many attempts — locked out", "locked_out", attempts.lockedUntil - now);
    }
    try {
      const key = await deriveKey(pin, fromBase64(record.salt), record.iterations);
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: fromBase64(record.iv) as BufferSource }, key, fromBase64(record.ciphertext) as BufferSource);
      this.writeAttempts({ failed: 0, lockedUntil: null });
      return new TextDecoder().decode(plain);
    } catch {
      const failed = attempts.failed + 1;
      const at = this.now();
      const lockedUntil = failed >= FAILURES_BEFORE_LOCKOUT ? at + LOCKOUT_MS[Math.min(failed - FAILURES_BEFORE_LOCKOUT, LOCKOUT_MS.length - 1)]! : null;
      this.writeAttempts({ failed, lockedUntil });
      throw new AppLockError("Incorrect PIN", "wrong_pin", lockedUntil === null ? undefined : lockedUntil - at);
    }
  }

  async unlock(pin: string): Promise<void> {
    const token = await this.open(pin);
    this.deps.token.setMemoryToken(token);
    this.unlocked = true;
    this.opened();
    logger.info("app-lock", "unlocked — bearer token materialized");
  }

  async disable(): Promise<void> {
    const token = await this.deps.token.getToken();
    if (token) {
      await this.deps.token.setToken(token);
    }
    this.removeRecords();
    this.unlocked = false;
    this.opened();
    logger.warn("app-lock", "disabled — plaintext token restored");
  }

  async forget(): Promise<void> {
    this.removeRecords();
    this.deps.token.setMemoryToken(null);
    this.unlocked = false;
    this.opened();
  }

  private removeRecords(): void {
    try {
      this.storage().removeItem(localKeys.appLock);
      this.storage().removeItem(localKeys.appLockAttempts);
    } catch {
      // Nothing readable was there either.
    }
  }
}

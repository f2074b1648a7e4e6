// Door mode: a device at an event entrance opens straight into the check-in kiosk of one display until
// someone enters the exit PIN. The PIN is kept only as a slow salted hash; wrong PINs lock the exit.
import { localKeys } from "../../core/storageKeys";

export const DOOR_PIN_PATTERN = /^\d{4,8}$/;
export const DOOR_PIN_ITERATIONS = 100_000;
export const DOOR_WRONG_LIMIT = 5;
export const DOOR_LOCKOUT_MS = 60_000;

export interface DoorModeRecord {
  displayId: string;
  deviceName: string;
  cameraEnabled: boolean;
  pinSalt: string;
  pinHash: string;
}

export type ExitResult = "ok" | "wrong_pin" | "locked_out";

export interface DoorModeDeps {
  storage?: () => Storage;
  now?: () => number;
}

function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function fromHex(text: string): Uint8Array {
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return out;
}

export async function hashDoorPin(pin: string, saltHex: string): Promise<string> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(pin), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-256", salt: fromHex(saltHex) as BufferSource, iterations: DOOR_PIN_ITERATIONS },
    material,
    256,
  );
  return toHex(new Uint8Array(bits));
}

export function parseDoorRecord(raw: string | null): DoorModeRecord | null {
  if (!raw) return null;
  try {
    const r = JSON.parse(raw) as Partial<DoorModeRecord> | null;
    if (!r || typeof r.displayId !== "string" || !r.displayId || typeof r.pinHash !== "string" || !r.pinHash || typeof r.pinSalt !== "string" || !r.pinSalt) {
      return null;
    }
    return {
      displayId: r.displayId,
      deviceName: typeof r.deviceName === "string" ? r.deviceName : "",
      cameraEnabled: r.cameraEnabled === true,
      pinSalt: r.pinSalt,
      pinHash: r.pinHash,
    };
  } catch {
    return null;
  }
}

export class DoorMode {
  private record: DoorModeRecord | null | undefined;
  private readonly listeners = new Set<() => void>();
  private readonly storage: () => Storage;
  private readonly now: () => number;

  constructor(deps: DoorModeDeps = {}) {
    this.storage = deps.storage ?? (() => window.localStorage);
    this.now = deps.now ?? (() => Date.now());
  }

  current(): DoorModeRecord | null {
    if (this.record === undefined) {
      try {
        this.record = parseDoorRecord(this.storage().getItem(localKeys.doorMode));
      } catch {
        this.record = null;
      }
    }
    return this.record;
  }

  isConfigured(): boolean {
    return this.current() !== null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The one writer: every change of the record passes here and is announced.
  private write(record: DoorModeRecord | null): void {
    if (record) {
      this.storage().setItem(localKeys.doorMode, JSON.stringify(record));
    } else {
      try {
        this.storage().removeItem(localKeys.doorMode);
      } catch {
        // Held in memory as gone either way.
      }
    }
    this.record = record;
    for (const listener of [...this.listeners]) listener();
  }

  private failures(): { count: number; until: number } {
    try {
      const raw = this.storage().getItem(localKeys.doorModeFailures);
      if (!raw) return { count: 0, until: 0 };
      const f = JSON.parse(raw) as { count?: unknown; until?: unknown };
      return { count: typeof f.count === "number" ? f.count : 0, until: typeof f.until === "number" ? f.until : 0 };
    } catch {
      return { count: 0, until: 0 };
    }
  }

  private setFailures(value: { count: number; until: number } | null): void {
    try {
      if (value) this.storage().setItem(localKeys.doorModeFailures, JSON.stringify(value));
      else this.storage().removeItem(localKeys.doorModeFailures);
    } catch {
      // A brake only; the hash is the protection.
    }
  }

  async enter(input: { displayId: string; deviceName: string; cameraEnabled: boolean; pin: string }): Promise<void> {
    if (!DOOR_PIN_PATTERN.test(input.pin)) {
      throw new Error("Door mode PIN must be 4–8 digits.");
    }
    const pinSalt = toHex(crypto.getRandomValues(new Uint8Array(16)));
    const pinHash = await hashDoorPin(input.pin, pinSalt);
    this.write({ displayId: input.displayId, deviceName: input.deviceName.trim(), cameraEnabled: input.cameraEnabled, pinSalt, pinHash });
    this.setFailures(null);
  }

  async tryExit(pin: string): Promise<ExitResult> {
    const record = this.current();
    if (!record) return "ok";
    const failures = this.failures();
    if (failures.until > this.now()) return "locked_out";
    const hash = await hashDoorPin(pin, record.pinSalt);
    if (hash !== record.pinHash) {
      const count = failures.count + 1;
      if (count >= DOOR_WRONG_LIMIT) {
        this.setFailures({ count: 0, until: this.now() + DOOR_LOCKOUT_MS });
        return "locked_out";
      }
      this.setFailures({ count, until: 0 });
      return "wrong_pin";
    }
    this.setFailures(null);
    this.write(null);
    return "ok";
  }
}

// Android without "mobile" is a tablet or a box, usually with a handheld scanner: camera off.
export function defaultCameraChoice(userAgent: string): boolean {
  return !(/android/i.test(userAgent) && !/mobile/i.test(userAgent));
}

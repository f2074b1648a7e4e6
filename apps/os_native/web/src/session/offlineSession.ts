// The offline session record: who was signed in, and in which organisation, when the server was last
// seen. With it and a stored token a till keeps working without the server for up to 720 hours.
import { healthCheck } from "../core/connectivity";
import { localKeys } from "../core/storageKeys";
import type { Session } from "./authClient";
import { sessionToken, type SessionToken } from "./token";

export const OFFLINE_GRACE_MS = 720 * 60 * 60 * 1000;

export interface OfflineSessionRecord {
  user: { id: string; name: string | null; email: string | null };
  activeOrganizationId: string | null;
  savedAt: string;
}

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface OfflineSessionOptions {
  storage?: () => KeyValue | undefined;
  token?: SessionToken;
  now?: () => number;
  healthCheck?: () => Promise<boolean>;
}

function pageStorage(): KeyValue | undefined {
  return (globalThis as { localStorage?: KeyValue }).localStorage;
}

export class OfflineSession {
  private readonly storage: () => KeyValue | undefined;
  private readonly token: SessionToken;
  private readonly now: () => number;
  private readonly health: () => Promise<boolean>;

  constructor(options: OfflineSessionOptions = {}) {
    this.storage = options.storage ?? pageStorage;
    this.token = options.token ?? sessionToken;
    this.now = options.now ?? (() => Date.now());
    this.health = options.healthCheck ?? (() => healthCheck(3_000));
  }

  save(session: Session): void {
    const user = session.user;
    if (!user) {
      return;
    }
    const record: OfflineSessionRecord = {
      user: { id: user.id, name: user.name ?? null, email: user.email ?? null },
      activeOrganizationId: session.session?.activeOrganizationId ?? null,
      savedAt: new Date(this.now()).toISOString(),
    };
    try {
      this.storage()?.setItem(localKeys.offlineSession, JSON.stringify(record));
    } catch {
      // A full or refused store leaves the earlier record; grace then ends sooner.
    }
  }

  read(): OfflineSessionRecord | null {
    let text: string | null;
    try {
      text = this.storage()?.getItem(localKeys.offlineSession) ?? null;
    } catch {
      return null;
    }
    if (text === null) {
      return null;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return null;
    }
    if (typeof value !== "object" || value === null) {
      return null;
    }
    const record = value as Partial<OfflineSessionRecord>;
    if (typeof record.user !== "object" || record.user === null || typeof record.user.id !== "string" || typeof record.savedAt !== "string") {
      return null;
    }
    const saved = Date.parse(record.savedAt);
    if (Number.isNaN(saved) || this.now() - saved > OFFLINE_GRACE_MS) {
      return null;
    }
    return {
      user: { id: record.user.id, name: record.user.name ?? null, email: record.user.email ?? null },
      activeOrganizationId: typeof record.activeOrganizationId === "string" ? record.activeOrganizationId : null,
      savedAt: record.savedAt,
    };
  }

  clear(): void {
    try {
      this.storage()?.removeItem(localKeys.offlineSession);
    } catch {
      // Nothing to remove.
    }
  }

  async hasOfflineGrace(): Promise<boolean> {
    if (this.read() === null) {
      return false;
    }
    return (await this.token.getToken()) !== null;
  }

  // The server answering while the session is gone means signed out, not offline.
  async serverGoneButGrace(): Promise<boolean> {
    if (await this.health()) {
      this.clear();
      return false;
    }
    return this.hasOfflineGrace();
  }
}

export const offlineSession = new OfflineSession();

// The sign-in bearer token: one copy in this page's memory, the stored copy in the secure storage
// under "torvik-session". Used by the contract client, the sign-in client and the app lock. The token
// never goes into a log line, a URL or an error text.
import { SecureTokenStorage, SESSION_TOKEN_KEY } from "../bridge/secureStorage";

export interface TokenStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export class SessionToken {
  private memory: string | null = null;
  private storage: TokenStorage | undefined;

  // The storage is made on first use: the desktop-host check reads the page's globals.
  constructor(private readonly makeStorage: () => TokenStorage = () => new SecureTokenStorage()) {}

  private store(): TokenStorage {
    this.storage ??= this.makeStorage();
    return this.storage;
  }

  async getToken(): Promise<string | null> {
    if (this.memory !== null) {
      return this.memory;
    }
    let stored: string | null = null;
    try {
      stored = await this.store().get(SESSION_TOKEN_KEY);
    } catch {
      stored = null;
    }
    if (stored) {
      this.memory = stored;
      return stored;
    }
    return null;
  }

  async setToken(token: string): Promise<void> {
    this.memory = token;
    try {
      await this.store().set(SESSION_TOKEN_KEY, token);
    } catch {
      // The memory copy serves this page; the next start asks for a sign-in.
    }
  }

  async clearToken(): Promise<void> {
    this.memory = null;
    try {
      await this.store().remove(SESSION_TOKEN_KEY);
    } catch {
      // Nothing stored that could be removed.
    }
  }

  setMemoryToken(token: string | null | undefined): void {
    this.memory = token ?? null;
  }
}

export const sessionToken = new SessionToken();

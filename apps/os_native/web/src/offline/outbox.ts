// OfflineOutbox: changes made while the back end was out of reach, kept in the browser database until
// their handler has replayed them. An entry is removed only after its handler answered, so a page that
// dies between sending and removing replays the entry on the next pass; handlers therefore send an
// idempotency key of the payload's own (an offline sale's requestId), and the server answers a repeat
// as a duplicate. Nothing queued is dropped: a failing entry is tried again on every pass.
import { logger } from "../bridge/logger";
import { localDatabase } from "../core/storageKeys";
import { hasLocalDatabase, inStore } from "./database";
import { getActiveOrganizationId, getLocalSessionScope } from "./scope";

export interface OutboxEntry {
  id: number;
  kind: string;
  payload: unknown;
  createdAt: string;
  attempts: number;
  lastError: string | null;
  // Null matches every organisation.
  organizationId: string | null;
  userId: string | null;
}

export type OutboxRun = (payload: unknown, entry: OutboxEntry) => Promise<string>;
export type OutboxConflict = (payload: unknown, entry: OutboxEntry) => unknown;

interface Handler {
  run: OutboxRun;
  onConflict?: OutboxConflict | undefined;
}

export interface OutboxOptions {
  now?: () => Date;
  hasDatabase?: () => boolean;
}

const SCOPE = "outbox";
const STORE = localDatabase.stores.outbox;

export function errorMessage(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return typeof error === "string" ? error : String(error);
}

function belongsTo(entry: OutboxEntry, organizationId: string | null): boolean {
  return entry.organizationId === null || entry.organizationId === undefined || entry.organizationId === organizationId;
}

export class OfflineOutbox {
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Set<() => void>();
  private draining = false;
  private readonly now: () => Date;
  private readonly hasDatabase: () => boolean;

  constructor(options: OutboxOptions = {}) {
    this.now = options.now ?? (() => new Date());
    this.hasDatabase = options.hasDatabase ?? hasLocalDatabase;
  }

  register(kind: string, run: OutboxRun, options: { onConflict?: OutboxConflict } = {}): void {
    this.handlers.set(kind, { run, onConflict: options.onConflict });
  }

  // Told after every change of the stored entries (the sync indicator's count).
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async enqueue(kind: string, payload: unknown): Promise<number> {
    const { organizationId, userId } = getLocalSessionScope();
    if (!organizationId) {
      throw new Error(`Cannot queue "${kind}" — no active organization (signed out?)`);
    }
    const record: Omit<OutboxEntry, "id"> = {
      kind,
      payload,
      createdAt: this.now().toISOString(),
      attempts: 0,
      lastError: null,
      organizationId,
      userId,
    };
    const id = await inStore(STORE, "readwrite", (store) => store.add(record));
    this.changed();
    return Number(id);
  }

  async list(kind?: string, options: { allOrganizations?: boolean } = {}): Promise<OutboxEntry[]> {
    const all = (await inStore(STORE, "readonly", (store) => store.getAll())) as OutboxEntry[];
    const active = getActiveOrganizationId();
    return all
      .filter((e) => (kind === undefined || e.kind === kind) && (options.allOrganizations === true || belongsTo(e, active)))
      .sort((a, b) => a.id - b.id);
  }

  async countForOrg(organizationId: string): Promise<number> {
    return (await this.listForOrg(organizationId)).length;
  }

  // The organisation's entries, entries without an organisation included.
  async listForOrg(organizationId: string): Promise<OutboxEntry[]> {
    const all = await this.list(undefined, { allOrganizations: true });
    return all.filter((e) => belongsTo(e, organizationId));
  }

  async replacePayload(id: number, payload: unknown): Promise<void> {
    const entry = (await inStore(STORE, "readonly", (store) => store.get(id))) as OutboxEntry | undefined;
    if (!entry) {
      return;
    }
    await this.put({ ...entry, payload });
  }

  async remove(id: number): Promise<void> {
    await inStore(STORE, "readwrite", (store) => store.delete(id));
    this.changed();
  }

  // Replays the active organisation's entries in id order, once each. Single-flight: a drain that
  // starts while another runs returns at once.
  async drain(): Promise<void> {
    if (this.draining || !this.hasDatabase()) {
      return;
    }
    this.draining = true;
    try {
      await this.drainOnce();
    } finally {
      this.draining = false;
    }
  }

  private async drainOnce(): Promise<void> {
    const organizationId = getActiveOrganizationId();
    const all = await this.list(undefined, { allOrganizations: true });
    if (!organizationId) {
      if (all.length > 0) {
        logger.info(SCOPE, `drain skipped — ${all.length} queued, no active organization`);
      }
      return;
    }
    const mine = all.filter((e) => belongsTo(e, organizationId));
    const others = all.length - mine.length;
    if (others > 0) {
      logger.info(SCOPE, `${others} queued entr${others === 1 ? "y" : "ies"} belong to other organizations — left queued`);
    }
    if (mine.length > 0) {
      logger.info(SCOPE, `draining ${mine.length} queued entries`);
    }
    for (const entry of mine) {
      const handler = this.handlers.get(entry.kind);
      if (!handler) {
        continue;
      }
      if (getActiveOrganizationId() !== organizationId) {
        logger.info(SCOPE, "organization changed mid-drain — stopping");
        return;
      }
      try {
        const result = await handler.run(entry.payload, entry);
        if (result === "conflict") {
          await handler.onConflict?.(entry.payload, entry);
        }
        await this.remove(entry.id);
        logger.info(SCOPE, `entry #${entry.id} (${entry.kind}) → ${result}`);
      } catch (error) {
        const attempts = entry.attempts + 1;
        await this.put({ ...entry, attempts, lastError: errorMessage(error) });
        logger.warn(SCOPE, `entry #${entry.id} (${entry.kind}) failed (attempt ${attempts}) — kept queued`);
      }
    }
  }

  private async put(entry: OutboxEntry): Promise<void> {
    await inStore(STORE, "readwrite", (store) => store.put(entry));
    this.changed();
  }

  private changed(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // As for the scope's listeners.
      }
    }
  }
}

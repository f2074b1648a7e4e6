// Local copies of the server's row sets ("shapes"), one live collection per organisation, shape and
// parameters, and their snapshots in the browser database, which serve when the live copy is cold
// (after a restart without the server). Every read and fetch is bound to the active organisation.
import { logger } from "../bridge/logger";
import { isNetworkFailure, type ConnectivityMonitor } from "../core/connectivity";
import { localDatabase } from "../core/storageKeys";
import { errorMessage } from "./outbox";
import { httpRowSets, rowSetUrl, type Row, type RowSetTransport } from "./rowSets";
import { getActiveOrganizationId } from "./scope";
import { inStore } from "./database";

export type { Row } from "./rowSets";
export type ShapeParams = Readonly<Record<string, string>>;
export type HeaderValue = string | (() => string | Promise<string>);

export interface LocalSyncConfig {
  apiBaseUrl: string;
  headers?: Readonly<Record<string, HeaderValue>>;
}

export interface ShapeSnapshot {
  key: string;
  rows: Row[];
  savedAt: string;
}

export interface LocalSyncOptions {
  monitor: ConnectivityMonitor;
  registerTask: (name: string, run: () => Promise<unknown>) => void;
  transport?: RowSetTransport;
  now?: () => Date;
  origin?: () => string;
}

export const SNAPSHOT_TASK = "local.shape-snapshots";
const STORE = localDatabase.stores.shapeCache;
const KEY_PREFIX = "org:";

export function shapeKey(organizationId: string, shape: string, params: ShapeParams = {}): string {
  return `${KEY_PREFIX}${organizationId}/${shape}?${new URLSearchParams(params as Record<string, string>).toString()}`;
}

function pageOrigin(): string {
  return (globalThis as { location?: { origin?: string } }).location?.origin ?? "http://localhost";
}

export class LiveCollection {
  private rowMap = new Map<string, Row>();
  private loads = 0;
  private loading: Promise<void> | undefined;

  constructor(
    readonly key: string,
    readonly shape: string,
    readonly params: ShapeParams,
    readonly organizationId: string,
    readonly persist: boolean,
    private readonly fetchRows: (collection: LiveCollection) => Promise<Row[]>,
    private readonly firstLoaded: (collection: LiveCollection) => Promise<void>,
  ) {}

  rows(): Row[] {
    return [...this.rowMap.values()];
  }

  get size(): number {
    return this.rowMap.size;
  }

  get loaded(): boolean {
    return this.loads > 0;
  }

  // Fetches the whole row set again; one load at a time per collection.
  load(): Promise<void> {
    this.loading ??= this.fetchAndKeep().finally(() => {
      this.loading = undefined;
    });
    return this.loading;
  }

  private async fetchAndKeep(): Promise<void> {
    const rows = await this.fetchRows(this);
    // Rows are keyed by the text of their id: 7 and "7" are one row.
    this.rowMap = new Map(rows.map((r) => [String(r.id), r]));
    this.loads += 1;
    if (this.loads === 1) {
      await this.firstLoaded(this);
    }
  }
}

export class LocalSync {
  private config: LocalSyncConfig | undefined;
  private readonly collections = new Map<string, LiveCollection>();
  private readonly persistedKeys = new Set<string>();
  private readonly monitor: ConnectivityMonitor;
  private readonly registerTask: LocalSyncOptions["registerTask"];
  private readonly transport: RowSetTransport;
  private readonly now: () => Date;
  private readonly origin: () => string;

  constructor(options: LocalSyncOptions) {
    this.monitor = options.monitor;
    this.registerTask = options.registerTask;
    this.transport = options.transport ?? httpRowSets;
    this.now = options.now ?? (() => new Date());
    this.origin = options.origin ?? pageOrigin;
  }

  // Stores the configuration, registers the snapshot task and purges legacy snapshots (the answer
  // settles when the purge is done; it never fails).
  configure(config: LocalSyncConfig): Promise<void> {
    this.config = config;
    this.registerTask(SNAPSHOT_TASK, () => this.saveLiveSnapshots());
    return this.purgeLegacy();
  }

  collection(shape: string, params: ShapeParams = {}, persist = false): LiveCollection {
    if (!this.config) {
      throw new Error("Local sync is not configured — call configureLocalSync() at app startup.");
    }
    const organizationId = getActiveOrganizationId();
    if (!organizationId) {
      throw new Error(`Local collection "${shape}" needs an active organization — call setLocalSessionScope() first.`);
    }
    const key = shapeKey(organizationId, shape, params);
    if (persist) {
      this.persistedKeys.add(key);
    }
    const existing = this.collections.get(key);
    if (existing) {
      return existing;
    }
    const created = new LiveCollection(key, shape, { ...params }, organizationId, persist, (c) => this.fetchFor(c), (c) => this.afterFirstLoad(c));
    this.collections.set(key, created);
    if (persist) {
      created.load().catch(() => undefined);
    }
    return created;
  }

  // The collection, loaded now (the synchronisation tasks' loads): its rows.
  async load(shape: string, params: ShapeParams = {}, persist = true): Promise<Row[]> {
    const collection = this.collection(shape, params, persist);
    await collection.load();
    return collection.rows();
  }

  // Starts the collection when it does not run yet; never fails.
  warm(shape: string, params: ShapeParams = {}, persist = false): void {
    try {
      const collection = this.collection(shape, params, persist);
      if (!collection.loaded) {
        collection.load().catch(() => undefined);
      }
    } catch (error) {
      logger.warn("warm", `"${shape}" not started: ${errorMessage(error)}`);
    }
  }

  // Rows of the active organisation: the live copy, else the snapshot, else none.
  async readRows(shape: string, params: ShapeParams = {}): Promise<Row[]> {
    const organizationId = getActiveOrganizationId();
    if (!organizationId) {
      logger.warn("read", `"${shape}" read with no active organization — returning empty`);
      return [];
    }
    const key = shapeKey(organizationId, shape, params);
    const live = this.collections.get(key);
    if (live && live.size > 0) {
      return this.ownRows(key, live.rows(), organizationId);
    }
    let snapshot: ShapeSnapshot | undefined;
    try {
      snapshot = await this.readSnapshot(key);
    } catch {
      logger.warn("read", `"${key}" snapshot read failed — returning empty`);
      return [];
    }
    if (!snapshot) {
      logger.warn("read", `"${key}" live collection cold and NO snapshot stored — returning empty (never synced while online?)`);
      return [];
    }
    logger.info("read", `"${key}" live collection cold — serving snapshot (${snapshot.rows.length} rows, saved ${snapshot.savedAt})`);
    return this.ownRows(key, snapshot.rows, organizationId);
  }

  dropCollection(key: string): void {
    this.collections.delete(key);
    this.persistedKeys.delete(key);
  }

  dropOrganization(organizationId: string): void {
    const prefix = `${KEY_PREFIX}${organizationId}/`;
    for (const key of [...this.collections.keys(), ...this.persistedKeys]) {
      if (key.startsWith(prefix)) {
        this.dropCollection(key);
      }
    }
  }

  dropAll(): void {
    this.collections.clear();
    this.persistedKeys.clear();
  }

  async saveSnapshot(key: string, rows: Row[]): Promise<void> {
    if (rows.length === 0) {
      logger.info("snapshot", `"${key}" skipped (0 live rows — keeping stored copy)`);
      return;
    }
    try {
      const record: ShapeSnapshot = { key, rows, savedAt: this.now().toISOString() };
      await inStore(STORE, "readwrite", (store) => store.put(record));
      logger.info("snapshot", `"${key}" saved (${rows.length} rows)`);
    } catch (error) {
      logger.warn("snapshot", `"${key}" save failed`, error);
    }
  }

  async readSnapshot(key: string): Promise<ShapeSnapshot | undefined> {
    return (await inStore(STORE, "readonly", (store) => store.get(key))) as ShapeSnapshot | undefined;
  }

  async listSnapshotKeys(): Promise<string[]> {
    return (await inStore(STORE, "readonly", (store) => store.getAllKeys())).map(String);
  }

  async deleteSnapshots(keys: readonly string[]): Promise<number> {
    let deleted = 0;
    for (const key of keys) {
      try {
        await inStore(STORE, "readwrite", (store) => store.delete(key));
        deleted += 1;
      } catch {
        logger.warn("snapshot", `"${key}" delete failed`);
      }
    }
    return deleted;
  }

  // All snapshots, or those of one organisation.
  async clearSnapshots(organizationId?: string): Promise<void> {
    const keys = await this.listSnapshotKeys();
    const chosen = organizationId === undefined ? keys : keys.filter((k) => k.startsWith(`${KEY_PREFIX}${organizationId}/`));
    const count = await this.deleteSnapshots(chosen);
    logger.info("snapshot", `cleared ${count} snapshot(s)${organizationId === undefined ? "" : ` for org ${organizationId}`}`);
  }

  // The task: the current rows of every persisted collection of the active organisation.
  async saveLiveSnapshots(): Promise<void> {
    const organizationId = getActiveOrganizationId();
    if (!organizationId) {
      return;
    }
    for (const key of this.persistedKeys) {
      const live = this.collections.get(key);
      if (live && live.organizationId === organizationId) {
        await this.saveSnapshot(key, live.rows());
      }
    }
  }

  private async purgeLegacy(): Promise<void> {
    try {
      const legacy = (await this.listSnapshotKeys()).filter((k) => !k.startsWith(KEY_PREFIX));
      if (legacy.length > 0) {
        await this.deleteSnapshots(legacy);
        logger.info("snapshot", `purged ${legacy.length} legacy (unscoped) snapshot(s): ${legacy.join(", ")}`);
      }
    } catch {
      logger.warn("snapshot", "legacy purge failed");
    }
  }

  private ownRows(key: string, rows: Row[], organizationId: string): Row[] {
    const kept = rows.filter((r) => {
      const owner = r.organization_id;
      return owner === undefined || owner === null || owner === "" || String(owner) === organizationId;
    });
    const dropped = rows.length - kept.length;
    if (dropped > 0) {
      logger.warn("read", `"${key}" dropped ${dropped} row(s) belonging to another organization`);
    }
    return kept;
  }

  private guard(collection: LiveCollection): void {
    if (this.monitor.isOffline()) {
      throw new Error(`Shape fetch skipped — server unreachable ("${collection.key}")`);
    }
    if (getActiveOrganizationId() !== collection.organizationId) {
      throw new Error(`Shape fetch skipped — organization changed ("${collection.key}")`);
    }
  }

  private async fetchFor(collection: LiveCollection): Promise<Row[]> {
    const config = this.config;
    if (!config) {
      throw new Error("Local sync is not configured — call configureLocalSync() at app startup.");
    }
    this.guard(collection);
    let rows: Row[];
    try {
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(config.headers ?? {})) {
        headers[name] = typeof value === "function" ? await value() : value;
      }
      rows = await this.transport.fetchRows(rowSetUrl(config.apiBaseUrl, collection.shape, collection.params, this.origin()), headers);
    } catch (error) {
      if (isNetworkFailure(error)) {
        this.monitor.markUnreachable();
      } else {
        console.error(`Local collection "${collection.key}" sync error:`, error);
        if (this.collections.get(collection.key) === collection) {
          this.dropCollection(collection.key);
        }
      }
      throw error;
    }
    this.monitor.markReachable();
    // The answer of an organisation that is no longer active is not kept.
    this.guard(collection);
    return rows;
  }

  private async afterFirstLoad(collection: LiveCollection): Promise<void> {
    if (this.persistedKeys.has(collection.key) && getActiveOrganizationId() === collection.organizationId) {
      await this.saveSnapshot(collection.key, collection.rows());
    }
  }
}

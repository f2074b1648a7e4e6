// The double's state: its clock, one in-memory store per organisation, and the generic pieces that
// handlers build on (records by collection, a job queue on the clock, write-only secret fields).

export class DoubleClock {
  private offsetMs = 0;
  private fixedMs: number | null = null;

  now(): Date {
    return new Date(this.nowMs());
  }

  nowMs(): number {
    return (this.fixedMs ?? Date.now()) + this.offsetMs;
  }

  // A fixed moment that only advance() moves.
  set(at: Date | string | number): void {
    const ms = at instanceof Date ? at.getTime() : typeof at === "number" ? at : Date.parse(at);
    if (!Number.isFinite(ms)) {
      throw new Error(`not a moment: ${String(at)}`);
    }
    this.fixedMs = ms;
    this.offsetMs = 0;
  }

  advance(ms: number): void {
    this.offsetMs += ms;
  }

  reset(): void {
    this.fixedMs = null;
    this.offsetMs = 0;
  }
}

export type Row = Record<string, unknown> & { id: string };

// The records of one organisation, by collection name.
export class Store {
  private readonly collections = new Map<string, Map<string, Row>>();
  private nextId = 1;

  collection<T extends Row = Row>(name: string): Map<string, T> {
    let found = this.collections.get(name);
    if (!found) {
      found = new Map();
      this.collections.set(name, found);
    }
    return found as Map<string, T>;
  }

  newId(prefix: string): string {
    return `${prefix}-${this.nextId++}`;
  }
}

// List, get, create, update and remove over one collection, in insertion order.
export function crud<T extends Row>(collection: string, idPrefix = collection) {
  return {
    list: (store: Store): T[] => [...store.collection<T>(collection).values()],
    get: (store: Store, id: string): T | undefined => store.collection<T>(collection).get(id),
    create: (store: Store, fields: Omit<T, "id"> & { id?: string }): T => {
      const row = { ...fields, id: fields.id ?? store.newId(idPrefix) } as T;
      store.collection<T>(collection).set(row.id, row);
      return row;
    },
    update: (store: Store, id: string, patch: Partial<Omit<T, "id">>): T | undefined => {
      const rows = store.collection<T>(collection);
      const row = rows.get(id);
      if (!row) {
        return undefined;
      }
      const next = { ...row, ...patch, id } as T;
      rows.set(id, next);
      return next;
    },
    remove: (store: Store, id: string): boolean => store.collection<T>(collection).delete(id),
  };
}

export type JobState = "created" | "retry" | "active" | "completed" | "failed" | "cancelled";

export interface JobOrder {
  queue: string;
  organisationId: string;
  // How long the job runs on the double's clock before it ends.
  durationMs?: number;
  // The job's end: its output record and result, or a failure.
  output?: Record<string, unknown>;
  result?: unknown;
  fails?: boolean;
}

export interface JobStatusView {
  id: string;
  queue: string;
  state: JobState;
  output?: Record<string, unknown>;
  result?: unknown;
  startedOn?: string;
  completedOn?: string;
}

// Queued work that runs on the double's clock: active from its start, completed (or failed) once
// its duration has passed; the status is computed when asked, so moving the clock moves the job.
export class JobQueue {
  private readonly jobs = new Map<string, JobOrder & { id: string; startMs: number; cancelledMs?: number }>();
  private next = 1;

  constructor(private readonly clock: DoubleClock) {}

  add(def: JobOrder): string {
    const id = `job-${this.next++}`;
    this.jobs.set(id, { ...def, id, startMs: this.clock.nowMs() });
    return id;
  }

  cancel(id: string): boolean {
    const job = this.jobs.get(id);
    if (!job || job.cancelledMs !== undefined) {
      return false;
    }
    job.cancelledMs = this.clock.nowMs();
    return true;
  }

  // Null for an unknown job or one of another organisation.
  status(id: string, organisationId: string): JobStatusView | null {
    const job = this.jobs.get(id);
    if (!job || job.organisationId !== organisationId) {
      return null;
    }
    const startedOn = new Date(job.startMs).toISOString();
    const endMs = job.startMs + (job.durationMs ?? 0);
    const now = this.clock.nowMs();
    if (job.cancelledMs !== undefined && job.cancelledMs < endMs) {
      return { id, queue: job.queue, state: "cancelled", startedOn, completedOn: new Date(job.cancelledMs).toISOString() };
    }
    if (now < endMs) {
      return { id, queue: job.queue, state: "active", startedOn };
    }
    const view: JobStatusView = { id, queue: job.queue, state: job.fails ? "failed" : "completed", startedOn, completedOn: new Date(endMs).toISOString() };
    if (job.output !== undefined) {
      view.output = job.output;
    }
    if (job.result !== undefined) {
      view.result = job.result;
    }
    return view;
  }
}

function capitalised(name: string): string {
  return name.charAt(0).toUpperCase() + name.slice(1);
}

// A write-only secret: answers carry has<Name> and <name>Masked, never the secret. An update that
// omits it or sends the masked text back keeps it; null clears it; any other text replaces it.
export function secretField(name: string) {
  const mask = (secret: string): string => `••••${secret.slice(-4)}`;
  return {
    view(stored: string | null | undefined): Record<string, boolean | string | null> {
      const has = typeof stored === "string" && stored !== "";
      return { [`has${capitalised(name)}`]: has, [`${name}Masked`]: has ? mask(stored) : null };
    },
    apply(stored: string | null | undefined, incoming: unknown): string | null {
      const kept = stored ?? null;
      if (incoming === undefined) {
        return kept;
      }
      if (incoming === null) {
        return null;
      }
      if (typeof incoming !== "string") {
        return kept;
      }
      if (kept !== null && incoming === mask(kept)) {
        return kept;
      }
      return incoming;
    },
  };
}

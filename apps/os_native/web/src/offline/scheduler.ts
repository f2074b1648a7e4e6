// SyncScheduler: one pass refreshes the local copies (its tasks, in registration order) and then drains
// the outbox. A pass runs 5 s after start, every five minutes, on "online" and on request; a pass that
// is asked for while one runs is dropped, not queued.
import { logger } from "../bridge/logger";
import { errorMessage } from "./outbox";

export interface SchedulerState {
  running: boolean;
  lastAttemptAt: string | null;
  lastSuccessAt: string | null;
  taskErrors: Record<string, string>;
}

export type SyncTask = () => Promise<unknown>;
export type SyncGate = () => Promise<boolean>;

interface OnlineEvents {
  addEventListener(type: "online", listener: () => void): void;
}

export interface SchedulerOptions {
  drain: () => Promise<void>;
  now?: () => Date;
  events?: OnlineEvents | undefined;
}

export const FIRST_PASS_DELAY_MS = 5_000;
export const PASS_INTERVAL_MS = 300_000;

const SCOPE = "sync";

export class SyncScheduler {
  private readonly tasks: { name: string; run: SyncTask }[] = [];
  private readonly listeners = new Set<(state: SchedulerState) => void>();
  private gate: SyncGate | undefined;
  private current: SchedulerState = { running: false, lastAttemptAt: null, lastSuccessAt: null, taskErrors: {} };
  private passing: Promise<void> | undefined;
  private started = false;
  private readonly drain: () => Promise<void>;
  private readonly now: () => Date;
  private readonly events: OnlineEvents | undefined;

  constructor(options: SchedulerOptions) {
    this.drain = options.drain;
    this.now = options.now ?? (() => new Date());
    this.events = "events" in options ? options.events : typeof window === "undefined" ? undefined : window;
  }

  // A second registration under the same name replaces the function and keeps the place.
  registerTask(name: string, run: SyncTask): void {
    const found = this.tasks.find((t) => t.name === name);
    if (found) {
      found.run = run;
    } else {
      this.tasks.push({ name, run });
    }
  }

  taskNames(): string[] {
    return this.tasks.map((t) => t.name);
  }

  setGate(gate: SyncGate | undefined): void {
    this.gate = gate;
  }

  state(): SchedulerState {
    return { ...this.current, taskErrors: { ...this.current.taskErrors } };
  }

  subscribe(listener: (state: SchedulerState) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // Single-flight: a call while a pass runs starts nothing and settles with the running pass.
  runPass(): Promise<void> {
    this.passing ??= this.pass().finally(() => {
      this.passing = undefined;
    });
    return this.passing;
  }

  // Once per page; later calls do nothing.
  start(options: { intervalMs?: number } = {}): void {
    if (this.started) {
      return;
    }
    this.started = true;
    const interval = options.intervalMs ?? PASS_INTERVAL_MS;
    setTimeout(() => {
      void this.runPass();
      setInterval(() => void this.runPass(), interval);
    }, FIRST_PASS_DELAY_MS);
    this.events?.addEventListener("online", () => void this.runPass());
  }

  private async pass(): Promise<void> {
    this.current = { ...this.current, lastAttemptAt: this.now().toISOString() };
    if (this.gate) {
      let open: boolean;
      try {
        open = await this.gate();
      } catch {
        logger.info(SCOPE, "pass skipped — gate check threw");
        this.notify();
        return;
      }
      if (!open) {
        logger.info(SCOPE, "pass skipped — gate closed (signed out or server unreachable)");
        this.notify();
        return;
      }
    }
    this.current = { ...this.current, running: true };
    this.notify();
    const errors: Record<string, string> = {};
    try {
      for (const task of [...this.tasks]) {
        try {
          await task.run();
        } catch (error) {
          errors[task.name] = errorMessage(error);
          console.warn(`Sync task "${task.name}" skipped:`, error);
        }
      }
      try {
        await this.drain();
      } catch (error) {
        errors.outbox = errorMessage(error);
        console.warn("Outbox drain failed:", error);
      }
    } finally {
      const failed = Object.keys(errors);
      this.current = {
        ...this.current,
        running: false,
        taskErrors: errors,
        lastSuccessAt: failed.length === 0 ? this.now().toISOString() : this.current.lastSuccessAt,
      };
      if (failed.length === 0) {
        logger.info(SCOPE, `pass complete — all ${this.tasks.length} tasks ok`);
      } else {
        logger.warn(SCOPE, `pass complete with errors in: ${failed.join(", ")}`);
      }
      this.notify();
    }
  }

  private notify(): void {
    const snapshot = this.state();
    for (const listener of [...this.listeners]) {
      try {
        listener(snapshot);
      } catch {
        // A listener's failure does not stop the pass.
      }
    }
  }
}

// Waiting for the back end's queued work: a job read every 2 s for up to 120 s, and the notice that
// shows its progress.
import type { Infer } from "../contract/schema";
import type { JobStatus } from "../contract/pos.fiscal";

export type Job = NonNullable<Infer<typeof JobStatus>>;
export type ReadJob = (jobId: string) => Promise<Job | null>;

export const JOB_POLL_INTERVAL_MS = 2_000;
export const JOB_TIMEOUT_MS = 120_000;

export type JobWaitReason = "timeout" | "notFound" | "failed";

// Why waiting ended without a successful job; carries the last job read, when there was one.
export class JobWaitError extends Error {
  override readonly name = "JobWaitError";
  constructor(
    message: string,
    readonly reason: JobWaitReason,
    readonly job?: Job,
  ) {
    super(message);
  }
}

const TERMINAL = new Set(["completed", "failed", "cancelled"]);

export function jobFailed(job: Job): boolean {
  return job.state === "failed" || job.state === "cancelled" || (job.state === "completed" && job.output?.success === false);
}

function abortError(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  if (reason instanceof Error) {
    return reason;
  }
  const error = new Error("The wait was aborted");
  error.name = "AbortError";
  return error;
}

function pause(ms: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal as AbortSignal));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export interface WaitOptions {
  intervalMs?: number;
  timeoutMs?: number;
  signal?: AbortSignal;
  now?: () => number;
}

export async function waitForJob(read: ReadJob, jobId: string, options: WaitOptions = {}): Promise<Job> {
  const interval = options.intervalMs ?? JOB_POLL_INTERVAL_MS;
  const timeout = options.timeoutMs ?? JOB_TIMEOUT_MS;
  const now = options.now ?? (() => Date.now());
  const { signal } = options;
  const started = now();
  let job: Job | null = null;
  for (;;) {
    job = await read(jobId);
    if (signal?.aborted) {
      throw abortError(signal);
    }
    if (now() - started > timeout) {
      throw new JobWaitError("Job timeout", "timeout", job ?? undefined);
    }
    if (job === null) {
      throw new JobWaitError("Job not found", "notFound");
    }
    if (TERMINAL.has(job.state)) {
      break;
    }
    await pause(interval, signal);
  }
  if (jobFailed(job)) {
    const message = job.output?.message || (typeof job.result === "string" && job.result !== "" ? job.result : "Background job failed");
    throw new JobWaitError(message, "failed", job);
  }
  return job;
}

// The notices a fiscal action shows; the page's are toasts.
export interface Notices {
  loading(text: string): string | number;
  success(text: string, id?: string | number): void;
  error(text: string, id?: string | number, detail?: string): void;
  warning(text: string): void;
  dismiss(id: string | number): void;
}

// The catalog's texts of the defaults (namespace "pos", group "jobs").
export interface JobTexts {
  processing: string;
  completed: string;
  failed: string;
  timeout: string;
  notFound: string;
}

export interface JobProgress {
  jobId: string;
  read: ReadJob;
  notices: Notices;
  texts: JobTexts;
  loadingMessage?: string | undefined;
  successMessage?: string | undefined;
  errorMessage?: string | undefined;
  onSettled?: (() => void) | undefined;
  wait?: WaitOptions;
}

// The failure's own text where it is one of the wait's, in the interface language.
export function jobFailureText(error: unknown, texts: JobTexts): string {
  if (error instanceof JobWaitError) {
    if (error.reason === "timeout") {
      return texts.timeout;
    }
    if (error.reason === "notFound") {
      return texts.notFound;
    }
    return error.message === "Background job failed" ? texts.failed : error.message;
  }
  return error instanceof Error && error.message !== "" ? error.message : texts.failed;
}

export async function runJobWithProgress(p: JobProgress): Promise<Job> {
  const id = p.notices.loading(p.loadingMessage || p.texts.processing);
  try {
    const job = await waitForJob(p.read, p.jobId, p.wait);
    p.notices.success(p.successMessage || job.output?.message || p.texts.completed, id);
    return job;
  } catch (error) {
    p.notices.error(p.errorMessage || jobFailureText(error, p.texts), id);
    throw error;
  } finally {
    p.onSettled?.();
  }
}

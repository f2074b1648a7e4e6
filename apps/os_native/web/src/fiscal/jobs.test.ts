import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { JobWaitError, runJobWithProgress, waitForJob, type Job, type Notices } from "./jobs";

const active = (id = "job-1"): Job => ({ id, queue: "fiscalization", state: "active" });

// Answers the scripted jobs in turn, the last one again once the script is used up.
function scripted(...answers: (Job | null)[]) {
  const reads: number[] = [];
  const read = vi.fn(async () => {
    reads.push(Date.now());
    return answers.length > 1 ? answers.shift()! : answers[0]!;
  });
  return { read, reads };
}

describe("waitForJob", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date("2026-03-01T10:00:00Z") });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("reads every 2 s and answers the completed job", async () => {
    const done: Job = { id: "job-1", queue: "fiscalization", state: "completed", output: { success: true, message: "Fiscalized" } };
    const { read, reads } = scripted(active(), active(), done);
    const waiting = waitForJob(read, "job-1");
    await vi.advanceTimersByTimeAsync(4_000);
    await expect(waiting).resolves.toEqual(done);
    expect(reads.map((t) => t - reads[0]!)).toEqual([0, 2_000, 4_000]);
  });

  it("gives up after 120 s with a timeout carrying the last job", async () => {
    const { read } = scripted(active());
    const waiting = waitForJob(read, "job-1");
    const outcome = expect(waiting).rejects.toMatchObject({ name: "JobWaitError", message: "Job timeout", reason: "timeout", job: active() });
    await vi.advanceTimersByTimeAsync(119_999);
    expect(read).toHaveBeenCalledTimes(60);
    // The read at 120 s is not yet past the limit; the one at 122 s is.
    await vi.advanceTimersByTimeAsync(2_001);
    await outcome;
    expect(read).toHaveBeenCalledTimes(62);
  });

  it.each([
    ["a missing job", [null], "Job not found"],
    ["completed with success false", [{ id: "j", queue: "q", state: "completed", output: { success: false, message: "Device refused the invoice" } }], "Device refused the invoice"],
    ["failed with a text result", [{ id: "j", queue: "q", state: "failed", result: "Card locked" }], "Card locked"],
    ["cancelled with nothing to say", [{ id: "j", queue: "q", state: "cancelled" }], "Background job failed"],
  ] as const)("%s throws JobWaitError %j", async (_name, answers, message) => {
    const { read } = scripted(...(answers as unknown as (Job | null)[]));
    const error = await waitForJob(read, "j").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(JobWaitError);
    expect((error as JobWaitError).message).toBe(message);
    if (answers[0] !== null) {
      expect((error as JobWaitError).job).toEqual(answers[0]);
    }
  });

  it("stops waiting when aborted", async () => {
    const { read } = scripted(active());
    const abort = new AbortController();
    const waiting = waitForJob(read, "job-1", { signal: abort.signal });
    const outcome = expect(waiting).rejects.toMatchObject({ name: "AbortError" });
    await vi.advanceTimersByTimeAsync(3_000);
    abort.abort();
    await outcome;
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(read).toHaveBeenCalledTimes(2);
  });
});

describe("runJobWithProgress", () => {
  const texts = { processing: "P", completed: "C", failed: "F", timeout: "T", notFound: "N" };
  function recorder() {
    const seen: string[] = [];
    const notices: Notices = {
      loading: (text) => (seen.push(`loading ${text}`), 7),
      success: (text, id) => void seen.push(`success ${text} ${String(id)}`),
      error: (text, id) => void seen.push(`error ${text} ${String(id)}`),
      warning: (text) => void seen.push(`warning ${text}`),
      dismiss: (id) => void seen.push(`dismiss ${String(id)}`),
    };
    return { seen, notices };
  }

  it("replaces the notice with the job's own message when no success text is given, and settles", async () => {
    const { seen, notices } = recorder();
    const onSettled = vi.fn();
    const job: Job = { id: "j", queue: "q", state: "completed", output: { message: "Done on the server" } };
    await runJobWithProgress({ jobId: "j", read: async () => job, notices, texts, onSettled });
    expect(seen).toEqual(["loading P", "success Done on the server 7"]);
    expect(onSettled).toHaveBeenCalledOnce();
  });

  it("shows the failure in the interface language and passes it on", async () => {
    const { seen, notices } = recorder();
    const onSettled = vi.fn();
    await expect(runJobWithProgress({ jobId: "j", read: async () => null, notices, texts, loadingMessage: "L", onSettled })).rejects.toBeInstanceOf(JobWaitError);
    expect(seen).toEqual(["loading L", "error N 7"]);
    expect(onSettled).toHaveBeenCalledOnce();
  });
});

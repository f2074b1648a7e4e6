import { describe, expect, it } from "vitest";

import { crud, DoubleClock, JobQueue, secretField, Store } from "./state";

describe("the double's state helpers", () => {
  it("runs a job on the double's clock and hides it from other organisations", () => {
    const clock = new DoubleClock();
    clock.set("2025-01-31T10:00:00Z");
    const jobs = new JobQueue(clock);
    const id = jobs.add({ queue: "fiscalize", organisationId: "org-a", durationMs: 4_000, output: { success: true } });
    expect(jobs.status(id, "org-a")?.state).toBe("active");
    expect(jobs.status(id, "org-b")).toBeNull();
    clock.advance(4_000);
    expect(jobs.status(id, "org-a")).toEqual({
      id,
      queue: "fiscalize",
      state: "completed",
      output: { success: true },
      startedOn: "2025-01-31T10:00:00.000Z",
      completedOn: "2025-01-31T10:00:04.000Z",
    });
    const failing = jobs.add({ queue: "q", organisationId: "org-a", durationMs: 10, fails: true });
    clock.advance(10);
    expect(jobs.status(failing, "org-a")?.state).toBe("failed");
    const cancelled = jobs.add({ queue: "q", organisationId: "org-a", durationMs: 10 });
    jobs.cancel(cancelled);
    expect(jobs.status(cancelled, "org-a")?.state).toBe("cancelled");
  });

  it.each([
    ["an omitted secret keeps the stored one", "key-12345678", undefined, "key-12345678"],
    ["the masked text sent back keeps it", "key-12345678", "••••5678", "key-12345678"],
    ["null clears it", "key-12345678", null, null],
    ["a new text replaces it", "key-12345678", "other-key", "other-key"],
  ])("%s", (_name, stored, incoming, kept) => {
    expect(secretField("apiKey").apply(stored, incoming)).toBe(kept);
  });

  it("shows a secret only as its flag and mask", () => {
    expect(secretField("apiKey").view("key-12345678")).toEqual({ hasApiKey: true, apiKeyMasked: "••••5678" });
    expect(secretField("apiKey").view(null)).toEqual({ hasApiKey: false, apiKeyMasked: null });
  });

  it("keeps records by collection", () => {
    const store = new Store();
    const partners = crud<{ id: string; name: string }>("partners", "p");
    const a = partners.create(store, { name: "A" });
    partners.create(store, { name: "B" });
    expect(partners.update(store, a.id, { name: "A2" })).toEqual({ id: "p-1", name: "A2" });
    expect(partners.remove(store, "p-2")).toBe(true);
    expect(partners.list(store)).toEqual([{ id: "p-1", name: "A2" }]);
    expect(partners.get(store, "p-9")).toBeUndefined();
  });
});

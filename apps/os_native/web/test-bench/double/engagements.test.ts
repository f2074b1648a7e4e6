// The double's engagements and tasks through the real client: closing with open tasks needs force,
// the preview's blocked reasons (computed and scripted), a draft bills the period once, the task
// billing default, an invoiced task's locks, and logged time within 1 to 1,440 minutes.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the engagements in the double", () => {
  let double: BackendDouble<unknown>;
  let origin: string;

  beforeAll(async () => {
    double = programDouble("test");
    origin = await double.listen();
  });
  afterAll(() => double.close());
  beforeEach(() => {
    double.reset();
    double.clock.set("2026-03-10T12:00:00Z");
  });

  const api = () => createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => "test-work-token", getLocale: () => "en" }) as unknown as { engagements: Procs; tasks: Procs };

  it("refuses to complete with open tasks unless forced", async () => {
    const { engagements } = api();
    await expect(engagements.setStatus!({ id: "eng-close", status: "completed" })).rejects.toMatchObject({ code: "CONFLICT" });
    expect(await engagements.setStatus!({ id: "eng-close", status: "completed", force: true })).toMatchObject({ status: "completed", openTasks: 2 });
    await expect(engagements.setStatus!({ id: "eng-close", status: "paused" })).rejects.toMatchObject({ code: "CONFLICT" });
  });

  it.each([
    ["eng-idle", "nothing_to_bill"],
    ["eng-noitem", "no_invoice_item"],
    ["eng-close", null],
  ])("the preview of %s is blocked by %j", async (id, reason) => {
    expect((await api().engagements.previewPeriod!({ id })).blockedReason).toBe(reason);
  });

  it("a scripted blocked reason replaces the computed one", async () => {
    await fetch(`${origin}/__double/outcomes`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ proc: "engagements.previewPeriod", key: "eng-close", answer: { blockedReason: "invoice_item_no_vat" }, times: 1 }) });
    expect((await api().engagements.previewPeriod!({ id: "eng-close" })).blockedReason).toBe("invoice_item_no_vat");
    expect((await api().engagements.previewPeriod!({ id: "eng-close" })).blockedReason).toBeNull();
  });

  it("a draft bills the project once and keeps its amount as decimal text", async () => {
    const { engagements } = api();
    const made = await engagements.createInvoiceDraft!({ id: "eng-draft" });
    const page = await engagements.get!({ id: "eng-draft" });
    expect(page.periods).toEqual([expect.objectContaining({ invoiceId: made.invoiceId, invoiceAmount: "240000.00", status: "drafted" })]);
    await expect(engagements.createInvoiceDraft!({ id: "eng-draft" })).rejects.toMatchObject({ code: "CONFLICT" });
  });

  it("a task takes included billing on an engagement and extra without, and an invoiced one keeps its billing", async () => {
    const { tasks } = api();
    expect(await tasks.create!({ title: "Na angažmanu", engagementId: "eng-close" })).toMatchObject({ billing: "included", customerId: "partner-1" });
    expect(await tasks.create!({ title: "Direktno", customerId: "partner-2" })).toMatchObject({ billing: "extra", pricing: "hourly" });
    await expect(tasks.update!({ id: "task-billed", billing: "internal" })).rejects.toMatchObject({ code: "CONFLICT" });
    await expect(tasks.setStatus!({ id: "task-billed", status: "todo" })).rejects.toMatchObject({ code: "CONFLICT" });
    await expect(tasks.delete!({ id: "task-billed" })).rejects.toMatchObject({ code: "CONFLICT" });
    expect(await tasks.update!({ id: "task-billed", title: "Preseljenje domena i DNS" })).toMatchObject({ title: "Preseljenje domena i DNS" });
  });

  it("logs 1 to 1,440 minutes and totals them by engagement", async () => {
    const { tasks } = api();
    await expect(tasks.logTime!({ taskId: "task-time", date: "2026-03-10", minutes: 1441 })).rejects.toBeTruthy();
    await expect(tasks.logTime!({ taskId: "task-time", date: "2026-03-10", minutes: 0 })).rejects.toBeTruthy();
    await tasks.logTime!({ taskId: "task-time", date: "2026-03-10", minutes: 1440 });
    await tasks.logTime!({ taskId: "task-time", date: "2026-03-09", minutes: 30, note: "Kabl" });
    const time = await tasks.listTime!({ engagementId: "eng-time" });
    expect(time).toMatchObject({ total: 2, totalMinutes: 1470 });
    const mine = await tasks.list!({ assigneeId: "me", open: true });
    expect((mine.items as { id: string; loggedMinutes: number }[]).find((t) => t.id === "task-time")?.loggedMinutes).toBe(1470);
  });
});

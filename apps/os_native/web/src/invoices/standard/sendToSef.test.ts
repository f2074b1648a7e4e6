import { describe, expect, it, vi } from "vitest";

import type { Job } from "../../fiscal/jobs";
import type { InvoiceRecord } from "../record";
import { sendInvoiceToSef, updateAndSendToSef, type SefSendDeps, type SendAnswer } from "./sendToSef";
import { submitStandard, type StandardSubmitDeps } from "./submitStandard";

const TEXTS = { processing: "Processing", completed: "Done", failed: "Background job failed", timeout: "Job timeout", notFound: "Job not found" };
const t = (key: string) => ({ "invoices.sefSending": "Sending to e-faktura…", "invoices.sefSendFailed": "Failed to send to e-faktura", "invoices.toastSefSent": "Sent", "invoices.toastSefSendFailed": "Could not send" })[key] ?? key;

function deps(answer: () => Promise<SendAnswer>, jobs: (Job | null)[] = []) {
  const notices: string[] = [];
  const reads: string[] = [];
  const d: SefSendDeps = {
    sendToSef: vi.fn(answer),
    readJob: async (jobId) => {
      reads.push(jobId);
      return jobs.shift() ?? null;
    },
    notices: {
      loading: (text) => (notices.push(`loading ${text}`), "n1"),
      success: (text, id) => void notices.push(`success ${text} ${String(id)}`),
      error: (text, id) => void notices.push(`error ${text} ${String(id)}`),
      warning: (text) => void notices.push(`warning ${text}`),
      dismiss: () => undefined,
    },
    jobTexts: TEXTS,
    t,
    wait: { intervalMs: 0 },
  };
  return { d, notices, reads };
}

const job = (state: Job["state"], output?: Job["output"]): Job => ({ id: "job-1", queue: "sef-send", state, ...(output ? { output } : {}) }) as Job;

describe("sending to SEF", () => {
  it.each<[string, () => Promise<SendAnswer>, (Job | null)[], boolean, string]>([
    ["a job polled to its end", async () => ({ accepted: true, jobId: "job-1" }), [job("active"), job("active"), job("completed", { success: true })], true, "success Sent n1"],
    ["a job that fails with SEF's message", async () => ({ accepted: true, jobId: "job-1" }), [job("failed", { success: false, message: "SEF refused" })], false, "error SEF refused n1"],
    ["a direct success", async () => ({ success: true, invoiceId: "i1" }), [], true, "success Sent n1"],
    ["a refusal with its message", async () => ({ success: false, invoiceId: "i1", error: { code: "X", message: "Not final" } }), [], false, "error Not final n1"],
    ["a refusal without one", async () => ({ success: false, invoiceId: "i1" }), [], false, "error Failed to send to e-faktura n1"],
    ["a thrown failure", () => Promise.reject(new Error("offline")), [], false, "error Could not send n1"],
  ])("%s", async (_name, answer, jobs, ok, last) => {
    const { d, notices, reads } = deps(answer, jobs);
    expect(await sendInvoiceToSef("i1", d)).toBe(ok);
    // One loading notice, replaced by exactly one outcome.
    expect(notices).toEqual(["loading Sending to e-faktura…", last]);
    if (_name === "a job polled to its end") {
      expect(reads).toEqual(["job-1", "job-1", "job-1"]);
    }
  });

  it("update-and-send changes the invoice first", async () => {
    const { d } = deps(async () => ({ success: true, invoiceId: "i1" }));
    const order: string[] = [];
    d.updateInvoice = vi.fn(async () => void order.push("update"));
    (d.sendToSef as ReturnType<typeof vi.fn>).mockImplementation(async () => (order.push("send"), { success: true, invoiceId: "i1" }));
    expect(await updateAndSendToSef("i1", { buyerTin: "101234569" }, d)).toBe(true);
    expect(d.updateInvoice).toHaveBeenCalledWith({ buyerTin: "101234569", id: "i1" });
    expect(order).toEqual(["update", "send"]);
  });
});

describe("saving a plain or e-invoicing document", () => {
  const record = (kind: InvoiceRecord["processingKind"], submitIntent: InvoiceRecord["submitIntent"]): InvoiceRecord => ({
    direction: "sales",
    issuedAt: new Date("2026-03-10T10:00:00Z"),
    amount: "120.00",
    state: "draft",
    type: "invoice",
    supplierTin: null,
    buyerTin: "101234569",
    invoiceType: 0,
    transactionTypeNumeric: 0,
    processingKind: kind,
    submitIntent,
  });

  function fake(finalize: StandardSubmitDeps["finalizeInvoice"] = async () => ({ success: true })) {
    const calls: string[] = [];
    const d: StandardSubmitDeps = {
      createInvoice: async (input) => (calls.push(`create ${input.processingKind}`), { id: "i1" }),
      updateInvoice: async (input) => (calls.push(`update ${input.id}`), { id: input.id }),
      finalizeInvoice: async (input) => (calls.push(`finalize ${input.processingKind}`), finalize(input)),
      sendToSef: async (id) => (calls.push(`sef ${id}`), true),
      fiscalize: async (id) => (calls.push(`fiscalize ${id}`), true),
    };
    return { d, calls };
  }

  it.each<[InvoiceRecord["processingKind"], InvoiceRecord["submitIntent"], string[], string]>([
    ["efaktura", "process", ["create efaktura", "finalize efaktura", "sef i1"], "sent"],
    ["basic", "process", ["create basic", "finalize basic"], "issued"],
    ["fiscalization", "process", ["create fiscalization", "finalize fiscalization", "fiscalize i1"], "fiscalized"],
    ["efaktura", "save", ["create efaktura"], "saved"],
  ])("%s with %s", async (kind, intent, calls, outcome) => {
    const f = fake();
    expect(await submitStandard(record(kind, intent), f.d)).toEqual({ ok: true, kind: outcome, invoiceId: "i1" });
    expect(f.calls).toEqual(calls);
  });

  it("an already final document goes on to SEF; another refusal stops with its message and the draft", async () => {
    const done = fake(async () => ({ success: false, error: { message: "Invoice must be draft to be finalized. Current state: final" } }));
    expect(await submitStandard(record("efaktura", "process"), done.d, "i1")).toMatchObject({ ok: true, kind: "sent" });
    expect(done.calls).toEqual(["update i1", "finalize efaktura", "sef i1"]);
    const refused = fake(async () => ({ success: false, error: { message: "No lines" } }));
    expect(await submitStandard(record("efaktura", "process"), refused.d)).toEqual({ ok: false, error: { text: "No lines" }, invoiceId: "i1" });
    expect(refused.calls).not.toContain("sef i1");
  });
});

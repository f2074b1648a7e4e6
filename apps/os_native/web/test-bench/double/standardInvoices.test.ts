// The double's plain and e-invoicing documents through the real client: the fields the standard form
// sends are kept, finalizing numbers the document, sending to SEF is a job of its own (or a refusal in
// the answer), and the SEF check answers registered, not registered and unverified by PIB.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { SEF_SEND_MS } from "./handlers/efaktura";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

describe("plain and e-invoicing documents in the double", () => {
  const bench = doubleForTests((double) => double.clock.set("2026-03-10T12:00:00Z"));
  const api = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-sef-token", getLocale: () => "en" });

  const draft = (buyerTin: string) =>
    api().pos.createInvoice({
      issuedAt: new Date("2026-03-10T12:00:00Z"),
      state: "draft",
      type: "invoice",
      amount: "1200.00",
      processingKind: "efaktura",
      buyerTin,
      currency: "RSD",
      dueDate: "2026-04-09",
      items: [{ gtin: "", itemName: "Usluga", quantity: 1, unitPrice: 1200, totalAmount: 1200, tax: "20" }],
    });

  it("numbers a finalized e-invoice and sends it to SEF as a job that runs to its end", async () => {
    const made = await draft("101234569");
    expect((await api().pos.sendToSef({ id: made.id })) as unknown).toMatchObject({ success: false, error: { message: expect.stringContaining("must be final") } });
    expect(await api().pos.finalizeInvoice({ id: made.id, processingKind: "efaktura" })).toMatchObject({ success: true });
    const sent = (await api().pos.sendToSef({ id: made.id })) as { jobId: string };
    expect(await api().jobs.getStatus({ jobId: sent.jobId })).toMatchObject({ state: "active" });
    bench.double.clock.advance(SEF_SEND_MS);
    expect(await api().jobs.getStatus({ jobId: sent.jobId })).toMatchObject({ state: "completed", output: { success: true } });
    const invoice = await api().pos.getInvoice({ id: made.id });
    expect([invoice.state, invoice.documentNumber, invoice.efakturaStatus, invoice.currency, invoice.dueDate]).toEqual(["final", "2026-0001", "sent", "RSD", "2026-04-09"]);
  });

  it("fails the send job of a buyer SEF refuses", async () => {
    const made = await draft("109999999");
    await api().pos.finalizeInvoice({ id: made.id, processingKind: "efaktura" });
    const sent = (await api().pos.sendToSef({ id: made.id })) as { jobId: string };
    bench.double.clock.advance(SEF_SEND_MS);
    expect(await api().jobs.getStatus({ jobId: sent.jobId })).toMatchObject({ state: "failed", output: { success: false } });
  });

  it.each([
    ["101234569", { status: "registered", verified: true }],
    ["205550123", { status: "not_registered", verified: true }],
    ["111111111", { verified: false, reason: "sef_unreachable" }],
  ])("answers the SEF check of PIB %s", async (tin, answer) => {
    const partner = await api().settings.createBusinessPartner({ roles: ["customer"], name: `Kupac ${tin}`, tin });
    expect(await api().settings.checkBusinessPartnerSefRegistration({ id: partner.id })).toMatchObject(answer);
  });
});

// The double's fiscalization procedures through the real client().
import { describe, expect, it } from "vitest";

import { ContractError } from "../../src/contract/errors";
import { commitCounts, UNFISCALIZED_INVOICE_ID } from "./handlers/fiscal";
import { programDouble } from "./program";
import { doubleForTests, programClient } from "./testDouble";

describe("the double's prepared fiscalization", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin);

  const refusal = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => (e instanceof ContractError ? `${e.status} ${e.message}` : String(e)));

  it("issues a request id of 32 characters with the saved endpoint, pending until one commit", async () => {
    await client().settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" });
    const prepared = await client().pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID });
    expect(prepared.requestId).toMatch(/^[0-9a-f]{32}$/);
    expect(prepared).toMatchObject({ prepared: true, invoiceId: UNFISCALIZED_INVOICE_ID, endpoint: "http://127.0.0.1:8989", invoiceRequest: { transactionType: "Sale" } });
    const commit = { id: UNFISCALIZED_INVOICE_ID, requestId: prepared.requestId, logId: prepared.logId, response: { invoiceNumber: "X-Y-1", journal: "J", verificationQRCode: "R0lG" } };
    const first = await client().pos.commitFiscalization(commit);
    expect(first).toMatchObject({ success: true, fiscalNumber: "X-Y-1", fiscalQrCode: "data:image/gif;base64,R0lG" });
    // A repeat answers the first answer and changes nothing; another request id is unknown.
    await expect(client().pos.commitFiscalization({ ...commit, response: { invoiceNumber: "X-Y-2" } })).resolves.toEqual(first);
    expect(await refusal(client().pos.commitFiscalization({ ...commit, requestId: "f".repeat(32) }))).toBe("409 No pending fiscalization for this request");
    expect(commitCounts(bench.double.storeOf("org-test"))).toEqual({ [prepared.requestId]: 2 });
    await expect(client().pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).resolves.toMatchObject({ fiscalNumber: "X-Y-1", fiscalJournal: "J" });
    expect(await refusal(client().pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID }))).toBe("409 Invoice is already fiscalized");
  });

  it("refuses a commit with both or neither of answer and error", async () => {
    const prepared = await client().pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID });
    const base = { id: UNFISCALIZED_INVOICE_ID, requestId: prepared.requestId, logId: prepared.logId };
    expect(await refusal(client().pos.commitFiscalization(base))).toBe("400 Send exactly one of response and error");
    expect(await refusal(client().pos.commitFiscalization({ ...base, response: {}, error: { message: "x" } }))).toBe("400 Send exactly one of response and error");
  });
});

describe("the double's receipts from the invoice form", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin);

  const refusal = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => (e instanceof ContractError ? `${e.status} ${e.message}` : String(e)));
  const draft = {
    issuedAt: new Date("2026-12-28T10:00:00Z"),
    state: "draft" as const,
    type: "invoice" as const,
    amount: "330.00",
    processingKind: "fiscalization" as const,
    cashierTin: "Ana Kasirka",
    buyerIdentificationKind: "10",
    buyerIdentificationValue: "101234569",
    payments: [{ paymentType: 1, amount: 300 }, { paymentType: 2, amount: 30 }],
    items: [
      { gtin: "8600000000011", itemName: "Kafa", quantity: 2, unitPrice: 150, totalAmount: 300, tax: "\u0402" },
      { gtin: "", itemName: "Kifla", quantity: 1, unitPrice: 30, totalAmount: 30, tax: "\u0415", unit: "kom" as const },
    ],
  };

  it("a repeated externalRef answers the first invoice; finalize refuses a second time with the state", async () => {
    const first = await client().pos.createInvoice({ ...draft, externalRef: "form-1" });
    const again = await client().pos.createInvoice({ ...draft, amount: "1.00", externalRef: "form-1" });
    expect([first.existing, again.existing, again.id, again.amount]).toEqual([false, true, first.id, "330.00"]);
    await expect(client().pos.finalizeInvoice({ id: first.id, processingKind: "fiscalization" })).resolves.toEqual({ success: true, invoiceId: first.id });
    expect(await refusal(client().pos.finalizeInvoice({ id: first.id }))).toBe("400 Invoice must be draft to be finalized. Current state: final");
    expect(await refusal(client().pos.updateInvoice({ ...draft, id: first.id }))).toBe("400 Invoice must be draft to be changed. Current state: final");
  });

  it("keeps the categories an invoice is filed under; an update without them keeps them, an empty list clears them", async () => {
    const terms = (await client().taxonomy.listTerms({ scope: "category", pageSize: "500" })).data;
    const child = await client().taxonomy.createTerm({ scope: "category", name: "Pecivo", parentId: terms[0]!.id });
    const created = await client().pos.createInvoice({ ...draft, categoryIds: [child.id, terms[1]!.id] });
    const categories = async () => (await client().pos.getInvoice({ id: created.id })).categories?.map((c) => c.path);
    expect(await categories()).toEqual([`${terms[0]!.name} / Pecivo`, terms[1]!.name]);
    await client().pos.updateInvoice({ ...draft, id: created.id, amount: "300.00" });
    expect(await categories()).toEqual([`${terms[0]!.name} / Pecivo`, terms[1]!.name]);
    await client().pos.updateInvoice({ ...draft, id: created.id, categoryIds: [] });
    expect(await categories()).toEqual([]);
  });

  it("prepares the device request from the invoice's own lines, payments, cashier and buyer, and finds it to refer to once signed", async () => {
    const created = await client().pos.createInvoice(draft);
    await client().pos.updateInvoice({ ...draft, id: created.id, cashierTin: "Ana Kasirka" });
    await client().pos.finalizeInvoice({ id: created.id, processingKind: "fiscalization" });
    const prepared = await client().pos.prepareFiscalization({ id: created.id });
    expect(prepared.invoiceRequest).toEqual({
      invoiceType: "Normal",
      transactionType: "Sale",
      cashier: "Ana Kasirka",
      buyerId: "10:101234569",
      payment: [{ amount: 300, paymentType: "Cash" }, { amount: 30, paymentType: "Card" }],
      items: [
        { name: "Kafa", gtin: "8600000000011", quantity: 2, unitPrice: 150, labels: ["\u0402"], totalAmount: 300 },
        { name: "Kifla", quantity: 1, unitPrice: 30, labels: ["\u0415"], totalAmount: 30 },
      ],
    });
    await client().pos.commitFiscalization({ id: created.id, requestId: prepared.requestId, logId: prepared.logId, response: { invoiceNumber: "TORVIK01-TORVIK01-9" } });
    const found = await client().pos.searchReferentFiscalInvoices({ search: "torvik01-torvik01-9" });
    expect(found.data.map((r) => [r.invoiceId, r.fiscalInvoiceNumber, r.amount])).toEqual([[created.id, "TORVIK01-TORVIK01-9", "330.00"]]);
    expect((await client().pos.searchReferentFiscalInvoices({ search: "TORVIK", excludeInvoiceId: created.id })).data).toEqual([]);
    await expect(client().pos.getInvoice({ id: created.id })).resolves.toMatchObject({ state: "final", fiscalNumber: "TORVIK01-TORVIK01-9", items: [{ itemName: "Kafa", unitPrice: "150.00" }, { itemName: "Kifla", unit: "kom" }] });
  });

  it("the demo seed's till signs on this machine's processor with products of its labels", async () => {
    const demo = programDouble("demo");
    const origin = await demo.listen();
    try {
      const c = programClient(origin);
      await expect(c.settings.getFiscalizationSettings({})).resolves.toMatchObject({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" });
      const products = (await c.pos.listProducts({ page: 1, pageSize: 50 })).data.filter((p) => p.id.startsWith("prod-demo-"));
      expect(products.map((p) => [p.sefTax, p.fiscalTax])).toEqual([["20", "A"], ["10", "B"], ["10", "B"]]);
    } finally {
      await demo.close();
    }
  });
});

// The A4 receipt's data and its stored PDF on a signed URL, through the real client.
import { describe, expect, it } from "vitest";

import { UNFISCALIZED_INVOICE_ID } from "./handlers/fiscal";
import { doubleForTests, programClient } from "./testDouble";

describe("the double's fiscal receipt documents", () => {
  const bench = doubleForTests();
  const client = () => programClient(bench.origin);

  async function fiscalized(): Promise<string> {
    await client().settings.updateFiscalizationSettings({ sdcType: "v-sdc" });
    await client().pos.fiscalizeInvoice({ id: UNFISCALIZED_INVOICE_ID });
    return (await client().pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).fiscalNumber!;
  }

  it("answers the receipt document and a stored PDF that downloads without a bearer, or the status a test sets", async () => {
    const number = await fiscalized();
    const doc = await client().pos.getFiscalReceiptDocument({ id: UNFISCALIZED_INVOICE_ID });
    expect(doc).toMatchObject({ fiscalInvoiceId: UNFISCALIZED_INVOICE_ID, invoiceType: 0, transactionType: 0, totalAmount: "300.00", meta: { fiscalNumber: number } });
    const stored = await client().documents.getFiscalReceiptPdf({ fiscalInvoiceId: doc.fiscalInvoiceId! });
    expect(stored.filename).toBe(`fiskalni-racun-${number}.pdf`);
    expect(new URL(stored.url).origin).toBe(bench.origin);
    const file = await fetch(stored.url);
    expect(file.status).toBe(200);
    const bytes = Buffer.from(await file.arrayBuffer());
    expect(bytes.subarray(0, 5).toString()).toBe("%PDF-");
    expect(bytes.length).toBe(stored.sizeBytes);
    expect(bytes.toString("latin1")).toContain(`Stored fiscal receipt ${number}`);
    expect((await fetch(`${bench.origin}${new URL(stored.url).pathname}`)).status).toBe(404);

    await fetch(`${bench.origin}/__double/stored-files`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ documentId: UNFISCALIZED_INVOICE_ID, status: 500 }) });
    expect((await fetch(stored.url)).status).toBe(500);
    expect((await fetch(stored.url)).status).toBe(200);
  });

  it("refuses the documents of an invoice that is not fiscalized", async () => {
    await expect(client().pos.getFiscalReceiptDocument({ id: UNFISCALIZED_INVOICE_ID })).rejects.toMatchObject({ status: 409 });
    await expect(client().documents.getFiscalReceiptPdf({ fiscalInvoiceId: "nope" })).rejects.toMatchObject({ status: 404 });
  });
});

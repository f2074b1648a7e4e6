// The double's fiscalization procedures through the real client.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { commitCounts, UNFISCALIZED_INVOICE_ID } from "./handlers/fiscal";
import { programContract, programDouble } from "./program";
import type { BackendDouble } from "./server";

describe("the double's prepared fiscalization", () => {
  let double: BackendDouble<unknown>;
  let client: ReturnType<typeof createClient<NonNullable<(typeof programContract)["_types"]>>>;

  beforeAll(async () => {
    double = programDouble("test");
    const origin = await double.listen();
    client = createClient(programContract, { baseUrl: `${origin}/api`, getToken: () => "test-owner-token", getLocale: () => "en" });
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  const refusal = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => (e instanceof ContractError ? `${e.status} ${e.message}` : String(e)));

  it("issues a request id of 32 characters with the saved endpoint, pending until one commit", async () => {
    await client.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" });
    const prepared = await client.pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID });
    expect(prepared.requestId).toMatch(/^[0-9a-f]{32}$/);
    expect(prepared).toMatchObject({ prepared: true, invoiceId: UNFISCALIZED_INVOICE_ID, endpoint: "http://127.0.0.1:8989", invoiceRequest: { transactionType: "Sale" } });
    const commit = { id: UNFISCALIZED_INVOICE_ID, requestId: prepared.requestId, logId: prepared.logId, response: { invoiceNumber: "X-Y-1", journal: "J", verificationQRCode: "R0lG" } };
    const first = await client.pos.commitFiscalization(commit);
    expect(first).toMatchObject({ success: true, fiscalNumber: "X-Y-1", fiscalQrCode: "data:image/gif;base64,R0lG" });
    // A repeat answers the first answer and changes nothing; another request id is unknown.
    await expect(client.pos.commitFiscalization({ ...commit, response: { invoiceNumber: "X-Y-2" } })).resolves.toEqual(first);
    expect(await refusal(client.pos.commitFiscalization({ ...commit, requestId: "f".repeat(32) }))).toBe("409 No pending fiscalization for this request");
    expect(commitCounts(double.storeOf("org-test"))).toEqual({ [prepared.requestId]: 2 });
    await expect(client.pos.getInvoice({ id: UNFISCALIZED_INVOICE_ID })).resolves.toMatchObject({ fiscalNumber: "X-Y-1", fiscalJournal: "J" });
    expect(await refusal(client.pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID }))).toBe("409 Invoice is already fiscalized");
  });

  it("refuses a commit with both or neither of answer and error", async () => {
    const prepared = await client.pos.prepareFiscalization({ id: UNFISCALIZED_INVOICE_ID });
    const base = { id: UNFISCALIZED_INVOICE_ID, requestId: prepared.requestId, logId: prepared.logId };
    expect(await refusal(client.pos.commitFiscalization(base))).toBe("400 Send exactly one of response and error");
    expect(await refusal(client.pos.commitFiscalization({ ...base, response: {}, error: { message: "x" } }))).toBe("400 Send exactly one of response and error");
  });
});

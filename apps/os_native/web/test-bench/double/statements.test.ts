// The double's statements through the real client: a repeat is a duplicate, a statement of an
// account the organisation does not have is refused, one in review is matched only once confirmed,
// and deleting a statement takes back the payments its lines recorded.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the bank statements in the double", () => {
  const bench = doubleForTests();

  const client = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-owner-token", getLocale: () => "en" }) as unknown as { settings: Procs; banking: Procs; pos: Procs };
  const send = (fileName: string) => client().banking.importBankStatement!({ fileName, contentBase64: "AAAA" });
  const openSales = async () => ((await client().pos.listInvoices!({ direction: "sales", paymentStatus: "open", pageSize: 8 })).data as { documentNumber: string }[]).map((i) => i.documentNumber);

  it("refuses a statement of an account not added, then imports it once and calls the repeat a duplicate", async () => {
    await expect(send("izvod-12.xml")).rejects.toBeInstanceOf(ContractError);
    await client().settings.createBankAccount!({ accountNumber: "160-246813-38" });
    const first = await send("izvod-12.xml");
    expect([first.duplicate, first.autoMatched]).toEqual([false, 1]);
    expect(await openSales()).not.toContain("INV-2026-0042");
    const again = await send("izvod-12.xml");
    expect(again.duplicate).toBe(true);
    expect(((await client().banking.listBankStatements!({ limit: 20, offset: 0 })) as { total: number }).total).toBe(1);
    expect(bench.double.problems).toEqual([]);
  });

  it("matches a statement in review only once confirmed, and a delete takes its payments back", async () => {
    await client().settings.createBankAccount!({ accountNumber: "160-246813-38" });
    const imported = await send("izvod-13.pdf");
    const statement = imported.statement as { id: string; status: string };
    expect([imported.autoMatched, statement.status]).toEqual([0, "needs_review"]);
    expect((await client().banking.autoMatchBankTransactions!({ statementId: statement.id })).matched).toBe(0);
    const confirmed = await client().banking.confirmBankStatement!({ id: statement.id });
    expect([confirmed.matched, (confirmed.statement as { status: string }).status]).toEqual([1, "reviewed"]);
    expect(await openSales()).not.toContain("INV-2026-0043");
    await client().banking.deleteBankStatement!({ id: statement.id });
    expect(await openSales()).toContain("INV-2026-0043");
    expect(bench.double.problems).toEqual([]);
  });
});

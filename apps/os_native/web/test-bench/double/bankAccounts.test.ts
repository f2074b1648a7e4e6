// The double's bank accounts and statement inbox through the real client: the first account is the
// default, a second copy is refused 409 with the service's text, an unknown id is 404, and the
// default account is neither deactivated nor removed.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { ContractError } from "../../src/contract/errors";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the bank accounts in the double", () => {
  const bench = doubleForTests();

  const client = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-owner-token", getLocale: () => "en" }) as unknown as { settings: Procs; banking: Procs };
  const refusal = async (promise: Promise<unknown>) => {
    try {
      await promise;
    } catch (error) {
      if (error instanceof ContractError) return `${error.status} ${error.message}`;
    }
    return "accepted";
  };

  it("makes the first account the default, lists it first and refuses a second copy in another form", async () => {
    const api = client().settings;
    const first = await api.createBankAccount!({ accountNumber: "160-246813-38" });
    expect(first).toMatchObject({ accountNumber: "160000000024681338", formatted: "160-0000000246813-38", bankName: "Banca Intesa", isDefault: true, currency: "RSD" });
    await expect(refusal(api.createBankAccount!({ accountNumber: "RS35 1600 0000 0024 6813 38" }))).resolves.toBe("409 This account is already added.");
    const second = await api.createBankAccount!({ accountNumber: "265-1-04", label: "EUR", currency: "EUR" });
    expect(second.isDefault).toBe(false);
    await api.setDefaultBankAccount!({ id: second.id });
    const listed = (await api.listBankAccounts!({})).items as { id: string; isDefault: boolean }[];
    expect(listed.map((a) => [a.id, a.isDefault])).toEqual([
      [second.id, true],
      [first.id, false],
    ]);
    expect(bench.double.problems).toEqual([]);
  });

  it("keeps the default account active and present, and answers an unknown one 404", async () => {
    const api = client().settings;
    const only = await api.createBankAccount!({ accountNumber: "160-246813-38" });
    await expect(refusal(api.updateBankAccount!({ id: only.id, isActive: false }))).resolves.toMatch(/^400 /);
    await expect(refusal(api.deleteBankAccount!({ id: only.id }))).resolves.toMatch(/^400 /);
    await expect(refusal(api.deleteBankAccount!({ id: "nope" }))).resolves.toBe("404 Bank account not found.");
    await expect(refusal(api.createBankAccount!({ accountNumber: "160-246813-39" }))).resolves.toMatch(/^400 /);
    expect(((await api.listBankAccounts!({})).items as unknown[]).length).toBe(1);
  });

  it("gives the inbox an address on request and keeps the senders", async () => {
    const api = client().banking;
    expect(await api.getBankStatementInbox!()).toMatchObject({ configured: true, address: null, allowedSenders: [] });
    const renewed = await api.renewBankStatementInboxAddress!();
    expect(renewed.address).toMatch(/@statements\.torvik\.test$/);
    const again = await api.renewBankStatementInboxAddress!();
    expect(again.address).not.toBe(renewed.address);
    const saved = await api.updateBankStatementInboxSenders!({ allowedSenders: ["ana@firma.rs", "firma.rs"] });
    expect(saved.allowedSenders).toEqual(["ana@firma.rs", "firma.rs"]);
    await expect(refusal(api.updateBankStatementInboxSenders!({ allowedSenders: Array.from({ length: 21 }, (_, i) => `s${i}@x.rs`) }))).resolves.toMatch(/^4\d\d /);
  });
});

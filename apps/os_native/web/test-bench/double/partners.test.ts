// The double's partners through the real client: roles de-duplicated, the role counts, turnover by
// PIB, the register's known partners, the SEF check by PIB, and the import of invoice counterparties.
import { describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { programContract } from "./program";
import { doubleForTests } from "./testDouble";

type Procs = Record<string, (input?: unknown) => Promise<Record<string, unknown>>>;

describe("the partners in the double", () => {
  const bench = doubleForTests((double) => double.clock.set("2026-03-10T12:00:00Z"));

  const api = () => createClient(programContract, { baseUrl: `${bench.origin}/api`, getToken: () => "test-catalog-token", getLocale: () => "en" }) as unknown as { settings: Procs; organizations: Procs };

  it("keeps each role once, counts the roles and filters by one", async () => {
    const settings = api().settings;
    const made = await settings.createBusinessPartner!({ roles: ["supplier", "supplier"], name: "Dobavljač" });
    expect(made).toMatchObject({ roles: ["supplier"], defaultCurrency: "RSD", sefAutoAccept: false });
    const suppliers = await settings.listBusinessPartners!({ role: "supplier", page: 1, pageSize: 10 });
    expect((suppliers.data as { name: string }[]).map((p) => p.name)).toEqual(["Beta Trade", "Dobavljač"]);
    expect(suppliers.roleCounts).toEqual({ all: 3, customer: 2, supplier: 2 });
  });

  it("adds up the turnover of a partner's PIB", async () => {
    const stats = await api().settings.getBusinessPartnerStats!({ id: "partner-1" });
    expect(stats.sales).toMatchObject({ count: 4, total: 75000, yearTotal: 63000 });
    expect(stats.purchase).toMatchObject({ count: 0, total: 0, firstIssuedAt: null });
    expect((stats.monthly as { month: string; sales: number }[]).filter((m) => m.sales > 0).map((m) => [m.month, m.sales])).toEqual([
      ["2025-11", 12000],
      ["2026-01", 16500],
      ["2026-02", 21000],
      ["2026-03", 25500],
    ]);
  });

  it("marks a register hit the organisation already has, and answers the SEF check by PIB", async () => {
    const settings = api().settings;
    const hits = (await settings.searchCompanyRegister!({ search: "alfa", limit: 5 })).data as { registrationNumber: string; existingPartnerId: string | null }[];
    expect(hits.map((h) => [h.registrationNumber, h.existingPartnerId])).toEqual([
      ["21234567", "partner-1"],
      ["21234568", null],
      ["21234569", null],
    ]);
    expect(await settings.checkBusinessPartnerSefRegistration!({ id: "partner-1" })).toMatchObject({ status: "registered", verified: true, source: "live" });
    const noPib = await settings.createBusinessPartner!({ roles: ["customer"], name: "Bez PIB-a" });
    expect(await settings.checkBusinessPartnerSefRegistration!({ id: noPib.id })).toMatchObject({ status: "unknown", reason: "no_pib" });
  });

  it("offers the invoice PIBs no partner carries and creates them, one without a name", async () => {
    const settings = api().settings;
    const { candidates } = await settings.listPartnerImportCandidates!({});
    expect((candidates as { tin: string; roles: string[]; name: string | null; nameSource: string | null }[]).map((c) => [c.tin, c.roles, c.name, c.nameSource])).toEqual([
      ["106000001", ["customer"], "Gama Promet d.o.o.", "registry"],
      ["107777777", ["supplier"], null, null],
    ]);
    expect(await settings.importPartnersFromInvoices!({ tins: ["106000001", "107777777"] })).toEqual({ created: 2, unnamed: 1 });
    expect((await settings.listPartnerImportCandidates!({})).candidates).toEqual([]);
  });
});

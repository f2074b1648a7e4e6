// The partner screens in the browser against the double: the role tabs with their counts (kept when
// the double is gone), the register search of the partner form asking only from 3 characters, the
// partner page's turnover, adding a register hit with its address, and the registry import batches.
import type { Locator } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const CATALOG = "test-catalog-token";
const OWNER = "test-owner-token";

interface Call {
  input: Record<string, unknown> | null;
  headers: Record<string, string>;
}

async function calls(proc: string, token: string): Promise<Call[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as Call[];
  return all.filter((c) => c.headers.authorization === `Bearer ${token}`);
}

async function settled(sheet: Locator): Promise<void> {
  await sheet.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
}

test.describe("in the catalog organisation", () => {
  test.beforeEach(({ desktop }) => {
    desktop.secrets.set("torvik-session", CATALOG);
  });

  test("the tabs show the role counts, and with the double stopped the suppliers tab keeps them and lists everyone", async ({ page, consoleGuard, saveScreenshot }) => {
    consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|sync error/);
    await page.goto("/en/pos/customers");
    const tabs = page.locator("[data-partner-tabs]");
    await expect(tabs.getByRole("radio", { name: "All 2" })).toBeVisible();
    await expect(tabs.getByRole("radio", { name: "Customers 2" })).toBeVisible();
    await expect(tabs.getByRole("radio", { name: "Suppliers 1" })).toBeVisible();
    await expect(page.getByText("2 partners · 2 customers · 1 supplier")).toBeVisible();
    await expect(page.locator("[data-row-id]")).toHaveCount(2);
    await saveScreenshot("list");
    await expect.poll(async () => (await calls("sync/partners", CATALOG)).length).toBeGreaterThan(0);

    await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
    await tabs.getByRole("radio", { name: /^Suppliers/ }).click();
    await expect(tabs.getByRole("radio", { name: "Suppliers 1" })).toHaveAttribute("aria-checked", "true");
    await expect(page.locator("[data-row-id]")).toHaveCount(2);
    await expect(page.locator("[data-row-id]").first()).toContainText("Alfa d.o.o.");
    await expect(tabs.getByRole("radio", { name: "All 2" })).toBeVisible();
    await expect(page.getByText("2 partners · 2 customers · 1 supplier")).toBeVisible();
  });

  test("the register search of the form asks nothing for 2 characters and once for 3, and a pick fills the fields", async ({ page, saveScreenshot }) => {
    await page.goto("/en/pos/customers");
    await page.locator("[data-create-button]").click();
    const sheet = page.getByRole("dialog", { name: "New partner" });
    const before = (await calls("settings.searchCompanyRegister", CATALOG)).length;
    // A pause after the second key longer than the search's quiet time.
    await sheet.getByLabel("Find in the business register").pressSequentially("Gam", { delay: 450 });
    await expect(sheet.getByRole("option", { name: /Gama Promet d\.o\.o\./ })).toBeVisible();
    const asked = (await calls("settings.searchCompanyRegister", CATALOG)).slice(before).map((c) => c.input);
    expect(asked).toEqual([{ search: "Gam", limit: 8 }]);
    await sheet.getByRole("option", { name: /Gama Promet/ }).click();
    await expect(sheet.getByLabel("Name", { exact: true })).toHaveValue("Gama Promet d.o.o.");
    await expect(sheet.getByLabel("Company ID")).toHaveValue("20999111");
    await expect(sheet.getByLabel("TIN")).toHaveValue("106000001");
    await expect(sheet.getByText("Filled in from the APR register. Add the street address before saving.")).toBeVisible();
    await sheet.getByLabel("Customer").uncheck();
    await expect(sheet.getByText("Pick at least one role.")).toBeVisible();
    await settled(sheet);
    await saveScreenshot("form-no-role");
  });

  test("the partner page shows the sales card, the 12-month chart and the partner's invoices", async ({ page, saveScreenshot }) => {
    await page.goto("/en/pos/customers/partner-1");
    await expect(page.getByRole("main").getByRole("link", { name: "Business Partners" })).toHaveAttribute("href", "/en/pos/customers");
    const sales = page.locator('[data-turnover-card="Sales"]');
    await expect(sales).toContainText("75,000.00 RSD");
    await expect(page.locator('[data-turnover-card="Purchases"]')).toHaveCount(0);
    await expect(page.locator("[data-monthly-chart] .recharts-bar-rectangle").first()).toBeVisible();
    await expect(page.locator("[data-invoice-row]")).toHaveCount(4);
    await saveScreenshot("partner-page");
  });
});

test("a partner without a PIB shows the banner and no turnover, in Serbian too", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/404|Not Found/);
  desktop.secrets.set("torvik-session", OWNER);
  const answer = await fetch(`${DOUBLE}/api/settings/business-partners`, {
    method: "POST",
    headers: { authorization: `Bearer ${OWNER}`, "content-type": "application/json" },
    body: JSON.stringify({ roles: ["supplier"], name: "Bez Pib Radnja" }),
  });
  const { id } = (await answer.json()) as { id: string };
  await page.goto(`/en/pos/customers/${id}`);
  await expect(page.getByText("This partner has no PIB. Invoices are matched to partners by PIB, so none can be shown until one is added.")).toBeVisible();
  await expect(page.locator("[data-turnover-card]")).toHaveCount(0);
  await expect(page.locator("[data-partner-invoices]")).toHaveCount(0);
  await page.goto(`/pos/customers/${id}`);
  await expect(page.getByText("Ovaj partner nema PIB. Fakture se vezuju za partnere po PIB-u, pa nijedna ne može da se prikaže dok se PIB ne doda.")).toBeVisible();
  await page.goto("/en/pos/customers/no-such-partner");
  await expect(page.getByText("Business partner not found.")).toBeVisible();
});

test.describe("on the register bench", () => {
  test.beforeEach(({ desktop }) => {
    desktop.secrets.set("torvik-session", OWNER);
  });

  test("a known partner is dimmed, and adding another needs the street address", async ({ page, saveScreenshot }) => {
    await page.goto("/en/test-bench/register.html");
    await page.getByLabel("Find in the business register").fill("Alfa");
    await expect(page.locator('[data-register-hit="21234567"]')).toBeDisabled();
    await expect(page.locator('[data-register-hit="21234567"]')).toContainText("Already a partner · MB 21234567 · TIN 101234569 · Beograd-Vračar");
    await expect(page.getByText("as of 1.3.2026.")).toBeVisible();
    await page.locator('[data-register-hit="21234569"]').click();
    const dialog = page.getByRole("dialog", { name: "Add partner from the business register" });
    await expect(dialog.getByText("No PIB was found for this company. SEF e-invoices need one; you can add it to the partner later.")).toBeVisible();
    await expect(dialog.getByLabel("Address")).toBeFocused();
    const add = dialog.getByRole("button", { name: "Add partner" });
    await expect(add).toBeDisabled();
    await dialog.getByLabel("Address").fill("   ");
    await expect(add).toBeDisabled();
    await saveScreenshot("add-needs-address");
    await dialog.getByLabel("Address").fill(" Glavna 1, 11000 Beograd ");
    await add.click();
    await expect(page.getByText("Partner added.")).toBeVisible();
    await expect(page.getByTestId("added")).toHaveText("Alfatex preduzetnik 21234569 supplier");
    const sent = (await calls("settings.createBusinessPartner", OWNER)).filter((c) => c.input?.companyId === "21234569").at(-1);
    expect(sent?.input).toEqual({ roles: ["supplier"], name: "Alfatex preduzetnik", companyId: "21234569", address: "Glavna 1, 11000 Beograd" });
  });

  test("a registry file of 1,200 companies goes out as 500, 500 and 200", async ({ page }) => {
    await page.goto("/en/test-bench/register.html");
    const base = 300_000_000 + (Date.now() % 1_000) * 2_000;
    const text = ["PIB;Naziv;E-pošta", ...Array.from({ length: 1200 }, (_, i) => `${base + i};Firma ${i};`), "1234;Kratka;"].join("\n");
    const before = (await calls("organizations.importCompanyRegistry", OWNER)).length;
    await page.locator("[data-registry-file]").setInputFiles({ name: "registar.csv", mimeType: "text/csv", buffer: Buffer.from(text) });
    const dialog = page.getByRole("dialog", { name: "Import company registry" });
    await expect(dialog).toContainText("registar.csv — 1,200 companies found, 1 error.");
    await expect(dialog).toContainText('Line 1202: "1234" is not a valid TIN (9 digits required).');
    await expect(dialog).toContainText("no email");
    await dialog.getByRole("button", { name: "Import 1,200 companies" }).click();
    await expect(page.getByText("Imported 1,200 companies.")).toBeVisible();
    await expect(page.getByTestId("imports")).toHaveText("1");
    const sizes = (await calls("organizations.importCompanyRegistry", OWNER)).slice(before).map((c) => (c.input?.items as unknown[]).length);
    expect(sizes).toEqual([500, 500, 200]);
  });
});

test("on a narrow screen partners are cards with their roles", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", CATALOG);
  await page.setViewportSize({ width: 390, height: 800 });
  await page.goto("/en/pos/customers");
  await expect(page.getByText("Beta Trade")).toBeVisible();
  await expect(page.getByText("Customer · Supplier")).toBeVisible();
  await saveScreenshot("narrow");
});

// The products screen in the browser against the double, in an organisation of its own: a scanned
// barcode opens its product or the create sheet, a CSV of 450 rows goes out in three calls, the export
// is written through the save dialog, and with the double gone the list shows the local copy.
import type { Locator, Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-catalog-token";

interface Call {
  input: { rows?: unknown[] } | null;
  headers: Record<string, string>;
}

async function calls(proc: string): Promise<Call[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as Call[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

async function open(page: Page, path = "/en/pos/products"): Promise<void> {
  await page.goto(path);
  // A scanned code may open its sheet first, which hides the page from the accessibility tree.
  await expect(page.getByRole("heading", { name: "Products", exact: true, includeHidden: true })).toBeVisible();
}

// A sheet slides in; the picture is taken once it stands still.
async function settled(sheet: Locator): Promise<void> {
  await sheet.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("a scanned barcode of a known product opens its edit sheet and leaves the address", async ({ page, saveScreenshot }) => {
  await open(page, "/en/pos/products?gtin=8600000000011");
  const sheet = page.getByRole("dialog", { name: "Edit Product" });
  await expect(sheet.getByLabel("Name")).toHaveValue("Kafa espreso");
  await expect(sheet.getByLabel("GTIN")).toHaveValue("8600000000011");
  await expect(page).toHaveURL(/\/en\/pos\/products$/);
  await settled(sheet);
  await saveScreenshot("scan-known");
});

test("an unknown barcode opens the create sheet with it filled in and says so", async ({ page, saveScreenshot }) => {
  await open(page, "/en/pos/products?gtin=86099999");
  const sheet = page.getByRole("dialog", { name: "New product" });
  await expect(sheet.getByLabel("GTIN")).toHaveValue("86099999");
  await expect(page.getByText("No product has barcode 86099999. Fill in the rest to add it.")).toBeVisible();
  await expect(sheet.getByLabel("Code")).toHaveAttribute("placeholder", /^Automatic \(\d+\)$/);
  await expect(sheet.getByLabel("Price")).toHaveAttribute("step", "0.001");
  await settled(sheet);
  await saveScreenshot("scan-unknown");
  await sheet.getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-create-button]").click();
  await expect(page.getByRole("dialog", { name: "New product" }).getByLabel("GTIN")).toHaveValue("");
});

test("a CSV of 450 rows is previewed and reaches the import in three calls of 200, 200 and 50", async ({ page, saveScreenshot }) => {
  await open(page);
  const base = 10_000 + (Date.now() % 1_000) * 500;
  const text = ["Šifra;Naziv;Jedinična cena;Poreska oznaka", ...Array.from({ length: 450 }, (_, i) => `${base + i};Uvoz ${i};1.200,00;Ђ`), "x;Loš;1", ""].join("\r\n");
  const before = (await calls("pos.importProducts")).length;
  await page.locator("[data-import-file]").setInputFiles({ name: "uvoz.csv", mimeType: "text/csv", buffer: Buffer.from(`\uFEFF${text}`) });
  const dialog = page.getByRole("dialog", { name: "Import products" });
  await expect(dialog).toContainText("uvoz.csv — 450 rows to import, 1 skipped");
  await expect(dialog).toContainText("and 445 more");
  await expect(dialog.locator("[data-import-issues]")).toContainText('Line 452: Code "x" must be a whole number.');
  await saveScreenshot("import-preview");
  await dialog.getByRole("button", { name: "Import 450 rows" }).click();
  await expect(page.getByText(/^Imported: \d+ new, \d+ updated$/)).toBeVisible();
  await expect(dialog).toHaveCount(0);
  const sent = (await calls("pos.importProducts")).slice(before).map((c) => c.input?.rows?.length);
  expect(sent).toEqual([200, 200, 50]);
});

test("the export is saved through the save dialog with a BOM, ';' and CR LF line ends", async ({ page, desktop }) => {
  await open(page);
  await expect(page.locator("[data-row-id]").first()).toBeVisible();
  desktop.dialogAnswers.push("/home/kasa/Preuzimanja/proizvodi.csv");
  await page.locator("[data-export-products]").click();
  await expect(page.getByText(/^Saved \d+ products to CSV\.$/)).toBeVisible();
  const save = desktop.dialogs.find((d) => d.command === "plugin:dialog|save");
  expect(save?.args).toMatchObject({ options: { title: "Export CSV", filters: [{ name: "CSV", extensions: ["csv"] }] } });
  expect(String((save?.args as { options?: { defaultPath?: string } }).options?.defaultPath)).toMatch(/proizvodi\.csv$/);
  const bytes = desktop.files.get("/home/kasa/Preuzimanja/proizvodi.csv")!;
  expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  const written = bytes.toString("utf8").slice(1);
  expect(written.startsWith("code;name;price;fiscalTax;gtin;unit;type\r\n")).toBe(true);
  expect(written).toContain("1;Kafa espreso;150.00;20%;8600000000011;kom;product\r\n");
  expect(written.endsWith("\r\n")).toBe(true);
  expect(written.replace(/\r\n/g, "")).not.toMatch(/\n/);
});

test("with the double stopped, the product list shows the local copy", async ({ page, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|sync error/);
  await open(page);
  await expect(page.locator("[data-row-id]").first()).toBeVisible();
  await expect.poll(async () => (await calls("sync/products")).length).toBeGreaterThan(0);
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await page.getByRole("searchbox").fill("espreso");
  await expect(page.locator("[data-row-id]")).toHaveCount(1);
  await expect(page.locator("[data-row-id]")).toContainText("Kafa espreso");
  await saveScreenshot("offline");
});

test("in Serbian the create sheet and the unknown barcode's notice read in Serbian", async ({ page }) => {
  await page.goto("/pos/products?gtin=86099998");
  await expect(page.getByText("Nijedan proizvod nema bar kod 86099998. Popunite ostalo da biste ga dodali.")).toBeVisible();
  await expect(page.getByRole("dialog", { name: "Novi proizvod" }).getByLabel("GTIN (bar kod)")).toHaveValue("86099998");
});

test("a status asking for the PIN opens the PIN dialog, a refused PIN shows the answer's text, and the device's rates are the fiscal label options", async ({ page, consoleGuard }) => {
  consoleGuard.allow(/No fiscal device is configured/);
  const rates = { taxCategories: [{ name: "VAT", categoryType: 0, taxRates: [{ label: "Ђ", rate: 20 }, { label: "Е", rate: 10 }] }] };
  // This page's status answer only: the organisation's kept status is shared with the other tests.
  await page.route(`${DOUBLE}/api/pos/sdc/status**`, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ fetchedAt: new Date().toISOString(), reachable: true, status: { isPinRequired: true, currentTaxRates: rates } }) }),
  );
  await page.goto("/en/pos/products");
  const dialog = page.locator("[data-pin-dialog]");
  await dialog.locator("#sdc-pin").fill("1234");
  await dialog.locator("button[type=submit]").click();
  await expect(dialog.getByRole("alert")).toHaveText("No fiscal device is configured for this organization");
  await expect(page.locator("[data-sonner-toast]").filter({ hasText: "No fiscal device is configured for this organization" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await page.locator("[data-create-button]").click();
  const options = page.getByRole("dialog", { name: "New product" }).getByLabel("Fiscal label").locator("option");
  await expect(options).toHaveText(["Not set", "Tax Label Ђ - VAT ( 20.00 % )", "Tax Label Е - VAT ( 10.00 % )"]);
});

test("on a narrow screen products are cards listed by name", async ({ page, saveScreenshot }) => {
  await page.setViewportSize({ width: 390, height: 800 });
  // The call log is shared with the other product tests running beside this one: look only at the
  // calls made since this page opened, and for one sorted by name among them.
  const before = (await calls("pos.listProducts")).length;
  await page.goto("/en/pos/products");
  await expect(page.getByText("Kafa espreso").first()).toBeVisible();
  await expect(page.getByText("Code 1 · 20% S20%")).toBeVisible();
  const asked = (await calls("pos.listProducts")).slice(before).map((c) => c.input as Record<string, unknown> | null).filter((i) => i?.pageSize === 10);
  expect(asked.some((i) => i?.sortBy === "name" && i?.sortOrder === "asc")).toBe(true);
  await saveScreenshot("narrow");
});

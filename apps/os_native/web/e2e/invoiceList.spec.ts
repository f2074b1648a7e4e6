// The invoice list against the double: the tabs with their counts, the PDF limit of the desktop
// program and of a browser, the bulk SEF acceptance waiting for its jobs, a draft's PDF refused, and
// the queued offline sales first while the back end is gone.
import { readFileSync } from "node:fs";

import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { putOutboxEntries } from "../test-bench/outbox";

const DOUBLE = origins.double;
const TOKEN = "test-list-token";

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

// The tests that change the list organisation's SEF states run one after another.
test.describe.configure({ mode: "serial" });

test("the tabs show their counts and switch the kind; the list at 1024 px", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?direction=sales");
  const tabs = page.locator("[data-invoice-tabs]");
  await expect(tabs.getByRole("radio", { name: /^All/ })).toContainText(/\d+/);
  const count = (name: RegExp) => tabs.getByRole("radio", { name }).locator("[data-tab-count]");
  // 151 final invoices and 3 drafts.
  await expect(count(/^Invoices/)).toHaveText("154");
  await expect(count(/^Fiscal receipts/)).toHaveText("3");
  await expect(count(/^Drafts/)).toHaveText("3");
  await expect(page.locator("[data-invoice-list] tbody tr")).toHaveCount(10);
  await expect(page.locator('[data-payment-badge="overdue"]')).toHaveCount(1);
  await expect(page.locator("[data-page-header]")).toContainText("154 documents");
  await saveScreenshot("list-wide");

  await tabs.getByRole("radio", { name: /^Drafts/ }).click();
  await expect(page).toHaveURL(/documentKind=all/);
  await expect(page.locator("[data-invoice-list] tbody tr")).toHaveCount(3);
  const last = (await calls("pos.listInvoices")).at(-1)!.input;
  expect(last.states).toEqual(["draft"]);
  expect(last.documentKind).toBe("all");

  await page.locator("[data-invoice-list] tbody tr").first().getByRole("checkbox").check();
  await expect(page.locator("[data-bulk-bar]")).toContainText("1 document selected");
});

test("a category chosen in the filter narrows the list to it, and clearing the filters lets every row back", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?direction=sales&documentKind=invoice");
  await expect(page.locator("[data-invoice-list] tbody tr")).toHaveCount(10);
  await page.locator("[data-filter-categories]").click();
  await page.getByRole("checkbox", { name: "Usluge" }).check();
  await page.keyboard.press("Escape");
  await expect(page.locator("[data-filter-categories]")).toHaveText("Usluge");
  // No document of the list organisation is in a category.
  await expect(page.locator("[data-invoice-list] tbody")).toContainText("No documents");
  await expect(page.locator("[data-invoice-list] tbody tr [data-row-pdf]")).toHaveCount(0);
  const chosen = (await calls("pos.listInvoices")).at(-1)!.input;
  expect(chosen.categoryIds).toEqual([expect.any(String)]);
  await page.locator("[data-filters-clear]").click();
  await expect(page.locator("[data-invoice-list] tbody tr")).toHaveCount(10);
  expect((await calls("pos.listInvoices")).at(-1)!.input.categoryIds).toBeUndefined();
});

test("a draft's PDF is refused with its notice", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?documentKind=all&drafts=true");
  await page.locator("[data-invoice-list] tbody tr").first().locator("[data-row-pdf]").click();
  await expect(page.getByText("Only final or cancelled documents have a PDF.")).toBeVisible();
  await expect(page.locator("[data-pdf-preview]")).toHaveCount(0);
  expect(await calls("documents.getInvoicePdf")).toHaveLength(0);
});

async function selectAllSales(page: Page): Promise<void> {
  await page.goto("/en/pos/invoices?direction=sales&documentKind=invoice");
  await page.locator("[data-select-page]").check();
  await page.locator("[data-bulk-select-all]").click();
  await expect(page.locator("[data-bulk-count]")).toHaveText("154 documents selected");
}

test("151 chosen for PDF download in the desktop program are refused with the limit 150", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await selectAllSales(page);
  const pages = (await calls("pos.listInvoices")).filter((c) => Number(c.input.pageSize) === 100);
  expect(pages.map((c) => Number(c.input.page))).toEqual([1, 2]);
  await saveScreenshot("bulk-bar");
  await page.locator("[data-bulk-pdf]").click();
  await expect(page.getByText("At most 150 PDFs can be downloaded at once; 151 are selected.")).toBeVisible();
  expect(await calls("documents.getInvoicePdf")).toHaveLength(0);
});

test.describe("in a plain browser", () => {
  test.use({ inDesktop: false });
  test("151 chosen for PDF download are fetched four at a time into one archive", async ({ page }) => {
    await page.addInitScript((token) => localStorage.setItem("torvik-session", token), TOKEN);
    await selectAllSales(page);
    const before = (await calls("documents.getInvoicePdf")).length;
    const download = page.waitForEvent("download", { timeout: 20_000 });
    await page.locator("[data-bulk-pdf]").click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^invoices-\d{8}\.zip$/);
    await expect(page.getByText("151 PDFs saved.")).toBeVisible();
    await expect(page.getByText("3 documents without a PDF were left out.")).toBeVisible();
    expect((await calls("documents.getInvoicePdf")).length - before).toBe(151);

    const csv = page.waitForEvent("download");
    await page.locator("[data-bulk-export]").click();
    const saved = await csv;
    expect(saved.suggestedFilename()).toMatch(/^invoices-\d{8}\.csv$/);
    const text = readFileSync(await saved.path(), "utf8");
    expect(text.startsWith("\uFEFFDocument number;Direction;Issue date;")).toBe(true);
    expect(text.split("\r\n")).toHaveLength(154 + 2);
    await expect(page.getByText("154 documents exported.")).toBeVisible();
  });
});

test("bulk acceptance on SEF takes two clicks, waits for its jobs and reports the skipped", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?direction=purchase");
  const rows = page.locator("[data-invoice-list] tbody tr");
  await expect(rows).toHaveCount(4);
  await page.locator("[data-select-page]").check();
  const accept = page.locator("[data-bulk-accept-sef]");
  // Seen, New and Seen without a SEF id are still the buyer's to decide; Approved is not.
  await expect(accept).toHaveText("Accept on SEF (3)");
  await accept.click();
  await expect(accept).toHaveText("Click again to accept 3 on SEF");
  await accept.click();
  await expect(page.getByText("2 invoices accepted on SEF.")).toBeVisible({ timeout: 15_000 });
  await expect(page.getByText("Not accepted: 0 failed, 1 skipped.")).toBeVisible();
  await saveScreenshot("accepted");
  const sent = (await calls("pos.acceptPurchaseInvoices")).at(-1)!.input.ids as string[];
  expect(sent.sort()).toEqual(["inv-purchase-1", "inv-purchase-2", "inv-purchase-4"]);
  await expect(page.locator("[data-bulk-bar]")).toHaveCount(0);
  await expect(rows.filter({ hasText: "SEF · Approved" })).toHaveCount(3);
});

// Puts one signed offline sale into the page's outbox as the offline sale writes it.
async function queueSale(page: Page): Promise<void> {
  const at = new Date().toISOString();
  await putOutboxEntries(page, [
    {
      kind: "pos.offlineSale",
      payload: {
        requestId: "offline-list-1",
        createdAt: at,
        userId: "user-list",
        invoiceData: { invoiceType: 0, transactionType: 0, cashier: "Lidija Spisak", payment: [{ amount: 480, paymentType: 1 }], items: [{ name: "Espreso", quantity: 2, unitPrice: 240, totalAmount: 480, labels: ["A"] }] },
        response: { invoiceNumber: "OFFL1234-OFFL1234-77", totalAmount: 480, sdcDateTime: at },
      },
      createdAt: at,
      attempts: 0,
      lastError: null,
      organizationId: "org-list",
      userId: "user-list",
    },
  ]);
}

test("with the double stopped the fiscal list shows the queued offline sales first", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|ERR_FAILED/);
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?direction=sales&documentKind=fiscal");
  await expect(page.locator("[data-invoice-list] tbody tr").first()).toBeVisible();
  await queueSale(page);
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  // The next reading of the list finds the back end gone.
  await page.getByRole("searchbox").fill("OFFL");
  const first = page.locator("[data-invoice-list] tbody tr").first();
  await expect(first).toContainText("OFFL1234-OFFL1234-77");
  await expect(first).toContainText("Fiscalized");
  await saveScreenshot("offline");
});

test.describe("at 375 px", () => {
  test.use({ viewport: { width: 375, height: 740 } });
  test("the list becomes cards", async ({ page, desktop, saveScreenshot }) => {
    desktop.secrets.set("torvik-session", TOKEN);
    await page.goto("/en/pos/invoices?direction=sales");
    await expect(page.locator("[data-invoice-card]")).toHaveCount(10);
    await saveScreenshot("list-375");
  });
});

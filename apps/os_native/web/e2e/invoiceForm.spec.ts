// A fiscal receipt from the invoice form inside the desktop program, signed on a fake E-SDC through
// the program's SDC proxy: the PIN dialog opens by itself, a product line with the card's label,
// cash for the whole total, "Fiscalize", one commit with the device's number, and the receipt
// printed as ESC/POS raster.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { createClient } from "../src/contract/client";
import { expect, test } from "../test-bench/esdc/fixture";
import { programContract } from "../test-bench/double/program";
import { installFakeProcessor } from "../test-bench/fakeProcessor";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";
import { decodeEscPos, toPng } from "../test-bench/receipt/decodeEscPos";

const DOUBLE = origins.double;
const TOKEN = "test-receipt-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

// Both tests point the same organisation's device where they need it.
test.describe.configure({ mode: "serial" });

test("a fiscal receipt: PIN, a product line, cash, fiscalized on the device and printed", async ({ page, desktop, esdc, consoleGuard, saveScreenshot }) => {
  // This machine's own fiscal processor does not listen here.
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  await backEnd.pos.ingestSdcStatus({ status: esdc.device.status() });
  const name = `Espreso ${Date.now()}`;
  await backEnd.pos.createProduct({ type: "physical", name, price: "150", sefTax: "20", fiscalTax: "\u0402" });
  await page.addInitScript(() => localStorage.setItem("pos.fiscalReceiptPrinter.v1", JSON.stringify({ printerName: "ci-raw", widthDots: 576 })));
  desktop.secrets.set("torvik-session", TOKEN);
  const commitsBefore = (await calls("pos.commitFiscalization")).length;

  await page.goto("/en/pos/invoices");
  await page.locator("[data-new-fiscal-receipt]").click();
  const pin = page.getByRole("dialog");
  await expect(pin).toContainText("Enter the SDC PIN");
  await saveScreenshot("pin");
  await pin.getByLabel("PIN").fill("1234");
  await pin.getByRole("button", { name: "Verify PIN" }).click();
  await expect(pin).toBeHidden();

  const form = page.locator("[data-fiscal-form]");
  await form.getByRole("searchbox", { name: "Find a product by name or code" }).fill(name);
  await page.getByRole("option", { name: new RegExp(name) }).click();
  await expect(form.locator("[data-line-total]")).toHaveText("150.00");
  await expect(form.getByRole("combobox", { name: "Tax label" })).toHaveValue("\u0402");
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "All" }).click();
  await expect(form.locator("[data-payment-rest]")).toContainText("0.00");
  await saveScreenshot("form");
  await form.getByRole("button", { name: "Fiscalize" }).click();
  await expect(page.getByText("Invoice fiscalized.")).toBeVisible();
  await saveScreenshot("fiscalized");

  const signed = esdc.device.log.filter((r) => r.method === "POST" && r.path === "/api/v3/invoices");
  expect(signed).toHaveLength(1);
  const commits = (await calls("pos.commitFiscalization")).slice(commitsBefore);
  expect(commits).toHaveLength(1);
  const number = (commits[0]!.input.response as { invoiceNumber: string }).invoiceNumber;
  expect(number).toMatch(/^TORVIK01-/);
  const created = (await calls("pos.createInvoice")).at(-1)!.input;
  expect(created).toMatchObject({ processingKind: "fiscalization", amount: "150.00", cashierTin: "Rada Računić", payments: [{ paymentType: 1, amount: 150 }], items: [{ itemName: name, quantity: 1, unitPrice: 150, totalAmount: 150, tax: "\u0402" }] });

  await expect.poll(() => desktop.prints.length).toBe(1);
  const job = desktop.prints[0]!;
  expect(job.bytes.subarray(0, 2).toString("hex")).toBe("1b40");
  expect(job.bytes.subarray(-4).toString("hex")).toBe("1d564200");
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  writeFileSync(join(SCREENSHOT_DIR, "invoiceForm-receipt.png"), toPng(decodeEscPos(job.bytes)));
});

test("with the back end out of reach the receipt signs on this machine's processor, prints, and is uploaded once by the next pass", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|ERR_FAILED|Failed to load resource|Failed to fetch/);
  const processor = installFakeProcessor(desktop);
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" });
  await backEnd.pos.ingestSdcStatus({ status: { cardConnected: true, isPinRequired: false, currentTaxRates: { taxCategories: [{ name: "ECAL", categoryType: 0, taxRates: [{ label: "\u0402", rate: 20 }] }] } } });
  const name = `Kifla ${Date.now()}`;
  await backEnd.pos.createProduct({ type: "physical", name, price: "60", sefTax: "20", fiscalTax: "\u0402" });
  await page.route("http://127.0.0.1:8989/api/v3/status", (route) => route.fulfill({ json: { cardConnected: true, isPinRequired: false } }));
  await page.addInitScript(() => localStorage.setItem("pos.fiscalReceiptPrinter.v1", JSON.stringify({ printerName: "ci-raw", widthDots: 576 })));
  desktop.secrets.set("torvik-session", TOKEN);
  const uploadsBefore = (await calls("pos.syncOfflineSales")).length;
  await page.clock.install();
  await page.goto("/en/pos/invoices?new=1&documentKind=fiscal");
  const form = page.locator("[data-fiscal-form]");
  await expect(form).toBeVisible();
  // The first pass keeps the POS context and the verdict that this till may sign offline.
  await page.clock.runFor(6_000);
  await expect.poll(() => page.evaluate(() => Object.keys(localStorage).some((k) => k.includes("posContext") || k.includes("pos-context")))).toBe(true);

  await form.getByRole("searchbox", { name: "Find a product by name or code" }).fill(name);
  await page.clock.runFor(400);
  await page.getByRole("option", { name: new RegExp(name) }).click();
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "All" }).click();
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await form.getByRole("button", { name: "Fiscalize" }).click();
  await expect(page.getByText("Invoice fiscalized.")).toBeVisible();
  expect(processor.asked).toHaveLength(1);
  await expect.poll(() => desktop.prints.length).toBe(1);
  expect(desktop.prints[0]!.bytes.subarray(-4).toString("hex")).toBe("1d564200");
  await saveScreenshot("signed-offline");

  await page.unroute(`${DOUBLE}/**`);
  await page.clock.runFor(300_000);
  await expect.poll(async () => (await calls("pos.syncOfflineSales")).length).toBe(uploadsBefore + 1);
  const [sale] = (await calls("pos.syncOfflineSales")).at(-1)!.input.sales as { requestId: string; request: { items: unknown[]; cashier: string } }[];
  expect(sale!.requestId).toBe(processor.asked[0]);
  expect(sale!.request.items).toEqual([{ name, quantity: 1, unitPrice: 60, totalAmount: 60, labels: ["\u0402"] }]);
});

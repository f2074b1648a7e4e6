// Advance orders inside the desktop program against the double and a fake E-SDC: an advance paying a
// new order in full is issued from the fiscal form and printed; the settle offered afterwards sends
// the advance refund to the device before the closing sale, and only the sale's receipt prints.
import { createClient } from "../src/contract/client";
import { expect, test } from "../test-bench/esdc/fixture";
import { programContract } from "../test-bench/double/program";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-advance-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

// The device's signed requests, each as its invoice and transaction type.
function signed(log: readonly { method: string; path: string; body: string }[]): string[] {
  return log
    .filter((r) => r.method === "POST" && r.path === "/api/v3/invoices")
    .map((r) => {
      const body = JSON.parse(r.body) as { invoiceType: string; transactionType: string };
      return `${body.invoiceType} ${body.transactionType}`;
    });
}

test.describe.configure({ mode: "serial" });

test("an advance paying a new order in full, then the settle: the refund signed first, only the sale printed", async ({ page, desktop, esdc, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  esdc.device.card.pinVerified = true;
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  await backEnd.pos.ingestSdcStatus({ status: esdc.device.status() });
  const tag = String(Date.now()).slice(-6);
  await backEnd.pos.createProduct({ type: "physical", name: `Sto ${tag}`, price: "1000", sefTax: "20", fiscalTax: "\u0402" });
  await backEnd.pos.createProduct({ type: "physical", name: `Knjiga ${tag}`, price: "500", sefTax: "10", fiscalTax: "\u0415" });
  // An order paid in part on the server road, shown beside the new one.
  const part = await backEnd.pos.issueAdvance({ order: { notes: `Delimično ${tag}`, items: [{ itemName: "Ormar", quantity: 1, unitPrice: 2000, taxLabel: "\u0402" }] }, payments: [{ paymentType: 1, amount: 500 }] });
  await backEnd.pos.finalizeInvoice({ id: part.invoiceId, processingKind: "fiscalization" });
  await backEnd.pos.fiscalizeInvoice({ id: part.invoiceId });
  await page.addInitScript(() => localStorage.setItem("pos.fiscalReceiptPrinter.v1", JSON.stringify({ printerName: "ci-raw", widthDots: 576 })));
  desktop.secrets.set("torvik-session", TOKEN);

  await page.goto("/en/pos/invoices?direction=sales&documentKind=advance");
  await expect(page.getByRole("heading", { name: "Advance orders" })).toBeVisible();
  await page.locator("[data-new-advance]").click();

  const form = page.locator("[data-fiscal-form]");
  await expect(form.getByRole("combobox", { name: "Invoice type" })).toHaveValue("4");
  await expect(form.locator("[data-order-hint]")).toHaveText("The lines below make a new order.");
  for (const name of [`Sto ${tag}`, `Knjiga ${tag}`]) {
    await form.getByRole("searchbox", { name: "Find a product by name or code" }).fill(name);
    await page.getByRole("option", { name: new RegExp(name) }).click();
  }
  await form.getByRole("textbox", { name: "Advertisement" }).fill(`Isporuka ${tag}`);
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "All" }).click();
  await expect(form.locator("#payment-1")).toHaveValue("1500.00");
  const preview = form.locator("[data-advance-preview]");
  await expect(preview.locator("[data-preview-line]")).toHaveText(["\u0410\u0432\u0430\u043d\u0441 (\u0402)A1,000.00", "\u0410\u0432\u0430\u043d\u0441 (\u0415)B500.00"]);
  await saveScreenshot("form");
  await form.getByRole("button", { name: "Fiscalize" }).click();

  const offer = page.locator("[data-settle-offer]");
  await expect(offer).toContainText("The order is fully paid");
  await expect.poll(() => desktop.prints.length).toBe(1);
  expect(signed(esdc.device.log)).toEqual(["Advance Sale"]);
  const issued = (await (await fetch(`${DOUBLE}/__double/calls?proc=pos.issueAdvance`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  expect(issued.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`).at(-1)!.input).toMatchObject({
    order: { notes: `Isporuka ${tag}`, items: [{ itemName: `Sto ${tag}`, taxLabel: "\u0402" }, { itemName: `Knjiga ${tag}`, taxLabel: "\u0415" }] },
    payments: [{ paymentType: 1, amount: 1500 }],
    advertisement: `Isporuka ${tag}`,
  });
  await offer.getByRole("button", { name: "Settle now" }).click();

  const sheet = page.locator("[data-advance-sheet]");
  const settleView = sheet.locator("[data-settle-view]");
  await expect(settleView).toContainText("Advances paid");
  await expect(sheet.locator("[data-advance-summary]")).toHaveText("Total 1,500.00 RSD · paid 1,500.00 RSD · remaining 0.00 RSD");
  await settleView.getByRole("combobox", { name: "Payment method" }).selectOption("2");
  await saveScreenshot("settle");
  await settleView.getByRole("button", { name: "Settle order" }).click();
  await expect(page.getByText("The order was settled.")).toBeVisible();
  expect(signed(esdc.device.log)).toEqual(["Advance Sale", "Advance Refund", "Normal Sale"]);
  await expect.poll(() => desktop.prints.length).toBe(2);
  const detail = sheet.locator("[data-order-detail]");
  await expect(detail.locator("[data-advance-status]")).toHaveText("Settled");
  await expect(detail.locator("[data-history]")).toHaveCount(3);
  await expect(detail.locator("[data-history] strong")).toHaveText(["Advance", "Advance refund", "Settlement"]);
  await expect(detail.locator("[data-lines-lock]")).toBeVisible();
  await expect(detail.getByRole("button", { name: "Cancel order" })).toBeDisabled();
  await saveScreenshot("settled-sheet");
  await page.keyboard.press("Escape");

  // The order paid in part: its sheet offers a new payment and the refund of its advance, not the settle.
  const table = page.locator("[data-advances] table");
  await table.getByText("Partially paid").first().click();
  await expect(sheet.locator("[data-refund-advance]")).toHaveCount(1);
  await expect(sheet.getByRole("button", { name: "New payment" })).toBeEnabled();
  await expect(sheet.getByRole("button", { name: "Settle", exact: true })).toBeDisabled();
  await saveScreenshot("sheet");
  await page.keyboard.press("Escape");
  await saveScreenshot("list-wide");

  await page.setViewportSize({ width: 375, height: 800 });
  const card = page.locator(`[data-advance-card="${part.advanceOrderId}"]`);
  await expect(card.locator("[role=progressbar]")).toHaveAttribute("aria-valuenow", "25");
  await expect(card.locator("[data-card-action]")).toHaveText("New payment");
  await saveScreenshot("list-375");
  // The card's action opens the form on that order, its lines locked and its remaining amount to cover.
  await card.locator("[data-card-action]").click();
  await expect(form.locator("[data-chosen-order]")).toContainText("Remaining 1,500.00");
  await expect(form.locator("[data-lines-locked]")).toBeVisible();
  await expect(form.locator('input[name="items[0].itemName"]')).toHaveValue("Ormar");
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "All" }).click();
  await expect(form.locator("#payment-1")).toHaveValue("1500.00");
});

// An open document against the double, in its own organisation: a receipt whose fiscalization
// misses payments and the transaction type, a SEF purchase accepted or rejected, payments refused,
// recorded and deleted, a bank line matched from the invoice, categories set and cleared, the
// reminder e-mailed to a trimmed address, a duplicate opening as a draft without fiscal data, and
// with the back end gone a queued sale offering only its refund, behind the offline confirmation.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { installFakeProcessor } from "../test-bench/fakeProcessor";
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { putOutboxEntries } from "../test-bench/outbox";

const DOUBLE = origins.double;
const TOKEN = "test-detail-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });
// The offline test's till, in an organisation of its own.
const TILL_TOKEN = "test-detail-offline-token";
const tillBackEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TILL_TOKEN, getLocale: () => "en" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

test("a receipt missing payments and the transaction type names them, and its dialog cannot be sent without payments", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-receipt-open");
  const sheet = page.locator("[data-invoice-detail]");
  const button = sheet.getByRole("button", { name: "Fiscalize receipt (missing: Payments, Transaction type)" });
  await expect(button).toBeVisible();
  await expect(sheet.locator("[data-sef-column]")).toHaveText("E-faktura does not apply to this document");
  await saveScreenshot("receipt-missing");
  await button.click();
  const dialog = page.locator("[data-fiscalize-dialog]");
  await expect(dialog.getByRole("alert")).toHaveText("Add the payments to the receipt before it can be fiscalized.");
  await expect(dialog.getByRole("combobox", { name: "Transaction type" })).toHaveValue("0");
  await expect(dialog.getByRole("button", { name: "Save and fiscalize" })).toBeDisabled();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toHaveCount(0);
  expect(await calls("pos.fiscalizeInvoice")).toHaveLength(0);
  expect(await calls("pos.prepareFiscalization")).toHaveLength(0);
});

test("a purchase awaiting the decision on SEF is rejected only with a comment, as a job", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-purchase");
  const sheet = page.locator("[data-invoice-detail]");
  await expect(sheet.getByRole("button", { name: "Accept on SEF" })).toBeVisible();
  await sheet.getByRole("button", { name: "Reject on SEF" }).click();
  const dialog = page.locator("[data-decision-dialog]");
  const confirm = dialog.getByRole("button", { name: "Reject" });
  await expect(confirm).toBeDisabled();
  await dialog.getByLabel("Reason for rejecting").fill("   ");
  await expect(confirm).toBeDisabled();
  await saveScreenshot("reject-dialog");
  expect(await calls("pos.acceptPurchaseInvoice")).toHaveLength(0);
  await dialog.getByLabel("Reason for rejecting").fill("  Pogrešna cena ");
  await confirm.click();
  await expect(page.getByText("Invoice rejected on SEF.")).toBeVisible({ timeout: 15_000 });
  expect((await calls("pos.acceptPurchaseInvoice")).at(-1)!.input).toEqual({ id: "det-purchase", accepted: false, comment: "Pogrešna cena" });
  await expect(sheet.getByText("SEF · Rejected")).toBeVisible();
  await expect(sheet.getByRole("button", { name: "Accept on SEF" })).toHaveCount(0);
});

test("a payment of 0,00 is refused, one of 100,00 is recorded with the status worked out again, and it is deleted", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-pay");
  const payments = page.locator("[data-payments]");
  await expect(payments.locator("[data-payment-remaining]")).toHaveText("1200.00");
  await payments.locator("[data-payment-add]").click();
  const form = payments.locator("[data-payment-form]");
  await expect(form.getByLabel("Amount")).toHaveValue("1200,00");
  await expect(form.getByLabel("Method")).toHaveValue("bank_transfer");
  await expect(form.getByLabel("Paid on")).not.toHaveValue("");
  await form.getByLabel("Amount").fill("0,00");
  await form.getByRole("button", { name: "Save payment" }).click();
  await expect(page.getByText("Could not record the payment")).toBeVisible();
  expect(await calls("pos.addInvoicePayment")).toHaveLength(0);

  await form.getByLabel("Amount").fill("100,00");
  await form.getByLabel("Reference").fill("  97-2026-0101 ");
  await form.getByRole("button", { name: "Save payment" }).click();
  await expect(page.getByText("Payment recorded.")).toBeVisible();
  expect((await calls("pos.addInvoicePayment")).at(-1)!.input).toMatchObject({ id: "det-pay", amount: 100, method: "bank_transfer", reference: "97-2026-0101" });
  await expect(payments.locator("[data-payment-remaining]")).toHaveText("1100.00");
  await expect(payments.getByText(/^Partially paid/)).toBeVisible();
  await expect(payments.locator("[data-payment-row]")).toHaveCount(1);
  await saveScreenshot("payment-recorded");

  await payments.locator("[data-payment-delete]").click();
  await expect(page.getByText("Payment deleted.")).toBeVisible();
  await expect(payments.locator("[data-payment-remaining]")).toHaveText("1200.00");
  await expect(payments.locator("[data-payment-row]")).toHaveCount(0);
});

test("a bank line is matched from the invoice; a line above what is owed is marked", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-bank");
  const payments = page.locator("[data-payments]");
  await payments.locator("[data-payment-connect-bank]").click();
  const matching = payments.locator("[data-bank-matching]");
  const suggested = matching.locator('[data-bank-line="det-line-ref"]');
  await expect(suggested).toContainText("Statement 7");
  await expect(suggested).toContainText("reference");
  await expect(suggested).not.toContainText("More than owed");
  await matching.getByLabel("Search unmatched bank lines").fill("Avans");
  await expect(matching.locator('[data-bank-line="det-line-more"]')).toContainText("More than owed");
  const searched = (await calls("banking.listUnmatchedBankTransactions")).at(-1)!.input;
  expect(searched).toMatchObject({ direction: "in", search: "Avans", limit: 10 });
  await saveScreenshot("bank-matching");
  await matching.getByLabel("Search unmatched bank lines").fill("");
  await matching.locator('[data-bank-line="det-line-ref"]').getByRole("button", { name: "Connect" }).click();
  await expect(page.getByText("The bank line is matched to the invoice.")).toBeVisible();
  expect((await calls("banking.matchBankTransaction")).at(-1)!.input).toEqual({ id: "det-line-ref", invoiceId: "det-bank" });
  await expect(payments.locator("[data-payment-remaining]")).toHaveText("0.00");
  await expect(payments.locator("[data-payment-row]")).toContainText("From a bank statement");
});

test("categories are set when the picker closes and cleared again", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-cancel");
  const box = page.locator("[data-detail-categories]");
  const summary = box.locator("[data-category-summary]");
  await summary.click();
  await box.getByRole("checkbox", { name: "Usluge" }).check();
  await summary.click();
  await expect.poll(async () => (await calls("taxonomy.setEntityTerms")).length).toBe(1);
  const set = (await calls("taxonomy.setEntityTerms")).at(-1)!.input;
  expect(set).toMatchObject({ entityType: "invoice", entityId: "det-cancel", termIds: [expect.any(String)] });
  await expect(box.locator("[data-category-chips]")).toHaveText("Usluge");
  await summary.click();
  await box.getByRole("checkbox", { name: "Usluge" }).uncheck();
  await summary.click();
  await expect.poll(async () => (await calls("taxonomy.setEntityTerms")).length).toBe(2);
  expect((await calls("taxonomy.setEntityTerms")).at(-1)!.input.termIds).toEqual([]);
  await expect(box.locator("[data-category-chips]")).toHaveText("");
});

test("a choice of categories the service refuses is put back", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/500|Failed to load resource/);
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-receipt-open");
  await page.route("**/assignments**", (route) => route.fulfill({ status: 500, json: { message: "Storage is down" } }));
  const box = page.locator("[data-detail-categories]");
  const summary = box.locator("[data-category-summary]");
  await summary.click();
  await box.getByRole("checkbox", { name: "Hrana" }).check();
  await summary.click();
  await expect(page.getByText("Could not save the categories")).toBeVisible();
  await expect(summary).toHaveText("No categories");
  await summary.click();
  await expect(box.getByRole("checkbox", { name: "Hrana" })).not.toBeChecked();
});

test("the reminder of an overdue invoice goes to the trimmed address and enters the history", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-mail");
  const next = page.locator('[data-next-step="nextOverdueTitle"]');
  await expect(next).toContainText(/Overdue by \d+ days/);
  await expect(page.locator("[data-due-line]")).toContainText(/Overdue by \d+ days/);
  await saveScreenshot("detail-wide");
  await next.getByRole("button", { name: "Send reminder" }).click();
  const dialog = page.locator("[data-email-dialog]");
  await expect(dialog.getByLabel("To")).toHaveValue("racuni@alfa.rs");
  await dialog.getByLabel("To").fill("kupac@alfa");
  await expect(dialog.getByRole("button", { name: "Send" })).toBeDisabled();
  await dialog.getByLabel("To").fill("  kupac@alfa.rs  ");
  await dialog.getByRole("button", { name: "Send" }).click();
  await expect(page.getByText("Sent to kupac@alfa.rs.")).toBeVisible();
  expect((await calls("pos.sendInvoiceEmail")).at(-1)!.input).toEqual({ id: "det-mail", to: "kupac@alfa.rs", kind: "reminder" });
  await expect(page.locator('[data-history-kind="reminder_sent"]')).toContainText("kupac@alfa.rs");
});

test("a document on SEF offers no cancel, and its duplicate opens as a draft without fiscal or SEF data", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-copy");
  const sheet = page.locator("[data-invoice-detail]");
  await expect(sheet.locator("[data-other-actions]")).toContainText("A document on SEF is cancelled on SEF.");
  await expect(sheet.locator("[data-cancel-invoice]")).toHaveCount(0);
  await sheet.locator("[data-duplicate-invoice]").click();
  await expect(page.getByText("A copy was made as a new draft.")).toBeVisible();
  await expect(page).toHaveURL(/invoice=inv-/);
  const id = new URL(page.url()).searchParams.get("invoice")!;
  await expect(page.locator("[data-invoice-detail]")).toHaveCount(0);
  const draft = await backEnd.pos.getInvoice({ id });
  expect([draft.state, draft.fiscalNumber, draft.fiscalStatus, draft.efakturaStatus, draft.buyerTin]).toEqual(["draft", undefined, undefined, undefined, "101234569"]);
});

test("with the back end gone a queued sale offers only the refund, which asks first and signs on this machine", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|ERR_FAILED|Failed to fetch/);
  const processor = installFakeProcessor(desktop);
  // The till's organisation signs on this machine's processor, which is ready.
  await tillBackEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989" });
  await page.route("http://127.0.0.1:8989/api/v3/status", (route) => route.fulfill({ json: { cardConnected: true, isPinRequired: false } }));
  desktop.secrets.set("torvik-session", TILL_TOKEN);
  await page.goto("/en/pos/invoices?direction=sales&documentKind=fiscal");
  await expect(page.locator("[data-invoice-list] tbody tr").first()).toBeVisible();
  // The first pass keeps the POS context, the verdict that this till may sign offline and the access
  // manifest that lets the invoices screen open without the back end.
  const kept = (key: string) => page.evaluate((k) => localStorage.getItem(k) !== null, key);
  await expect.poll(() => kept("torvik.access-manifest.org-detail-offline"), { timeout: 20_000 }).toBe(true);
  await expect.poll(() => kept("torvik.offline-fiscal.org-detail-offline"), { timeout: 20_000 }).toBe(true);
  const at = new Date().toISOString();
  await putOutboxEntries(page, [
    {
      kind: "pos.offlineSale",
      payload: {
        requestId: "offline-detail-1",
        createdAt: at,
        userId: "user-detail-offline",
        invoiceData: { invoiceType: 0, transactionType: 0, cashier: "Dara Kasić", payment: [{ amount: 480, paymentType: 1 }], items: [{ name: "Espreso", quantity: 2, unitPrice: 240, totalAmount: 480, labels: ["\u0402"] }] },
        response: { invoiceNumber: "OFFD1234-OFFD1234-12", totalAmount: 480, sdcDateTime: at, journal: "OFFD1234-OFFD1234-12" },
      },
      createdAt: at,
      attempts: 0,
      lastError: null,
      organizationId: "org-detail-offline",
      userId: "user-detail-offline",
    },
  ]);
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await page.getByRole("searchbox").fill("OFFD");
  const row = page.locator("[data-invoice-list] tbody tr").filter({ hasText: "OFFD1234-OFFD1234-12" });
  await row.click();
  const sheet = page.locator("[data-invoice-detail]");
  const refund = sheet.locator("[data-fiscal-refund]");
  await expect(refund).toBeEnabled();
  await expect(sheet.locator("[data-fiscal-copy]")).toHaveCount(0);
  await expect(sheet.locator("[data-duplicate-invoice]")).toHaveCount(0);
  await expect(sheet.locator("[data-actions-panel]")).toHaveCount(0);
  await expect(sheet.locator("[data-receipt-footer] button")).toHaveText(["Refund", "Close"]);
  await refund.click();
  const dialog = page.locator("[data-offline-refund-dialog]");
  await expect(dialog.getByRole("heading")).toHaveText("Refund receipt (offline)");
  await expect(dialog).toContainText("Full refund of receipt OFFD1234-OFFD1234-12 (480.00) will be signed on the local fiscal device and uploaded when the connection returns. This cannot be undone.");
  await saveScreenshot("offline-refund");
  expect(processor.asked).toHaveLength(0);
  await dialog.getByRole("button", { name: "Refund" }).click();
  await expect(page.getByText("Signed offline: TORVIK01-TORVIK01-1")).toBeVisible();
  expect(processor.asked).toHaveLength(1);
});

test("a stored refund shows as its own view and leads back to its receipt", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?invoice=det-receipt-signed&fiscalRow=det-op-refund");
  const view = page.locator('[data-fiscal-operation="refund"]');
  await expect(view.getByRole("heading")).toHaveText("Refund — Fiscal receipt");
  await expect(view).toContainText("NR");
  await expect(view).toContainText("01/03/2026 11:15:30");
  await expect(view).toContainText("360.00 RSD");
  await expect(view).toContainText("DETA1234-DETA1234-5");
  await expect(view.locator("[data-copy-operation]")).toBeVisible();
  await saveScreenshot("fiscal-operation");
  await view.locator("[data-open-source]").click();
  await expect(page).not.toHaveURL(/fiscalRow=/);
  await expect(page.locator("[data-fiscal-panel] [data-fiscal-number]")).toHaveText("DETA1234-DETA1234-5");
});

test.describe("at 375 px", () => {
  test.use({ viewport: { width: 375, height: 740 } });
  test("the open document fills the narrow screen", async ({ page, desktop, saveScreenshot }) => {
    desktop.secrets.set("torvik-session", TOKEN);
    await page.goto("/en/pos/invoices?invoice=det-receipt-signed");
    const sheet = page.locator("[data-invoice-detail]");
    await expect(sheet.locator("[data-fiscal-number]")).toHaveText("DETA1234-DETA1234-5");
    await expect(sheet.locator("[data-fiscal-copy]")).toBeVisible();
    await expect(sheet.locator("[data-fiscal-refund]")).toBeVisible();
    await saveScreenshot("detail-375");
  });

  test("a list card sends its invoice to SEF from its own button", async ({ page, desktop }) => {
    desktop.secrets.set("torvik-session", TOKEN);
    await page.goto("/en/pos/invoices?direction=sales&documentKind=invoice");
    const card = page.locator('[data-invoice-card="det-mail"]');
    await expect(card.locator('[data-card-action="sendToSef"]')).toHaveText("Send to SEF");
    await expect(page.locator('[data-invoice-card="det-copy"] [data-card-action]')).toHaveCount(0);
    await card.locator("[data-card-action]").click();
    await expect(page.getByText("The invoice was sent to SEF.")).toBeVisible({ timeout: 15_000 });
    expect((await calls("pos.sendToSef")).at(-1)!.input).toEqual({ id: "det-mail" });
    await expect(card.locator("[data-card-action]")).toHaveCount(0);
  });

  test("an overdue invoice's summary sends the reminder from its tile and opens all actions", async ({ page, desktop, saveScreenshot }) => {
    desktop.secrets.set("torvik-session", TOKEN);
    await page.goto("/en/pos/invoices?invoice=det-pay");
    const summary = page.locator("[data-narrow-detail]");
    await expect(summary.getByRole("heading")).toHaveText("2026-0101");
    await expect(summary.locator("[data-summary-total]")).toHaveText("1200.00 RSD");
    await expect(summary).toContainText("Alfa d.o.o.");
    await expect(summary).toContainText("Due 04/03/2026");
    await saveScreenshot("summary-375");
    await summary.locator("[data-tile-send]").click();
    await expect(page.locator("[data-email-dialog]").getByRole("heading")).toHaveText("Send reminder");
    await page.locator("[data-email-dialog]").getByRole("button", { name: "Cancel" }).click();
    await summary.locator("[data-all-actions]").click();
    await expect(page.locator("[data-payments]")).toBeVisible();
  });
});

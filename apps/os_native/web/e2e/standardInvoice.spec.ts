// Plain and e-invoicing documents against the double: an e-invoice issued with "process" is
// finalized and sent to SEF with its job polled to the end; a credit note made from an invoice
// carries the source's fiscal number; a foreign currency turns e-invoicing off; the wide draft
// layout's payment terms; and at 375 px the three-step wizard creates an invoice.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test, type Page } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-sef-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

async function calls(proc: string): Promise<{ input: Record<string, unknown>; path: string }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; path: string; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

function tag(): string {
  return String(Date.now()).slice(-6) + String(Math.floor(Math.random() * 10));
}

// A saved customer; PIBs starting "10" are on SEF in the double.
async function customer(name: string, tin: string, defaultCurrency: "RSD" | "EUR" = "RSD") {
  return backEnd.settings.createBusinessPartner({ roles: ["customer"], name, tin, defaultCurrency });
}

async function chooseBuyer(page: Page, name: string) {
  await page.getByRole("searchbox", { name: "Buyer" }).fill(name);
  await page.getByRole("option", { name: new RegExp(name) }).click();
}

function belgradeToday(): string {
  const parts = Object.fromEntries(new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Belgrade", year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date()).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

const shown = (date: string) => date.split("-").reverse().join("/");

test("an e-invoice issued with process is finalized and sent to SEF, its job polled to the end", async ({ page, desktop }) => {
  const t = tag();
  const buyer = await customer(`Kupac SEF ${t}`, `10${t}11`.slice(0, 9));
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?new=1");
  const form = page.locator("[data-standard-form]");
  await expect(form.getByRole("heading", { name: /New invoice/ })).toBeVisible();
  await chooseBuyer(page, buyer.name);
  await expect(form.locator("[data-partner-card] [data-sef-state]")).toHaveText("On SEF");
  // The switch follows the buyer's registration.
  await expect(form.getByRole("checkbox", { name: "Send to SEF (e-invoice)" })).toBeChecked();

  await form.getByRole("button", { name: "Add item" }).click();
  await form.getByRole("textbox", { name: "Item" }).fill(`Usluga ${t}`);
  await form.getByRole("textbox", { name: "Unit price" }).fill("1200");
  await form.getByRole("combobox", { name: "Tax label" }).selectOption("20");
  await expect(form.locator("[data-footer-summary]")).toHaveText("1 item · 1200.00 RSD");
  const jobReadsBefore = (await calls("jobs.getStatus")).length;
  await form.getByRole("button", { name: "Issue and send to SEF" }).click();
  await expect(page.getByText("Sending to e-faktura…")).toBeVisible();
  await expect(page.getByText("The invoice was sent to SEF.")).toBeVisible({ timeout: 15_000 });

  const created = (await calls("pos.createInvoice")).filter((c) => JSON.stringify(c.input).includes(`Usluga ${t}`));
  expect(created).toHaveLength(1);
  expect(created[0]!.input).toMatchObject({ processingKind: "efaktura", buyerTin: buyer.tin, currency: "RSD", amount: "1200.00", items: [{ tax: "20", totalAmount: 1200 }] });
  const finalized = (await calls("pos.finalizeInvoice")).at(-1);
  expect(finalized?.input).toMatchObject({ processingKind: "efaktura" });
  const id = String(finalized!.input.id);
  expect((await calls("pos.sendToSef")).filter((c) => c.input.id === id)).toHaveLength(1);
  // Polled more than once: the double's SEF job runs 3 s and the page reads it every 2 s.
  expect((await calls("jobs.getStatus")).length - jobReadsBefore).toBeGreaterThanOrEqual(2);
  const invoice = await backEnd.pos.getInvoice({ id });
  expect([invoice.state, invoice.processingKind, invoice.efakturaStatus]).toEqual(["final", "efaktura", "sent"]);
});

test("a credit note created from an invoice carries the source's fiscal number and the relation credit_note", async ({ page, desktop }) => {
  const t = tag();
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "v-sdc" });
  const source = await backEnd.pos.createInvoice({
    issuedAt: new Date(),
    state: "draft",
    type: "invoice",
    amount: "300.00",
    processingKind: "fiscalization",
    buyerTin: "101234569",
    payments: [{ paymentType: 1, amount: 300 }],
    items: [{ gtin: "", itemName: `Kafa ${t}`, quantity: 2, unitPrice: 150, totalAmount: 300, tax: "20" }],
  });
  await backEnd.pos.finalizeInvoice({ id: source.id, processingKind: "fiscalization" });
  await backEnd.pos.fiscalizeInvoice({ id: source.id });
  const signed = await backEnd.pos.getInvoice({ id: source.id });
  expect(signed.fiscalNumber).toBeTruthy();
  desktop.secrets.set("torvik-session", TOKEN);

  await page.goto(`/en/pos/invoices?new=1&creditNoteFor=${source.id}`);
  const form = page.locator("[data-standard-form]");
  await expect(form.locator("[data-credit-note-for]")).toContainText(`Credit note for ${signed.fiscalNumber}`);
  await expect(form.getByRole("textbox", { name: "Item" })).toHaveValue(`Kafa ${t}`);
  // A credit note is never sent to SEF from here.
  await expect(form.locator("[data-sef-switch]")).toHaveCount(0);
  await form.getByRole("button", { name: "Save draft" }).click();
  await expect(page.getByText("Draft saved.")).toBeVisible();

  const made = (await calls("pos.createInvoice")).filter((c) => c.input.sourceDocumentId === source.id);
  expect(made).toHaveLength(1);
  expect(made[0]!.input).toMatchObject({
    type: "credit_note",
    invoiceType: 0,
    referentDocumentNumber: signed.fiscalNumber,
    sourceDocumentId: source.id,
    sourceDocumentRelation: "credit_note",
    processingKind: "basic",
    buyerTin: "101234569",
  });
});

test("a foreign currency from the partner turns e-invoicing off and disables its switch", async ({ page, desktop, saveScreenshot }) => {
  const t = tag();
  const buyer = await customer(`Kupac EUR ${t}`, `10${t}22`.slice(0, 9), "EUR");
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?new=1");
  const form = page.locator("[data-standard-form]");
  await chooseBuyer(page, buyer.name);
  await expect(form.getByRole("combobox", { name: "Currency" })).toHaveValue("EUR");
  const sef = form.getByRole("checkbox", { name: "Send to SEF (e-invoice)" });
  await expect(sef).toBeDisabled();
  await expect(sef).not.toBeChecked();
  await expect(form.locator("[data-sef-hint]")).toHaveText("Only invoices in RSD can be sent to SEF.");
  await expect(form.locator("[data-currency-foreign]")).toBeVisible();
  await saveScreenshot("foreign-currency");
  // Back to RSD by hand: the switch may be used again.
  await form.getByRole("combobox", { name: "Currency" }).selectOption("RSD");
  await expect(sef).toBeEnabled();
});

test("the wide draft layout shows the due help for 0 days and for 30", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?new=1");
  const form = page.locator("[data-standard-form][data-layout=draft]");
  const today = belgradeToday();
  const help = form.locator("[data-due-help]");
  await expect(help).toHaveText(`Payment is due on the issue day, ${shown(today)}.`);
  await expect(form.locator("[data-due-short]")).toHaveText("Due on the issue day");
  await expect(form.getByRole("button", { name: "Today" })).toHaveAttribute("aria-pressed", "true");
  await form.getByRole("button", { name: "30 days" }).click();
  const due = new Date(`${today}T00:00:00Z`);
  due.setUTCDate(due.getUTCDate() + 30);
  const dueText = due.toISOString().slice(0, 10);
  await expect(help).toHaveText(`Due on ${shown(dueText)}, in 30 days.`);
  await expect(form.locator("[data-due-short]")).toHaveText(`Due ${shown(dueText)}`);
  await expect(form.getByRole("button", { name: "30 days" })).toHaveAttribute("aria-pressed", "true");
  await expect(form.locator("#standard-due")).toHaveAttribute("min", today);
  await saveScreenshot("wide-layout");
  await form.getByRole("button", { name: "Today" }).click();
  await expect(help).toHaveText(`Payment is due on the issue day, ${shown(today)}.`);
});

test("at 375 px the three-step wizard creates an invoice", async ({ page, desktop, saveScreenshot }) => {
  const t = tag();
  await page.setViewportSize({ width: 375, height: 800 });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?new=1");
  const form = page.locator("[data-standard-form][data-layout=wizard]");
  await expect(form.locator("[data-wizard-step]")).toHaveText("Step 1 of 3");
  const next = form.getByRole("button", { name: "Next" });
  // An e-invoice needs a buyer before the lines.
  await form.getByRole("checkbox", { name: "Send to SEF (e-invoice)" }).check();
  await expect(next).toBeDisabled();
  await expect(form.locator("[data-footer-reason]")).toHaveText("An e-invoice needs a buyer.");
  await form.getByRole("checkbox", { name: "Send to SEF (e-invoice)" }).uncheck();
  await saveScreenshot("wizard-step1");
  await next.click();

  await expect(form.locator("[data-wizard-step]")).toHaveText("Step 2 of 3");
  await expect(next).toBeDisabled();
  await expect(form.locator("[data-footer-reason]")).toHaveText("Add at least one item.");
  await form.getByRole("button", { name: "Add item" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("Item").fill(`Popravka ${t}`);
  await dialog.getByLabel("Unit price").fill("500");
  await dialog.getByRole("button", { name: "One less" }).click();
  await expect(dialog.getByLabel("Quantity")).toHaveValue("1");
  await dialog.getByRole("button", { name: "One more" }).click();
  await dialog.getByRole("button", { name: "20%" }).click();
  await expect(dialog.locator(".line-dialog-total strong")).toHaveText("1000.00");
  await dialog.getByRole("button", { name: "Save item" }).click();
  await expect(form.locator("[data-narrow-lines] [data-line-total]")).toHaveText("1000.00");
  await expect(form.locator("[data-footer-summary]")).toHaveText("1 item · 1000.00 RSD");
  await saveScreenshot("wizard-step2");
  await next.click();

  await expect(form.locator("[data-wizard-step]")).toHaveText("Step 3 of 3");
  await expect(form.locator("[data-review-partner]")).toHaveText("No partner");
  await saveScreenshot("wizard-step3");
  await form.getByRole("button", { name: "Save draft" }).click();
  await expect(page.getByText("Draft saved.")).toBeVisible();
  const made = (await calls("pos.createInvoice")).filter((c) => JSON.stringify(c.input).includes(`Popravka ${t}`));
  expect(made).toHaveLength(1);
  expect(made[0]!.input).toMatchObject({ processingKind: "basic", amount: "1000.00", items: [{ quantity: 2, unitPrice: 500, totalAmount: 1000, tax: "20" }] });
});

async function plainDraft(itemName: string, buyerTin: string) {
  return backEnd.pos.createInvoice({
    issuedAt: new Date(),
    state: "draft",
    type: "invoice",
    amount: "240.00",
    processingKind: "basic",
    buyerTin,
    currency: "RSD",
    items: [{ gtin: "", itemName, quantity: 2, unitPrice: 120, totalAmount: 240, tax: "20" }],
  });
}

test("a saved draft reopens in the wide draft layout with its saved partner and is saved as an update", async ({ page, desktop }) => {
  const t = tag();
  const buyer = await customer(`Kupac Nacrt ${t}`, `10${t}33`.slice(0, 9));
  const draft = await plainDraft(`Servis ${t}`, buyer.tin!);
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/pos/invoices?invoice=${draft.id}`);
  const form = page.locator("[data-standard-form][data-layout=draft]");
  await expect(form.getByRole("heading", { name: /Draft invoice/ })).toBeVisible();
  // The TIN alone first, then the saved partner with that TIN and its SEF state.
  await expect(form.locator("[data-partner-card]")).toContainText(buyer.name);
  await expect(form.locator("[data-partner-card] [data-sef-state]")).toHaveText("On SEF");
  await expect(form.getByRole("checkbox", { name: "Send to SEF (e-invoice)" })).toBeDisabled();
  await expect(form.locator("[data-sef-hint]")).toHaveText("The processing of a saved document cannot be changed.");
  await form.getByRole("textbox", { name: "Quantity" }).fill("3");
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Draft saved.")).toBeVisible();
  const updates = (await calls("pos.updateInvoice")).filter((c) => c.input.id === draft.id);
  expect(updates).toHaveLength(1);
  expect(updates[0]!.input).toMatchObject({ amount: "360.00", processingKind: "basic", buyerTin: buyer.tin, items: [{ quantity: 3, totalAmount: 360 }] });
});

test("on a narrow screen a saved draft is shown read-only until Edit is chosen", async ({ page, desktop, saveScreenshot }) => {
  const t = tag();
  const draft = await plainDraft(`Popravka ${t}`, "105550123");
  await page.setViewportSize({ width: 375, height: 800 });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/pos/invoices?invoice=${draft.id}`);
  const summary = page.locator("[data-narrow-summary]");
  await expect(summary.getByRole("heading", { name: "Draft without a number" })).toBeVisible();
  await expect(summary.locator("[data-summary-total]")).toHaveText("240.00 RSD");
  await expect(summary).toContainText(`Popravka ${t}`);
  await expect(page.locator("[data-standard-form]")).toHaveCount(0);
  await saveScreenshot("narrow-summary");
  await summary.getByRole("button", { name: "Edit" }).click();
  const form = page.locator("[data-standard-form][data-layout=standard]");
  await expect(form.getByRole("heading", { name: "Edit sales invoice" })).toBeVisible();
  await expect(form.locator("[data-footer-summary]")).toHaveText("1 item · 240.00 RSD");
  await saveScreenshot("narrow-edit");
});

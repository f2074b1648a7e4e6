// Saved fiscal receipts reopened in the form against the double: a draft shows its lines, payments,
// categories and its buyer by TIN (a partner the search does not return), and is saved as an update
// of the same invoice; with the back end out of reach the tax options are this machine's fiscal
// processor's rates.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { installFakeProcessor } from "../test-bench/fakeProcessor";
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-edit-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });
// The back end's last status of the device: one label in a category of its own name.
const ONLINE_RATES = { taxCategories: [{ name: "PDV", categoryType: 0, taxRates: [{ label: "\u0402", rate: 20 }] }] };

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

// A device on the server road: nothing blocks the form, the status carries the tax rates.
async function deviceReady(): Promise<void> {
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "v-sdc" });
  await backEnd.pos.ingestSdcStatus({ status: { cardConnected: true, isPinRequired: false, currentTaxRates: ONLINE_RATES } });
}

test("a saved draft reopens with its lines, partner and categories, and is saved as an update of the same invoice", async ({ page, desktop, saveScreenshot }) => {
  await deviceReady();
  const tag = String(Date.now()).slice(-6);
  const top = await backEnd.taxonomy.createTerm({ scope: "category", name: `Hrana ${tag}` });
  const child = await backEnd.taxonomy.createTerm({ scope: "category", name: `Pecivo ${tag}`, parentId: top.id });
  // No saved partner has this TIN.
  const tin = `10${tag}9`;
  const draft = await backEnd.pos.createInvoice({
    issuedAt: new Date(),
    state: "draft",
    type: "invoice",
    amount: "300.00",
    processingKind: "fiscalization",
    cashierTin: "Edita Izmenić",
    buyerTin: tin,
    buyerIdentificationKind: "10",
    buyerIdentificationValue: tin,
    invoiceType: 0,
    transactionTypeNumeric: 0,
    payments: [{ paymentType: 1, amount: 300 }],
    items: [{ gtin: "", itemName: `Kafa ${tag}`, quantity: 2, unitPrice: 150, totalAmount: 300, tax: "\u0402" }],
    categoryIds: [top.id],
  });
  desktop.secrets.set("torvik-session", TOKEN);

  await page.goto(`/en/pos/invoices?invoice=${draft.id}`);
  const form = page.locator("[data-fiscal-form]");
  await expect(form.getByRole("heading", { name: "Edit fiscal receipt" })).toBeVisible();
  await expect(form.getByRole("textbox", { name: "Item" })).toHaveValue(`Kafa ${tag}`);
  await expect(form.locator("[data-line-total]")).toHaveText("300.00");
  await expect(form.locator("#payment-1")).toHaveValue("300.00");
  await expect(form.locator("[data-lookup-selected]")).toHaveText(tin);
  await expect(form.getByRole("combobox", { name: "Tax label" })).toHaveValue("\u0402");

  await form.locator("[data-category-summary]").click();
  const ours = form.locator("[data-category-picker] li").filter({ hasText: tag });
  await expect(ours).toHaveCount(2);
  expect(await ours.evaluateAll((els) => els.map((e) => [e.textContent, getComputedStyle(e).paddingInlineStart, (e.querySelector("input") as HTMLInputElement).checked]))).toEqual([
    [`Hrana ${tag}`, "0px", true],
    [`Pecivo ${tag}`, "16px", false],
  ]);
  await form.getByRole("checkbox", { name: `Pecivo ${tag}` }).check();
  await expect(form.locator("[data-category-summary]")).toHaveText(`Hrana ${tag}, Pecivo ${tag}`);
  await saveScreenshot("categories");

  await form.getByRole("textbox", { name: "Quantity" }).fill("3");
  await expect(form.locator("[data-line-total]")).toHaveText("450.00");
  await form.locator('[data-payment-type="1"]').getByRole("button", { name: "All" }).click();
  await expect(form.locator("#payment-1")).toHaveValue("450.00");
  await saveScreenshot("edited");
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Draft saved.")).toBeVisible();

  const updates = (await calls("pos.updateInvoice")).filter((c) => c.input.id === draft.id);
  expect(updates).toHaveLength(1);
  expect(updates[0]!.input).toMatchObject({
    amount: "450.00",
    buyerTin: tin,
    buyerIdentificationValue: tin,
    categoryIds: [top.id, child.id],
    payments: [{ paymentType: 1, amount: 450 }],
    items: [{ itemName: `Kafa ${tag}`, quantity: 3, unitPrice: 150, totalAmount: 450, tax: "\u0402" }],
  });
  // The draft made above is the only invoice of these lines: the save made no second one.
  expect((await calls("pos.createInvoice")).filter((c) => JSON.stringify(c.input).includes(`Kafa ${tag}`))).toHaveLength(1);
  const saved = await backEnd.pos.getInvoice({ id: draft.id });
  expect([saved.state, saved.amount, saved.items?.length, saved.categories?.map((c) => c.path)]).toEqual(["draft", "450.00", 1, [`Hrana ${tag}`, `Hrana ${tag} / Pecivo ${tag}`]]);
});

test("a fiscalized receipt reopens without changes", async ({ page, desktop }) => {
  await deviceReady();
  const draft = await backEnd.pos.createInvoice({
    issuedAt: new Date(),
    state: "draft",
    type: "invoice",
    amount: "60.00",
    processingKind: "fiscalization",
    payments: [{ paymentType: 1, amount: 60 }],
    items: [{ gtin: "", itemName: "Kifla", quantity: 1, unitPrice: 60, totalAmount: 60, tax: "\u0402" }],
  });
  await backEnd.pos.finalizeInvoice({ id: draft.id, processingKind: "fiscalization" });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/pos/invoices?invoice=${draft.id}`);
  const form = page.locator("[data-fiscal-form]");
  await expect(form.getByRole("textbox", { name: "Item" })).toHaveValue("Kifla");
  await expect(form.getByRole("textbox", { name: "Item" })).toBeDisabled();
  await expect(form.getByText("This document is final, so its items can no longer be changed.")).toBeVisible();
  await expect(form.locator("footer button")).toHaveText(["Close"]);
});

test("with the back end out of reach the fiscal tax options are this machine's processor's rates", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|ERR_FAILED|Failed to load resource|Failed to fetch/);
  installFakeProcessor(desktop);
  await deviceReady();
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/pos/invoices?new=1&documentKind=fiscal");
  const form = page.locator("[data-fiscal-form]");
  await form.getByRole("button", { name: "Add item" }).click();
  const options = form.getByRole("combobox", { name: "Tax label" }).locator("option");
  await expect(options).toHaveText(["Choose a tax label", "Tax Label \u0402 - PDV ( 20.00 % )"]);

  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  // A look-up that fails for want of the network tells the page the back end is out of reach.
  await form.getByRole("searchbox", { name: "Find a product by name or code" }).fill("Kafa");
  await expect(options).toHaveText(["Choose a tax label", "Tax Label \u0402 - ECAL ( 20.00 % )", "Tax Label \u0415 - ECAL ( 10.00 % )", "Tax Label \u0413 - ECAL ( 0.00 % )"]);
  await page.keyboard.press("Escape");
  await form.getByRole("combobox", { name: "Tax label" }).selectOption("\u0415");
  await saveScreenshot("offline-taxes");
});

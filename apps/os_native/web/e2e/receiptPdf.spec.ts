// The A4 fiscal receipt saved from a fiscalized receipt: the back end's stored copy through the save
// dialog, and, when the stored copy does not download, the receipt rendered on this machine with
// its notice (read back with pdftotext: the banners and labels come back as Cyrillic text).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";

const DOUBLE = origins.double;
const TOKEN = "test-edit-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });
const SAVED = "/home/torvik/Downloads/chosen.pdf";

async function fiscalizedReceipt(): Promise<{ id: string; fiscalNumber: string }> {
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "v-sdc" });
  await backEnd.pos.ingestSdcStatus({ status: { cardConnected: true, isPinRequired: false } });
  const draft = await backEnd.pos.createInvoice({
    issuedAt: new Date(),
    state: "draft",
    type: "invoice",
    amount: "300.00",
    processingKind: "fiscalization",
    payments: [{ paymentType: 1, amount: 300 }],
    items: [{ gtin: "8600000000011", itemName: "Хлеб бели", quantity: 2, unitPrice: 150, totalAmount: 300, tax: "\u0402" }],
  });
  await backEnd.pos.finalizeInvoice({ id: draft.id, processingKind: "fiscalization" });
  await backEnd.pos.fiscalizeInvoice({ id: draft.id });
  const signed = await backEnd.pos.getInvoice({ id: draft.id });
  return { id: draft.id, fiscalNumber: signed.fiscalNumber! };
}

test("Save A4 PDF writes the stored copy through the save dialog", async ({ page, desktop }) => {
  const receipt = await fiscalizedReceipt();
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/pos/invoices?invoice=${receipt.id}`);
  const actions = page.locator("[data-receipt-actions]");
  await expect(actions.getByRole("button")).toHaveText(["Print A4", "Save A4 PDF", "Save the receipt slip as PDF"]);
  desktop.dialogAnswers.push(SAVED);
  await actions.getByRole("button", { name: "Save A4 PDF" }).click();
  await expect.poll(() => desktop.files.has(SAVED)).toBe(true);
  const dialog = desktop.dialogs.find((d) => d.command === "plugin:dialog|save");
  expect(JSON.stringify(dialog?.args)).toContain(`fiskalni-racun-${receipt.fiscalNumber}.pdf`);
  expect(desktop.files.get(SAVED)!.toString("latin1")).toContain(`Stored fiscal receipt ${receipt.fiscalNumber}`);
  await expect(page.getByText("The stored copy of the receipt is not available; the PDF was made on this computer.")).toHaveCount(0);
});

test("with the stored copy answering 500 the receipt is rendered here, with its notice", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/500|Failed to load resource/);
  const receipt = await fiscalizedReceipt();
  await fetch(`${DOUBLE}/__double/stored-files`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ documentId: receipt.id, status: 500 }) });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/pos/invoices?invoice=${receipt.id}`);
  desktop.dialogAnswers.push(SAVED);
  await page.locator("[data-receipt-actions]").getByRole("button", { name: "Save A4 PDF" }).click();
  await expect(page.getByText("The stored copy of the receipt is not available; the PDF was made on this computer.")).toBeVisible();
  expect(desktop.files.has(SAVED)).toBe(true);
  const dialog = desktop.dialogs.find((d) => d.command === "plugin:dialog|save");
  expect(JSON.stringify(dialog?.args)).toContain("Save A4 PDF");
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = join(SCREENSHOT_DIR, "a4-receipt-local.pdf");
  writeFileSync(file, desktop.files.get(SAVED)!);
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  for (const expected of ["ФИСКАЛНИ РАЧУН", "КРАЈ ФИСКАЛНОГ РАЧУНА", "ПФР број рачуна:", receipt.fiscalNumber, "Хлеб бели", "Укупан износ:", "300,00", "1/1"]) {
    expect(text).toContain(expected);
  }
  execFileSync("pdftoppm", ["-png", "-r", "60", "-singlefile", file, join(SCREENSHOT_DIR, "a4-receipt-local")]);
});

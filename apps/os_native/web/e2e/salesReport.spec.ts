// The sales report in the browser against the double: this month's chart, the periodic report with
// its tiles and sections, and the PDF written through the desktop's save dialog.
import { mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";

const TOKEN = "test-dashboard-token";
const SAVED = "/home/tester/Downloads/periodic-report.pdf";

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("the periodic report is generated and saved as a PDF through the save dialog", async ({ page, desktop, saveScreenshot }) => {
  await page.goto("/en/pos/report");
  await expect(page.getByRole("heading", { name: "Daily sales by invoice type" })).toBeVisible();
  await expect(page.locator("[data-report-chart] .recharts-area").first()).toBeVisible();
  await saveScreenshot("chart");
  await page.locator("[data-open-periodic]").click();
  const sheet = page.getByRole("dialog", { name: "Periodic report" });
  await expect(sheet.getByRole("checkbox", { name: "Print report by days" })).toBeChecked();
  await expect(sheet.getByRole("checkbox", { name: "Print amounts by payment method" })).toBeChecked();
  await expect(sheet.getByRole("checkbox", { name: "Group VAT report" })).not.toBeChecked();
  // Only cashiers with a TIN are offered; one without a name shows its TIN.
  await expect(sheet.locator("[data-cashiers] label")).toHaveText(["Dara Pregled", "0202985715002"]);
  await sheet.getByRole("checkbox", { name: "Group VAT report" }).check();
  // The month's own days first; then forty days back to today, which holds the seeded refund.
  expect(await sheet.getByLabel("From").inputValue()).toMatch(/^\d{4}-\d{2}-01$/);
  const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
  const from = day(-40);
  const to = day(0);
  await sheet.getByLabel("From").fill(from);
  await sheet.getByLabel("To").fill(to);
  await sheet.locator("[data-generate]").click();
  const result = sheet.locator("[data-periodic-result]");
  await expect(result.locator("[data-report-tile] .muted")).toHaveText(["Invoices", "Sales", "Refunds", "Total", "Net", "VAT"]);
  await expect(result.locator('[data-report-tile="refundTotal"] strong')).toHaveText(/^−500[.,]00$/);
  await expect(result.getByRole("heading", { name: "By day" })).toBeVisible();
  await expect(result.getByRole("heading", { name: "VAT groups" })).toBeVisible();
  await expect(result.getByRole("heading", { name: "Sold products" })).toHaveCount(0);
  await expect(result).toContainText("20.00%");
  const calls = (await (await fetch(`${origins.double}/__double/calls?proc=pos.getPeriodicReport`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  // The other test of this file reports with the same user over the month; this one's period is its own.
  const sent = calls.filter((c) => c.headers.authorization === `Bearer ${TOKEN}` && String(c.input.dateFrom).startsWith(from)).at(-1)!.input;
  expect(sent).toMatchObject({ invoiceTypes: [], options: { printByDays: true, amountsByPaymentMethod: true, printSoldProducts: false, splitByDate: false, splitByPaymentMethod: false, groupVatReport: true } });
  expect("cashierTins" in sent).toBe(false);
  await saveScreenshot("periodic");

  desktop.dialogAnswers.push(SAVED);
  await result.locator("[data-save-pdf]").click();
  await expect(page.getByText("PDF saved.")).toBeVisible();
  expect(desktop.files.has(SAVED)).toBe(true);
  const dialog = desktop.dialogs.find((d) => d.command === "plugin:dialog|save");
  expect(JSON.stringify(dialog?.args)).toContain(`periodic-report-${from}-${to}.pdf`);
  expect(JSON.stringify(dialog?.args)).toContain("Save PDF");
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = join(SCREENSHOT_DIR, "periodic-report.pdf");
  writeFileSync(file, desktop.files.get(SAVED)!);
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  for (const expected of ["Periodic report", `Period: ${from} – ${to}`, "Totals", "Invoices", "Refunds", "-500", "By day", "By payment method", "VAT groups", "20.00%"]) {
    expect(text).toContain(expected);
  }
  expect(text).not.toContain("Sold products");
});

test("a chosen cashier is sent by TIN and a chosen invoice type by number", async ({ page }) => {
  await page.goto("/en/pos/report");
  await page.locator("[data-open-periodic]").click();
  const sheet = page.getByRole("dialog", { name: "Periodic report" });
  await sheet.getByRole("checkbox", { name: "Dara Pregled" }).check();
  await sheet.getByRole("checkbox", { name: "Advance" }).check();
  await sheet.locator("[data-generate]").click();
  await expect(sheet.locator("[data-periodic-result]")).toBeVisible();
  const calls = (await (await fetch(`${origins.double}/__double/calls?proc=pos.getPeriodicReport`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  const mine = calls.filter((c) => c.headers.authorization === `Bearer ${TOKEN}` && "cashierTins" in c.input);
  expect(mine.at(-1)!.input).toMatchObject({ invoiceTypes: [4], cashierTins: ["0101990710001"] });
});

test.describe("on a narrow screen", () => {
  test.use({ viewport: { width: 375, height: 800 } });

  test("the chart and the sheet fit the width", async ({ page, saveScreenshot }) => {
    await page.goto("/en/pos/report");
    await expect(page.locator("[data-report-chart] .recharts-area").first()).toBeVisible();
    await saveScreenshot("narrow");
    await page.locator("[data-open-periodic]").click();
    const sheet = page.getByRole("dialog", { name: "Periodic report" });
    await sheet.locator("[data-generate]").click();
    await expect(sheet.locator("[data-periodic-result]")).toBeVisible();
    const box = await sheet.boundingBox();
    expect(box!.width).toBeLessThanOrEqual(375);
    await saveScreenshot("narrow-sheet");
  });
});

// The ticket report against the double on 15 March 2026: the month's defaults, a display choice
// emptied by another event, the report of the seeded sales generated and saved through the save
// dialog as a landscape PDF of several pages, and an emptied "to" time sent as the date alone.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";

const DOUBLE = origins.double;
const TOKEN = "test-tickets-token";
const SAVED = "/home/torvik/Downloads/ticket-report.pdf";

async function reportCalls(): Promise<Record<string, unknown>[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=events.getEventTicketReport`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`).map((c) => c.input);
}

test("the month's report is generated, saved as a PDF of several pages, and an emptied time sends the date alone", async ({ page, desktop, saveScreenshot }) => {
  await page.clock.setFixedTime(new Date("2026-03-15T10:00:00"));
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/events/report");
  await expect(page.getByRole("heading", { name: "Report", exact: true })).toBeVisible();
  await expect(page.getByLabel("Date from")).toHaveValue("2026-03-01");
  await expect(page.getByLabel("Time from")).toHaveValue("00:00");
  await expect(page.getByLabel("Date to")).toHaveValue("2026-03-31");
  await expect(page.getByLabel("Time to")).toHaveValue("23:59");
  await expect(page.getByRole("checkbox", { name: "Sold" })).toBeChecked();
  await expect(page.getByRole("checkbox", { name: "Voided" })).not.toBeChecked();
  await expect(page.locator("[data-figure='tickets']")).toContainText("Generate a report to see metrics");
  await expect(page.getByRole("button", { name: "Save PDF" })).toBeDisabled();
  await expect(page.locator("[data-report-chart] .recharts-area")).toBeVisible();

  const displays = page.getByLabel("Displays");
  await expect(displays).toBeDisabled();
  await page.getByLabel("Event", { exact: true }).selectOption({ label: "Hamlet" });
  await expect(displays.locator("option")).toHaveCount(2);
  await displays.selectOption({ index: 0 });
  await page.getByLabel("Event", { exact: true }).selectOption({ label: "Novogodišnji koncert" });
  await expect.poll(() => displays.evaluate((s: HTMLSelectElement) => [...s.selectedOptions].length)).toBe(0);
  await page.getByLabel("Event", { exact: true }).selectOption({ label: "All events" });
  expect(await reportCalls()).toEqual([]);

  await page.getByRole("button", { name: "Generate report" }).click();
  await expect(page.getByRole("heading", { name: "Ticket details" })).toBeVisible();
  await expect(page.getByText("Period: 2026-03-01 – 2026-03-31")).toBeVisible();
  expect((await reportCalls()).at(-1)).toEqual({ from: "2026-03-01 00:00", to: "2026-03-31 23:59", statusCodes: ["sold"] });
  const sold = Number(await page.locator("[data-figure='tickets'] .event-figure-value").innerText());
  expect(sold).toBeGreaterThan(100);
  await expect(page.locator("[data-report-rows] tbody tr")).toHaveCount(sold);
  await expect(page.locator("[data-figure='revenue']")).toContainText("Average ticket:");
  await saveScreenshot("report");

  desktop.dialogAnswers.push(SAVED);
  await page.getByRole("button", { name: "Save PDF" }).click();
  await expect(page.getByText("PDF saved")).toBeVisible();
  const dialog = desktop.dialogs.find((d) => d.command === "plugin:dialog|save");
  expect(JSON.stringify(dialog?.args)).toContain("event-ticket-report-2026-03-15-2026-03-01___2026-03-31.pdf");
  expect(JSON.stringify(dialog?.args)).toContain("Save PDF");
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = join(SCREENSHOT_DIR, "ticket-report.pdf");
  writeFileSync(file, desktop.files.get(SAVED)!);
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  expect(Number(/Pages:\s+(\d+)/.exec(info)?.[1])).toBeGreaterThanOrEqual(2);
  // Landscape A4: 842 × 595 points.
  expect(info).toMatch(/Page size:\s+841\.\d+ x 595\.\d+/);
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  for (const expected of ["Summary by payment method", "Gotovina", "Kartica", "TOTAL:", "Ticket details", "Hamlet"]) {
    expect(text).toContain(expected);
  }
  execFileSync("pdftoppm", ["-png", "-r", "50", "-f", "1", "-singlefile", file, join(SCREENSHOT_DIR, "ticket-report-pdf")]);

  await page.getByLabel("Time to").fill("");
  await page.getByRole("button", { name: "Generate report" }).click();
  await expect.poll(async () => (await reportCalls()).length).toBe(2);
  expect((await reportCalls()).at(-1)).toMatchObject({ from: "2026-03-01 00:00", to: "2026-03-31" });

  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("report-narrow");
});

// The box office against the double, the fake desktop program (its print sink) and the fake E-SDC:
// three seats sold with the second confirmation failing (one ticket sold, printed and fiscalized, the
// error in the sheet), a gratis sale without payment fields, and a failed print that "Retry" prints.
import { createClient } from "../src/contract/client";
import { fitView } from "../src/events/seatMap/geometry";
import { programContract } from "../test-bench/double/program";
import { expect, test } from "../test-bench/esdc/fixture";
import { callsWithToken } from "../test-bench/doubleCalls";
import { origins } from "../test-bench/origins";
import type { Page } from "../test-bench/fixtures";

const DOUBLE = origins.double;
const TOKEN = "test-boxoffice-token";
const DISPLAY = "disp-letnja-1";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

const ownCalls = (proc: string) => callsWithToken(TOKEN, proc);

async function fault(body: Record<string, unknown>): Promise<void> {
  await fetch(`${DOUBLE}/__double/faults`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
}

// The summer stage's one section sits at (40, 40) on a 400 × 200 canvas, seats 26 px apart.
async function clickSeat(page: Page, row: "A" | "B", number: number): Promise<void> {
  const area = page.locator("[data-sale-map] .seat-map-area");
  const box = (await area.boundingBox())!;
  const view = fitView({ width: Math.floor(box.width), height: Math.floor(box.height) }, { width: 400, height: 200 });
  const x = 40 + (number - 1) * 26;
  const y = 40 + (row === "A" ? 0 : 26);
  await page.mouse.click(box.x + view.x + x * view.scale, box.y + view.y + y * view.scale);
}

const printSettings = { version: 1 as const, printerProfile: { version: 1 as const, targetMode: "systemQueue" as const, systemQueue: { printerName: "ci-raw" } }, ticketTemplate: null };

test.describe.configure({ mode: "serial" });

test("three seats with the second confirmation failing: one ticket sold, printed and fiscalized, and the sheet shows the error", async ({ page, desktop, esdc, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|409/);
  esdc.device.card.pinVerified = true;
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  await backEnd.settings.updateEvTicketPrintSettings(printSettings);
  desktop.secrets.set("torvik-session", TOKEN);
  await fault({ proc: "events.confirmEvTicketSale", token: TOKEN, skip: 1, times: 1, errorRecord: { defined: false, code: "CONFLICT", status: 409, message: "Seat A/2 was sold by another agent." } });

  await page.goto(`/en/events/displays/${DISPLAY}/sell`);
  await expect(page.getByRole("heading", { name: /Sell/ })).toBeVisible();
  await expect(page.locator("[data-sale-legend]")).toContainText("Reserved by me");
  await expect.poll(async () => (await ownCalls("events.getEvDisplayAvailabilityGrid")).length).toBeGreaterThan(0);
  await clickSeat(page, "A", 3);
  await clickSeat(page, "A", 2);
  await clickSeat(page, "A", 1);
  await expect(page.getByRole("button", { name: "Sell now (3)" })).toBeEnabled();
  await saveScreenshot("selected");
  await page.getByRole("button", { name: "Sell now (3)" }).click();

  const sheet = page.locator("[data-sale-sheet]");
  await expect(sheet.locator("[data-sale-seat]")).toHaveCount(3);
  // Sale order: A / 1 (2,000.00 by its override), then A / 2 and A / 3.
  await expect(sheet.locator("[data-sale-seat]").first()).toContainText("Tribina · A / 1 · 2000.00");
  await sheet.getByLabel("Payment type").selectOption({ label: "Gotovina" });
  await sheet.getByLabel("Discount").selectOption("fixed");
  await sheet.getByLabel("Amount").fill("500");
  await expect(sheet.locator("[data-final-total]")).toHaveText("4500.00");
  await saveScreenshot("sale-sheet");
  await sheet.getByRole("button", { name: "Sell seats (3)" }).click();

  await expect(sheet.locator("[data-sale-error]")).toHaveText("Seat A/2 was sold by another agent.");
  const confirms = await ownCalls("events.confirmEvTicketSale");
  expect(confirms.map((c) => c.input.seatId)).toEqual(["loc-letnja-s1-A-1", "loc-letnja-s1-A-2"]);
  // 500.00 spread over 2000 + 1500 + 1500 cents: 200.00 for the dearest seat.
  expect(confirms[0]!.input).toMatchObject({ displayId: DISPLAY, unitPrice: "2000.00", paymentTypeId: "pt-cash", discountAmount: "200.00" });
  await expect.poll(() => desktop.prints.filter((p) => p.command === "print_tspl").length).toBe(1);
  await expect.poll(async () => (await ownCalls("events.commitTicketFiscalization")).length).toBe(1);
  const prepare = (await ownCalls("events.prepareTicketFiscalization"))[0]!;
  expect(prepare.input.batchTicketIds).toHaveLength(1);
  const receipts = esdc.device.log.filter((r) => r.method === "POST" && r.path === "/api/v3/invoices");
  expect(receipts).toHaveLength(1);
  expect(JSON.parse(receipts[0]!.body)).toMatchObject({ transactionType: "Sale" });
  expect((await ownCalls("events.commitTicketFiscalization"))[0]!.input).toMatchObject({ response: { ok: true } });
  await expect(sheet).toBeVisible();
  await saveScreenshot("second-failed");
  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("narrow");
});

test("a gratis sale sends isGratis and no payment fields, and nothing is fiscalized", async ({ page, desktop, esdc, consoleGuard }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  await backEnd.settings.updateEvTicketPrintSettings(printSettings);
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/events/displays/${DISPLAY}/sell`);
  await expect.poll(async () => (await ownCalls("events.getEvDisplayAvailabilityGrid")).length).toBeGreaterThan(0);
  await expect(page.locator("[data-sale-map]")).toBeVisible();
  await clickSeat(page, "B", 1);
  await page.getByRole("button", { name: "Sell now (1)" }).click();
  const sheet = page.locator("[data-sale-sheet]");
  await sheet.getByLabel("Gratis Karte").check();
  await expect(sheet.locator("[data-final-total]")).toHaveText("0.00");
  await sheet.getByRole("button", { name: "Sell seats (1)" }).click();
  await expect(sheet).toBeHidden();
  const input = (await ownCalls("events.confirmEvTicketSale")).find((c) => c.input.seatId === "loc-letnja-s1-B-1")!.input;
  expect(input).toEqual({ displayId: DISPLAY, seatId: "loc-letnja-s1-B-1", unitPrice: "1500.00", isGratis: true });
  await expect.poll(async () => (await ownCalls("events.prepareTicketFiscalization")).length).toBeGreaterThan(1);
  // The back end answers "gratis": no receipt reaches the device.
  expect(esdc.device.log.filter((r) => r.method === "POST" && r.path === "/api/v3/invoices")).toHaveLength(0);
});

test("a failed print waits in the queue and Retry prints it", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  await backEnd.settings.updateEvTicketPrintSettings(printSettings);
  desktop.secrets.set("torvik-session", TOKEN);
  let refuse = true;
  desktop.on("printer_health", () => (refuse ? { ok: false, code: "offline", message: "Printer is offline" } : { ok: true }));
  await page.goto(`/en/events/displays/${DISPLAY}/sell`);
  await expect.poll(async () => (await ownCalls("events.getEvDisplayAvailabilityGrid")).length).toBeGreaterThan(0);
  await expect(page.locator("[data-sale-map]")).toBeVisible();
  await clickSeat(page, "B", 2);
  await page.getByRole("button", { name: "Sell now (1)" }).click();
  const sheet = page.locator("[data-sale-sheet]");
  await sheet.getByLabel("Payment type").selectOption({ label: "Kartica" });
  await sheet.getByRole("button", { name: "Sell seats (1)" }).click();
  const dialog = page.locator("[data-failed-print]");
  await expect(dialog.getByRole("heading", { name: "Ticket print failed" })).toBeVisible();
  await expect(dialog).toContainText("Seat B/2 was sold, but the printer did not take the ticket: Printer is offline");
  await saveScreenshot("failed-print");
  refuse = false;
  desktop.on("printer_health", () => ({ ok: true }));
  await dialog.getByRole("button", { name: "Retry" }).click();
  await expect(page.getByText("Ticket sent to the printer")).toBeVisible();
  await expect(dialog).toBeHidden();
  await expect.poll(() => desktop.prints.filter((p) => p.command === "print_tspl").length).toBe(1);
});

test("holding seats refuses a past end, a preset holds them, a click on the hold opens its sale, and Release all frees it", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/events/displays/${DISPLAY}/sell`);
  await expect.poll(async () => (await ownCalls("events.getEvDisplayAvailabilityGrid")).length).toBeGreaterThan(0);
  await expect(page.locator("[data-sale-map]")).toBeVisible();
  await clickSeat(page, "B", 3);
  await clickSeat(page, "B", 4);
  await page.getByRole("button", { name: "Hold (2)" }).click();
  const sheet = page.locator("[data-hold-sheet]");
  await sheet.getByLabel("Hold until").fill("2020-01-01T10:00");
  await sheet.getByRole("button", { name: "Hold 2 seat(s)" }).click();
  await expect(sheet.getByRole("alert")).toHaveText("Enter a valid hold end date and time in the future.");
  await sheet.getByRole("button", { name: "Until the event ends" }).click();
  await sheet.getByLabel("Name").fill(" Mila Kupac ");
  await saveScreenshot("hold-sheet");
  await sheet.getByRole("button", { name: "Hold 2 seat(s)" }).click();
  await expect(sheet).toBeHidden();
  const held = (await ownCalls("events.reserveEvSeats")).at(-1)!.input;
  expect(held).toMatchObject({ displayId: DISPLAY, seatIds: expect.arrayContaining(["loc-letnja-s1-B-3", "loc-letnja-s1-B-4"]), holderName: "Mila Kupac" });
  // Once the grid shows the holds the syncing warning goes.
  await expect(page.locator("[data-holds-syncing]")).toHaveCount(0);

  await clickSeat(page, "B", 4);
  const sale = page.locator("[data-sale-sheet]");
  await expect(sale.locator("[data-sale-seat]")).toHaveCount(2);
  await expect(sale.getByLabel("Name")).toHaveValue("Mila Kupac");
  await expect(sale.getByRole("button", { name: "Sell selected (2)" })).toBeDisabled();
  await saveScreenshot("pickup-sheet");
  await sale.getByRole("button", { name: "Close", exact: true }).first().click();
  await page.getByRole("button", { name: "Release all" }).click();
  await expect(page.getByRole("alertdialog")).toContainText("This cancels every seat you currently hold for this display.");
  await page.getByRole("alertdialog").getByRole("button", { name: "Release all" }).click();
  await expect.poll(async () => (await ownCalls("events.releaseEvSeatReservation")).length).toBe(2);
});

// The tickets of an event and one ticket against the double: the table's status filter, a void
// inside the desktop program whose refund needs a buyer (the sheet opens silently, "20:value" is
// sent, the refund is signed on the fake E-SDC and committed before the void), and in a plain
// browser the void going straight to the back end.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test } from "../test-bench/esdc/fixture";
import { callsWithToken } from "../test-bench/doubleCalls";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-tickets-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

const ownCalls = () => callsWithToken(TOKEN);

test.describe.configure({ mode: "serial" });

test("the status filter shows only voided tickets, and a voided ticket offers no actions", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/events/ev-hamlet/tickets");
  await expect(page.getByRole("heading", { name: "Tickets" })).toBeVisible();
  await expect(page.getByRole("link", { name: "← Hamlet" })).toBeVisible();
  const rows = page.locator("[data-tickets-table] tbody tr");
  await expect(rows).toHaveCount(10);
  await saveScreenshot("list");

  // On the last page a search leaves fewer pages: the page the back end answers is shown.
  await page.getByRole("button", { name: "Go to last page" }).click();
  await expect(page.getByText("Page 12 of 12")).toBeVisible();
  await page.getByPlaceholder("Search by seat, customer, email, phone, payment, status…").fill("Gotovina");
  await expect(page.getByText("Page 6 of 6")).toBeVisible();
  const searched = (await ownCalls()).filter((c) => c.proc === "events.listEvTickets" && c.input.search === "Gotovina");
  expect(searched[0]!.input).toMatchObject({ page: 12 });
  for (const text of await rows.allInnerTexts()) {
    expect(text).toContain("Gotovina");
  }
  await page.getByPlaceholder("Search by seat, customer, email, phone, payment, status…").fill("");

  await page.locator("[data-ticket-status-filter]").selectOption("voided");
  await expect(rows.first()).toContainText("Voided");
  for (const text of await rows.allInnerTexts()) {
    expect(text).toContain("Voided");
  }
  const listed = (await ownCalls()).filter((c) => c.proc === "events.listEvTickets").at(-1)!;
  expect(listed.input).toMatchObject({ eventId: "ev-hamlet", statusCode: "voided", page: 1 });
  await rows.first().locator("[data-open-ticket]").click();
  const sheet = page.locator("[data-ticket-sheet]");
  await expect(sheet.locator("[data-field-status]")).toContainText("Voided");
  await expect(sheet.locator("[data-ticket-history]")).toContainText("sold");
  await expect(sheet.locator("[data-ticket-actions]")).toHaveCount(0);
  await saveScreenshot("voided-sheet");
  await page.setViewportSize({ width: 375, height: 800 });
  await page.keyboard.press("Escape");
  await expect(page.locator("[data-ticket-card]").first()).toBeVisible();
  await saveScreenshot("narrow");
});

test("a void whose refund needs a buyer opens the buyer sheet, signs the refund with 20:value, then voids", async ({ page, desktop, esdc, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  esdc.device.card.pinVerified = true;
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  desktop.secrets.set("torvik-session", TOKEN);

  await page.goto("/en/events/tickets/tk-refund");
  const detail = page.locator("[data-ticket-detail='tk-refund']");
  await expect(detail.getByRole("heading", { name: "Ticket" })).toBeVisible();
  await expect(detail.getByRole("link", { name: "← Tickets" })).toHaveAttribute("href", /\/events\/ev-hamlet\/tickets$/);
  await detail.locator("[data-void-ticket]").click();

  const buyer = page.locator("[data-buyer-sheet]");
  await expect(buyer.getByRole("heading", { name: "Buyer details for the refund" })).toBeVisible();
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(0);
  await expect(buyer.getByRole("combobox", { name: "Identification type" })).toHaveValue("20");
  await buyer.getByRole("button", { name: "Issue the refund and void" }).click();
  await expect(buyer.getByRole("alert")).toHaveText("Enter the buyer details.");
  await buyer.getByRole("textbox", { name: "Value" }).fill(" 012345678 ");
  await saveScreenshot("buyer-sheet");
  await buyer.getByRole("button", { name: "Issue the refund and void" }).click();

  await expect(page.getByText("The ticket was voided.")).toBeVisible();
  await expect(detail).toHaveAttribute("data-ticket-status", "voided");
  await expect(detail.locator("[data-ticket-actions]")).toHaveCount(0);

  const refunds = esdc.device.log.filter((r) => r.method === "POST" && r.path === "/api/v3/invoices").map((r) => JSON.parse(r.body) as { buyerId: string; transactionType: string });
  expect(refunds).toEqual([expect.objectContaining({ buyerId: "20:012345678", transactionType: "Refund" })]);
  const calls = (await ownCalls()).filter((c) => c.input?.id === "tk-refund");
  const procs = calls.map((c) => c.proc).filter((p) => /prepareTicketRefund|commitTicket|voidEvTicket/.test(p));
  expect(procs).toEqual(["events.prepareTicketRefundFiscalization", "events.prepareTicketRefundFiscalization", "events.commitTicketFiscalization", "events.voidEvTicket"]);
  expect(calls.filter((c) => c.proc === "events.prepareTicketRefundFiscalization").map((c) => c.input.buyerId ?? null)).toEqual([null, "20:012345678"]);
  // The commit carries the device's signed answer, so the device was reached before the void.
  expect(calls.find((c) => c.proc === "events.commitTicketFiscalization")!.input).toMatchObject({ response: { status: 200, ok: true, body: { transactionTypeCounter: expect.any(Number) } } });
  await saveScreenshot("voided");
});

test("printing a sold ticket sends the font with the first job to the queue only", async ({ page, desktop, saveScreenshot }) => {
  await backEnd.settings.updateEvTicketPrintSettings({ version: 1, printerProfile: { version: 1, targetMode: "systemQueue", systemQueue: { printerName: "ci-raw" } }, ticketTemplate: null });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/events/tickets/tk-005");
  const detail = page.locator("[data-ticket-detail='tk-005']");
  await detail.getByRole("button", { name: "Print ticket" }).click();
  await expect(page.getByText("Ticket sent to the printer")).toBeVisible();
  await detail.getByRole("button", { name: "Print ticket" }).click();
  await expect.poll(() => desktop.prints.filter((p) => p.command === "print_tspl").length).toBe(2);
  expect(desktop.prints.map((p) => p.command)).toEqual(["printer_health", "print_tspl", "printer_health", "print_tspl"]);
  const [first, second] = desktop.prints.filter((p) => p.command === "print_tspl");
  expect(first!.req).toMatchObject({ targetMode: "systemQueue", printerName: "ci-raw" });
  expect(first!.bytes.subarray(0, 22).toString("latin1")).toBe('DOWNLOAD F,"NOTO.TTF",');
  const job = second!.bytes.toString("utf8");
  expect(job.startsWith("SIZE 80 mm,50 mm\r\nDIRECTION 0\r\n")).toBe(true);
  expect(job).toContain('QRCODE 400,50,L,5,A,0,"tvk_ticket_0005ABCDEFGHJKLMNP"\r\nPRINT 1\r\n');
  // The font's own bytes come before the same job text.
  expect(first!.bytes.length).toBeGreaterThan(100_000);
  expect(first!.bytes.subarray(first!.bytes.length - second!.bytes.length).equals(second!.bytes)).toBe(true);
  expect(desktop.dumps).toEqual([]);
  await saveScreenshot("printed");
});

test("an ESC/POS printer gets the ticket drawn as a raster ending in the cut, and A4 opens the print frame", async ({ page, desktop }) => {
  await backEnd.settings.updateEvTicketPrintSettings({
    version: 1,
    printerProfile: { version: 1, targetMode: "systemQueue", printerLanguage: "escpos", escposWidthDots: 576, systemQueue: { printerName: "ci-raw" } },
    ticketTemplate: null,
  });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/events/tickets/tk-007");
  const detail = page.locator("[data-ticket-detail='tk-007']");
  await detail.getByRole("button", { name: "Print ticket" }).click();
  await expect(page.getByText("Ticket sent to the printer")).toBeVisible();
  const job = desktop.prints.find((p) => p.command === "print_tspl")!;
  expect([...job.bytes.subarray(0, 2)]).toEqual([0x1b, 0x40]);
  // The 80 × 50 mm label turned on 576-dot paper: GS v 0 with 72 bytes a row.
  expect([...job.bytes.subarray(2, 8)]).toEqual([0x1d, 0x76, 0x30, 0x00, 72, 0]);
  expect([...job.bytes.subarray(job.bytes.length - 4)]).toEqual([0x1d, 0x56, 0x42, 0x00]);
  // Something was drawn: the raster is not all white.
  expect(job.bytes.subarray(8, job.bytes.length - 8).some((b) => b !== 0)).toBe(true);
  await detail.getByRole("button", { name: "Print A4 PDF" }).click();
  await expect(page.locator("iframe[data-print-frame]")).toHaveCount(1);
  await backEnd.settings.updateEvTicketPrintSettings({ version: 1, printerProfile: null, ticketTemplate: null });
});

test("editing the holder sends blank fields as null and shows the new name", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/en/events/tickets/tk-006");
  const detail = page.locator("[data-ticket-detail='tk-006']");
  await detail.getByRole("button", { name: "Edit holder" }).click();
  const sheet = page.locator("[data-holder-sheet]");
  await expect(sheet.getByRole("textbox", { name: "Full name" })).toHaveValue("Milica Đorđević");
  await sheet.getByRole("textbox", { name: "Full name" }).fill("  Mila Đorđević ");
  await sheet.getByRole("textbox", { name: "Email" }).fill("   ");
  await sheet.getByRole("button", { name: "Save holder" }).click();
  await expect(sheet).toHaveCount(0);
  await expect(detail.locator("[data-field-name]")).toContainText("Mila Đorđević");
  await expect(detail.locator("[data-field-email]")).toContainText("—");
  const edit = (await ownCalls()).filter((c) => c.proc === "events.updateEvTicketContact").at(-1)!;
  expect(edit.input).toEqual({ id: "tk-006", contactName: "Mila Đorđević", contactEmail: null, contactPhone: null });
});

test.describe("in a plain browser", () => {
  test.use({ inDesktop: false });

  test("the void goes straight to the back end, without a refund of its own", async ({ page }) => {
    await page.addInitScript((token) => localStorage.setItem("torvik-session", token), TOKEN);
    await page.goto("/en/events/tickets/tk-plain");
    const detail = page.locator("[data-ticket-detail='tk-plain']");
    await expect(detail.locator("[data-field-status]")).toContainText("Sold");
    await detail.locator("[data-void-ticket]").click();
    await expect(page.getByText("The ticket was voided.")).toBeVisible();
    await expect(detail).toHaveAttribute("data-ticket-status", "voided");
    const procs = (await ownCalls()).filter((c) => c.input?.id === "tk-plain").map((c) => c.proc);
    expect(procs).toContain("events.voidEvTicket");
    expect(procs).not.toContain("events.prepareTicketRefundFiscalization");
  });
});

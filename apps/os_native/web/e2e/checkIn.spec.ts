// Check-in against the double inside the fake desktop program: a ticket scanned twice with the
// double unreachable (admitted, then already_admitted from the queued entry) and uploaded once when
// it is back; and an admission made meanwhile on another device, which the replay reports.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test, type Page } from "../test-bench/fixtures";
import { callsWithToken } from "../test-bench/doubleCalls";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-checkin-token";
const DISPLAY = "disp-letnja-1";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

const ownCalls = (proc: string) => callsWithToken(TOKEN, proc);

async function scan(page: Page, text: string): Promise<void> {
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.type(text, { delay: 5 });
  await page.keyboard.press("Enter");
}

async function soldTicket(seatId: string): Promise<{ id: string; admissionToken: string }> {
  const ticket = await backEnd.events.confirmEvTicketSale({ displayId: DISPLAY, seatId, paymentTypeId: "pt-cash" });
  return { id: ticket.id, admissionToken: ticket.admissionToken! };
}

async function openOnline(page: Page): Promise<void> {
  await page.goto(`/en/events/displays/${DISPLAY}/check-in`);
  await expect(page.getByRole("heading", { name: "Check-in" })).toBeVisible();
  // The display's copy has arrived before the server goes away.
  await expect.poll(async () => (await ownCalls("sync/checkin-tickets")).length > 0).toBe(true);
}

test.describe.configure({ mode: "serial" });

test("offline, one ticket scanned twice is admitted, then already admitted; back online it is uploaded once", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|ERR_FAILED|sync error|net::/);
  const ticket = await soldTicket("loc-letnja-s1-A-4");
  desktop.secrets.set("torvik-session", TOKEN);
  await openOnline(page);

  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await scan(page, ticket.admissionToken);
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "admitted");
  await expect(page.locator("[data-verdict]")).toContainText("Tribina · A / 4");
  await saveScreenshot("offline-admitted");
  await scan(page, ticket.admissionToken);
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "already_admitted");
  await expect(page.locator("[data-recent-scans] li")).toHaveCount(2);
  await saveScreenshot("offline-again");

  await page.unroute(`${DOUBLE}/**`);
  await page.getByRole("button", { name: "Sync status" }).click();
  await expect.poll(async () => (await ownCalls("events.checkInTicket")).length).toBe(1);
  expect((await ownCalls("events.checkInTicket"))[0]!.input).toMatchObject({ displayId: DISPLAY, token: ticket.admissionToken, admittedSource: "desktop_scanner_offline" });
  const record = await backEnd.events.getEvTicket({ id: ticket.id });
  expect(record.admittedSource).toBe("desktop_scanner_offline");
});

test("an admission made on another device meanwhile shows the duplicate-admission warning on replay", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource|ERR_FAILED|sync error|net::/);
  const ticket = await soldTicket("loc-letnja-s1-A-5");
  desktop.secrets.set("torvik-session", TOKEN);
  await openOnline(page);
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await scan(page, ticket.admissionToken);
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "admitted");
  await backEnd.events.checkInTicket({ displayId: DISPLAY, token: ticket.admissionToken, admittedSource: "kiosk", admittedDevice: "Door 2" });
  await page.unroute(`${DOUBLE}/**`);
  await page.getByRole("button", { name: "Sync status" }).click();
  await expect(page.getByText(`Duplicate admission detected while syncing (ticket ${ticket.id.slice(0, 8)}…) — the ticket was already admitted on another device.`)).toBeVisible();
});

test("online: a garbled scan shows the layout notice, and a reference code is looked up and confirmed", async ({ page, desktop, saveScreenshot }) => {
  const ticket = await soldTicket("loc-letnja-s1-B-5");
  const record = await backEnd.events.getEvTicket({ id: ticket.id });
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto(`/en/events/displays/${DISPLAY}/check-in`);
  await expect(page.getByRole("heading", { name: "Check-in" })).toBeVisible();
  await scan(page, ticket.admissionToken.replace(/_/g, "?"));
  await expect(page.locator("[data-layout-notice]")).toContainText("Scanner keyboard layout is wrong");
  await expect(page.locator("[data-verdict]")).toHaveCount(0);
  await page.getByRole("tab", { name: "Reference code" }).click();
  await page.getByLabel("Reference code").fill(` ${record.referenceCode!.toLowerCase()} `);
  await page.getByRole("button", { name: "Look up" }).click();
  await expect(page.locator("[data-check-in-preview]")).toContainText(record.referenceCode!);
  await page.getByRole("button", { name: "Confirm admission" }).click();
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "admitted");
  const confirmed = (await ownCalls("events.checkInTicket")).at(-1)!.input;
  expect(confirmed).toMatchObject({ referenceCode: record.referenceCode, confirmManual: true, admittedSource: "manual_entry" });
  await saveScreenshot("manual-admitted");
  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("narrow");
});

test("the camera checks a QR in once while it stays in view, and again after 3 s away", async ({ page, desktop }) => {
  const ticket = await soldTicket("loc-letnja-s1-A-3");
  desktop.secrets.set("torvik-session", TOKEN);
  // Debian's chromium has no BarcodeDetector: a fake one reads whatever the test puts in view.
  await page.addInitScript(() => {
    const w = window as unknown as { __qr: string | null; BarcodeDetector: unknown };
    w.__qr = null;
    w.BarcodeDetector = class {
      async detect() {
        return w.__qr ? [{ rawValue: w.__qr }] : [];
      }
    };
    navigator.mediaDevices.getUserMedia = async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 64;
      canvas.height = 64;
      const stream = canvas.captureStream();
      const ctx = canvas.getContext("2d")!;
      queueMicrotask(() => ctx.fillRect(0, 0, 32, 32));
      return stream;
    };
  });
  await page.clock.install();
  await page.goto(`/en/events/displays/${DISPLAY}/check-in`);
  await expect(page.locator("video.check-in-video")).toBeVisible();
  const calls = async () => (await ownCalls("events.checkInTicket")).filter((c) => c.input.token === ticket.admissionToken).length;
  const show = (qr: string | null) => page.evaluate((v) => ((window as unknown as { __qr: string | null }).__qr = v), qr);
  await show(`https://karte.example/t/${ticket.admissionToken}`);
  await page.clock.runFor(200);
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "admitted");
  // Frames keep seeing the same code for another second: still one check-in.
  await page.clock.runFor(1000);
  expect(await calls()).toBe(1);
  await show(null);
  await page.clock.runFor(3200);
  await show(ticket.admissionToken);
  await page.clock.runFor(200);
  await expect.poll(calls).toBe(2);
  await expect(page.locator("[data-verdict]")).toHaveAttribute("data-verdict", "already_admitted");
  expect((await ownCalls("events.checkInTicket")).at(-1)!.input).toMatchObject({ token: ticket.admissionToken, admittedSource: "web_scanner" });
});

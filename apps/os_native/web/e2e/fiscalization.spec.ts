// The fiscalization settings page in the desktop program against the double and the fake fiscal
// processor: the status re-read while the card is out, card events, the reader and network access,
// the folder actions and the local audit's result, the receipt printer's test print and a
// certificate save. The tests share their own organisation's device settings, so they run in turn.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test } from "../test-bench/fixtures";
import { installFakeProcessor } from "../test-bench/fakeProcessor";
import { origins } from "../test-bench/origins";
import { SCREENSHOT_DIR } from "../test-bench/paths";
import { decodeEscPos, toPng } from "../test-bench/receipt/decodeEscPos";

const DOUBLE = origins.double;
const TOKEN = "test-fiscal-token";
const LPFR = "plugin:taxcore-lpfr|";

const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

test.describe.configure({ mode: "serial" });

const TAX_RATES = { taxCategories: [{ categoryType: 0, taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }] }] };

function deviceStatus(cardConnected: boolean) {
  return { cardConnected, isPinRequired: false, uid: "FISC0001", sdcDateTime: "2026-03-01T09:30:00+01:00", protocolVersion: "3.0", currentTaxRates: TAX_RATES };
}

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

function commands(desktop: { calls: { command: string; args: Record<string, unknown> }[] }, name: string) {
  return desktop.calls.filter((c) => c.command === `${LPFR}${name}`);
}

async function open(page: Page): Promise<void> {
  await page.goto("/en/settings/fiscalization");
  await expect(page.getByRole("heading", { name: "Fiscalization", exact: true })).toBeVisible();
}

test.beforeEach(async ({ desktop, consoleGuard }) => {
  // This machine's own fiscal processor does not listen here: the status reporter's read fails.
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  desktop.secrets.set("torvik-session", TOKEN);
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: "http://127.0.0.1:8989", clearCertificate: true });
  await backEnd.pos.ingestSdcStatus({ status: deviceStatus(true) });
});

test("with the card out the status is read every 3 s until the card is inserted", async ({ page, desktop, saveScreenshot }) => {
  installFakeProcessor(desktop);
  await backEnd.pos.ingestSdcStatus({ status: deviceStatus(false) });
  await page.clock.install();
  await open(page);
  await expect(page.getByText("Card not inserted")).toBeVisible();
  await expect(page.locator("[data-tax-chips]")).toHaveText(/\u0402 20\.00%.*\u0415 10\.00%/);
  await saveScreenshot("card-out");
  const first = (await calls("pos.getSdcStatus")).length;
  await page.clock.runFor(3_000);
  await expect.poll(async () => (await calls("pos.getSdcStatus")).length).toBe(first + 1);
  await page.clock.runFor(3_000);
  await expect.poll(async () => (await calls("pos.getSdcStatus")).length).toBe(first + 2);

  await backEnd.pos.ingestSdcStatus({ status: deviceStatus(true) });
  await page.clock.runFor(3_000);
  await expect(page.getByText("Card inserted")).toBeVisible();
  const settled = (await calls("pos.getSdcStatus")).length;
  await page.clock.runFor(9_000);
  await expect(page.getByText("Card inserted")).toBeVisible();
  expect((await calls("pos.getSdcStatus")).length).toBe(settled);
});

test("a card event reloads the figures and readers; automatic sends null; network access shows its address", async ({ page, desktop, saveScreenshot }) => {
  const processor = installFakeProcessor(desktop);
  processor.selectedReader = "Virtual PCD 00 01";
  await open(page);
  await expect(page.getByLabel("Card reader")).toHaveValue("Virtual PCD 00 01");
  await expect(page.locator('[data-figure="pending"]')).toHaveText("2");
  await expect(page.locator("[data-limit-text]")).toHaveText("750.00 / 1,000.00 (75.0%)");
  await expect(page.locator('[data-limit-bar="bad"]')).toBeVisible();
  // The PIN goes only as four digits.
  await page.getByLabel("PIN", { exact: true }).fill("12a");
  await expect(page.getByRole("button", { name: "Verify PIN" })).toBeDisabled();
  await page.getByLabel("PIN", { exact: true }).fill("1234");
  await expect(page.getByRole("button", { name: "Verify PIN" })).toBeEnabled();
  await expect(page.getByText("Enter the four-digit PIN of the smart card. (tries left: 3)")).toBeVisible();

  processor.dbStats.pending_audit_packages = 5;
  processor.readers.push("Virtual PCD 00 02");
  await desktop.emitCardStatus({ cardPresent: true, readerPresent: true, readerName: "Virtual PCD 00 02" });
  await expect(page.locator('[data-figure="pending"]')).toHaveText("5");
  await expect(page.getByLabel("Card reader").locator("option")).toHaveText(["Automatic", "Virtual PCD 00 00", "Virtual PCD 00 01", "Virtual PCD 00 02"]);

  await page.getByLabel("Card reader").selectOption({ label: "Automatic" });
  await expect(page.getByText("Card reader saved.")).toBeVisible();
  expect(commands(desktop, "set_selected_reader").map((c) => c.args)).toEqual([{ readerName: null }]);
  expect(processor.selectedReader).toBeNull();

  await page.getByRole("button", { name: "Allow network access" }).click();
  await expect(page.locator("[data-lan-address]")).toHaveText("Address on the network: http://192.168.1.20:8989");
  expect(commands(desktop, "set_lan_access").map((c) => c.args)).toEqual([{ enabled: true }]);
  await saveScreenshot("processor");
});

test("a cancelled folder calls nothing; a chosen one runs the local audit, whose result stays 8 s", async ({ page, desktop, saveScreenshot }) => {
  const processor = installFakeProcessor(desktop);
  let release = () => undefined as void;
  processor.localAuditGate = new Promise<void>((resolve) => (release = resolve));
  await page.clock.install();
  await open(page);
  await page.getByRole("button", { name: "Local audit" }).click();
  await page.getByRole("button", { name: "Error report" }).click();
  await expect.poll(() => desktop.dialogs.length).toBe(2);
  await expect(page.getByRole("button", { name: "Error report" })).toBeEnabled();
  expect(commands(desktop, "run_local_audit")).toHaveLength(0);
  expect(commands(desktop, "export_error_report")).toHaveLength(0);

  desktop.dialogAnswers.push("/media/usb");
  await page.getByRole("button", { name: "Local audit" }).click();
  await expect(page.getByText("Local audit running…")).toBeVisible();
  await expect(page.getByRole("button", { name: "Run audit" })).toBeDisabled();
  await saveScreenshot("local-audit-running");
  await page.clock.runFor(20_000);
  await expect(page.getByText("Local audit running…")).toBeVisible();
  release();
  const done = page.getByText("Local audit done: 2 packages, 1 commands.");
  await expect(done).toBeVisible();
  expect(commands(desktop, "run_local_audit").map((c) => c.args)).toEqual([{ mediaPath: "/media/usb" }]);
  await page.clock.runFor(7_000);
  await expect(done).toBeVisible();
  await page.clock.runFor(2_000);
  await expect(done).toHaveCount(0);

  desktop.dialogAnswers.push("/media/usb");
  await page.getByRole("button", { name: "Error report" }).click();
  await expect(page.getByText("Error report saved with 0 entries")).toBeVisible();
  expect(commands(desktop, "export_error_report").map((c) => c.args)).toEqual([{ mediaPath: "/media/usb" }]);
});

test("the chosen receipt printer prints a test receipt as ESC/POS", async ({ page, desktop }) => {
  installFakeProcessor(desktop);
  await page.goto("/en/settings/fiscalization");
  await page.evaluate(() => localStorage.removeItem("pos.fiscalReceiptPrinter.v1"));
  await open(page);
  const printer = page.getByLabel("Printer", { exact: true });
  await expect(printer.locator("option")).toHaveText(["Not set", "ci-raw (default)"]);
  await expect(page.getByRole("button", { name: "Test print" })).toBeDisabled();
  await printer.selectOption("ci-raw");
  await page.getByLabel("Paper width").selectOption("384");
  expect(await page.evaluate(() => localStorage.getItem("pos.fiscalReceiptPrinter.v1"))).toBe('{"printerName":"ci-raw","widthDots":384}');
  await page.getByRole("button", { name: "Test print" }).click();
  await expect(page.getByText("Test receipt printed.")).toBeVisible();
  expect(desktop.prints).toHaveLength(1);
  expect(desktop.prints[0]!.req).toMatchObject({ targetMode: "systemQueue", printerName: "ci-raw" });
  const decoded = decodeEscPos(desktop.prints[0]!.bytes);
  expect(decoded).toMatchObject({ widthDots: 384, cut: true });
  writeFileSync(join(SCREENSHOT_DIR, "fiscalization-test-print.png"), toPng(decoded));
});

test("a V-SDC certificate save sends the file as Base64 and never logs the password", async ({ page, desktop, saveScreenshot }) => {
  installFakeProcessor(desktop);
  const PASSWORD = "Lozinka-9137";
  const bytes = Buffer.from([0x30, 0x82, 0x0a, 0xfb, 0xff, 0x01]);
  await open(page);
  await page.getByLabel("Fiscal device type").selectOption("v-sdc");
  await page.getByLabel("Certificate password").fill("typed-then-discarded");
  await page.getByRole("button", { name: "Discard" }).click();
  await expect(page.getByText("Changes discarded.")).toBeVisible();
  await expect(page.getByLabel("Fiscal device type")).toHaveValue("e-sdc");
  await page.getByLabel("Fiscal device type").selectOption("v-sdc");
  await expect(page.getByLabel("Certificate password")).toHaveValue("");
  const file = page.locator("[data-certificate-input]");
  await file.setInputFiles({ name: "cert.pem", mimeType: "application/octet-stream", buffer: bytes });
  await expect(page.getByText("Please choose a .pfx or .p12 file from PURS.")).toBeVisible();
  await file.setInputFiles({ name: "cert.PFX", mimeType: "application/x-pkcs12", buffer: bytes });
  await expect(page.locator("[data-certificate-name]")).toHaveText("cert.PFX");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Enter the certificate password.")).toBeVisible();
  const before = (await calls("settings.updateFiscalizationSettings")).length;

  await page.getByLabel("Certificate password").fill(PASSWORD);
  await page.getByLabel("PAK", { exact: true }).fill("PAK1234");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Saved. The fiscal device is reachable.")).toBeVisible();
  const sent = (await calls("settings.updateFiscalizationSettings")).slice(before);
  expect(sent.map((c) => c.input)).toEqual([
    { sdcType: "v-sdc", certificateBase64: bytes.toString("base64"), certificateFileName: "cert.PFX", certificatePassword: PASSWORD, certificatePak: "PAK1234" },
  ]);
  await expect(page.getByLabel("Certificate password")).toHaveValue("");
  await expect(page.getByLabel("PAK", { exact: true })).toHaveValue("");
  await expect(page.getByText("Stored: ••••••", { exact: true })).toBeVisible();
  await expect(page.getByText("https://vsdc.sandbox.taxcore.online").first()).toBeVisible();
  await expect(page.getByText("Unsaved changes")).toHaveCount(0);
  await saveScreenshot("certificate-saved");
  expect(desktop.logs.filter((l) => l.message.includes(PASSWORD) || l.message.includes("PAK1234"))).toEqual([]);
});

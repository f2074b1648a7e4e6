// The ticketing settings page against the double inside the fake desktop program: the tab in the
// address, the write-only secrets (never sent untouched, never sent back masked), the tab switch
// that asks first, the template designer's drag stored in label dots, the reference image's checks
// before any upload, and the test print using the saved settings rather than the working copy.
import { createClient } from "../src/contract/client";
import { programContract } from "../test-bench/double/program";
import { expect, test } from "../test-bench/fixtures";
import { callsWithToken } from "../test-bench/doubleCalls";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-ticketsettings-token";
const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });
const DEFAULT_PROFILE = { version: 1 as const, targetMode: "systemQueue" as const, systemQueue: { printerName: "ci-raw" } };
// A 1 × 1 transparent PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

// The page's calls in this organisation; the test's own set-up calls come from Node.
const ownCalls = async () => (await callsWithToken(TOKEN)).filter((c) => c.headers["user-agent"] !== "node");

test.describe.configure({ mode: "serial" });

test.beforeEach(async ({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("the old address lands on the payments tab and an unknown tab shows the embed kit", async ({ page, saveScreenshot }) => {
  await page.goto("/en/settings/msu");
  await expect(page).toHaveURL(/\/settings\/events\?tab=msu$/);
  await expect(page.getByRole("tab", { name: "Payments" })).toHaveAttribute("aria-selected", "true");
  await expect(page.getByRole("heading", { name: "MSU Payment" })).toBeVisible();
  await saveScreenshot("payments");
  await page.goto("/en/settings/events?tab=unknown");
  await expect(page.getByRole("heading", { name: "Seatloom SDK" })).toBeVisible();
  await expect(page).toHaveURL(/tab=sdk$/);
});

test("secrets go only when typed or cleared, never masked, and a bad origin blocks the save", async ({ page, saveScreenshot }) => {
  await backEnd.settings.updateSdkSettings({ siteKey: "pk_live_org", allowedOrigins: ["https://shop.example.rs"], sessionSecret: "seeded-secret-1234" });
  await page.goto("/en/settings/events?tab=sdk");
  const origins = page.getByLabel("Allowed origins");
  await expect(origins).toHaveValue("https://shop.example.rs");
  await expect(page.getByLabel("Session secret (optional)")).toHaveValue("");
  await origins.fill("https://shop.example.rs\nwww.example.rs");
  await page.locator("[data-save]").press("Enter");
  await expect(page.getByText("Each origin must be a full URL with http:// or https:// — check: www.example.rs")).toBeVisible();
  await expect(origins).toBeFocused();
  await saveScreenshot("origin-refused");
  expect((await ownCalls()).filter((c) => c.proc === "settings.updateSdkSettings")).toHaveLength(0);

  await origins.fill("https://shop.example.rs\nhttps://www.example.rs");
  await page.locator("[data-save]").press("Enter");
  await expect(page.getByText("SDK settings saved.")).toBeVisible();
  let updates = (await ownCalls()).filter((c) => c.proc === "settings.updateSdkSettings");
  expect(updates).toHaveLength(1);
  expect(updates[0]!.input).toEqual({ siteKey: "pk_live_org", allowedOrigins: ["https://shop.example.rs", "https://www.example.rs"], returnUrl: null });

  await page.locator("[data-clear-secret='sdk-session-secret']").click();
  await page.locator("[data-save]").press("Enter");
  await expect.poll(async () => (await ownCalls()).filter((c) => c.proc === "settings.updateSdkSettings").length).toBe(2);
  updates = (await ownCalls()).filter((c) => c.proc === "settings.updateSdkSettings");
  expect(updates[1]!.input).toMatchObject({ sessionSecret: null });
  expect((await backEnd.settings.getSdkSettings({})).hasSessionSecret).toBe(false);
  // No call of this organisation ever carried a masked text or the stored secret back.
  for (const call of await ownCalls()) {
    const body = JSON.stringify(call.input ?? null);
    expect(body).not.toContain("••••");
    expect(body).not.toContain("seeded-secret-1234");
  }
});

test("switching tab with unsaved changes asks first", async ({ page }) => {
  await page.goto("/en/settings/events?tab=msu");
  await page.getByLabel("Merchant", { exact: true }).fill("MERCHANT-9");
  await page.getByRole("tab", { name: "Map config" }).click();
  const dialog = page.getByRole("alertdialog");
  await expect(dialog.getByText("Switch tab without saving?")).toBeVisible();
  await dialog.getByRole("button", { name: "Keep editing" }).click();
  await expect(page.getByLabel("Merchant", { exact: true })).toHaveValue("MERCHANT-9");
  await page.getByRole("tab", { name: "Map config" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Switch anyway" }).click();
  await expect(page.getByRole("heading", { name: "Map config", level: 2 })).toBeVisible();
  await expect(page).toHaveURL(/tab=mapConfig$/);
});

test("a text element dragged on the canvas keeps its stored coordinates after saving and reloading", async ({ page, saveScreenshot }) => {
  await backEnd.settings.updateEvTicketPrintSettings({ version: 1, printerProfile: DEFAULT_PROFILE, ticketTemplate: null });
  await page.goto("/en/settings/events?tab=ticketPrint");
  await page.getByRole("button", { name: "Add text" }).click();
  await page.locator("[data-element-sheet]").getByRole("button", { name: "Close" }).first().click();
  const canvas = page.locator("[data-designer-canvas]");
  const scale = Number(await canvas.getAttribute("data-scale"));
  const areaX = Number(await canvas.getAttribute("data-area-x"));
  const areaY = Number(await canvas.getAttribute("data-area-y"));
  // The stage is drawn at data-fit of its size when the page is narrower than the canvas.
  const fit = Number(await canvas.getAttribute("data-fit"));
  const box = (await canvas.locator("canvas").first().boundingBox())!;
  const start = { x: box.x + (areaX + 40 * scale + 4) * fit, y: box.y + (areaY + 40 * scale + 4) * fit };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 60, start.y + 30, { steps: 8 });
  await page.mouse.move(start.x + 120, start.y + 60, { steps: 8 });
  await page.mouse.up();
  await saveScreenshot("dragged");
  await page.locator("[data-save]").press("Enter");
  await expect(page.getByText("Print settings saved.")).toBeVisible();
  const saved = await backEnd.settings.getEvTicketPrintSettings({});
  const added = saved.ticketTemplate!.elements.find((e) => e.id.startsWith("txt-"))!;
  expect(added).toMatchObject({ x: Math.round(40 + 120 / fit / scale), y: Math.round(40 + 60 / fit / scale), field: "eventName" });

  await page.reload();
  await expect(page.locator("[data-ticket-designer]")).toBeVisible();
  const reloaded = await backEnd.settings.getEvTicketPrintSettings({});
  expect(reloaded.ticketTemplate!.elements.find((e) => e.id === added.id)).toMatchObject({ x: added.x, y: added.y });
  await expect(page.getByRole("button", { name: "Save" })).toBeDisabled();
  await page.setViewportSize({ width: 375, height: 800 });
  // The narrow layout draws the designer anew: scrolled to in one step, whichever node is there then.
  await expect(page.locator("[data-ticket-designer]")).toBeVisible();
  await page.evaluate(() => document.querySelector("[data-ticket-designer]")?.scrollIntoView({ block: "start" }));
  await saveScreenshot("designer-narrow");
});

test("the reference image is refused before any upload when too large or of another type, and a good one shows", async ({ page, saveScreenshot }) => {
  await page.goto("/en/settings/events?tab=ticketPrint");
  await page.getByRole("button", { name: "Layout" }).click();
  const sheet = page.locator("[data-layout-sheet]");
  const file = sheet.locator("[data-reference-file]");
  await file.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(1_500_001, 1) });
  await expect(sheet.getByText("Image is too large (max 1.5 MB). Use a smaller or compressed file.")).toBeVisible();
  await file.setInputFiles({ name: "mock.svg", mimeType: "image/svg+xml", buffer: Buffer.from("<svg/>") });
  await expect(sheet.getByText("Use PNG, JPEG, GIF, or WebP.")).toBeVisible();
  expect((await ownCalls()).filter((c) => c.proc === "settings/ticket-print/reference-image")).toHaveLength(0);

  await file.setInputFiles({ name: "mock.png", mimeType: "image/png", buffer: PNG });
  await expect(sheet.locator("[data-reference-thumb]")).toBeVisible();
  const uploads = (await ownCalls()).filter((c) => c.proc === "settings/ticket-print/reference-image");
  expect(uploads).toHaveLength(1);
  expect(uploads[0]!.input).toMatchObject({ name: "mock.png", type: "image/png", size: PNG.length });
  await saveScreenshot("reference-image");
  await sheet.getByLabel("Reference image rotation").selectOption("90");
  await sheet.getByRole("button", { name: "Remove image" }).click();
  await expect(sheet.locator("[data-reference-thumb]")).toHaveCount(0);
  await expect.poll(async () => (await ownCalls()).filter((c) => c.proc === "storage.delete").length).toBe(1);
});

test("test print after an unsaved edit prints the saved template", async ({ page, desktop }) => {
  await backEnd.settings.updateEvTicketPrintSettings({ version: 1, printerProfile: DEFAULT_PROFILE, ticketTemplate: null });
  await page.goto("/en/settings/events?tab=ticketPrint");
  await page.getByRole("button", { name: "Layout" }).click();
  const width = page.locator("[data-layout-sheet]").getByLabel("Width (mm)");
  await width.fill("60");
  await width.blur();
  await page.locator("[data-layout-sheet]").getByRole("button", { name: "Close" }).first().click();
  await expect(page.getByText("Unsaved changes")).toBeVisible();
  page.on("dialog", (d) => void d.dismiss());
  await page.getByRole("button", { name: "Test print" }).click();
  await expect.poll(() => desktop.prints.filter((p) => p.command === "print_tspl").length).toBeGreaterThan(0);
  const job = desktop.prints.filter((p) => p.command === "print_tspl").at(-1)!.bytes.toString("latin1");
  expect(job).toContain("SIZE 80 mm,50 mm\r\n");
  expect(job).not.toContain("SIZE 60 mm");
});

test("the provider page hints local or cloud, refuses a fractional SKU, keeps the token unless typed and maps payments at once", async ({ page, saveScreenshot }) => {
  await backEnd.settings.updateBadiSettings({ enabled: false, authToken: "badi-token-5678" });
  await page.goto("/en/settings/badi");
  await page.getByLabel("Fiscalize tickets through Badi").check();
  const base = page.getByLabel("API address");
  await base.fill("192.168.1.20:8080");
  await expect(page.locator("[data-endpoint-mode='local']")).toBeVisible();
  await expect(page.locator("[data-cloud-credentials]")).toHaveCount(0);
  await base.fill("https://api.badi.example.com");
  await expect(page.locator("[data-endpoint-mode='cloud']")).toBeVisible();
  await expect(page.getByLabel("Auth token")).toHaveValue("");
  await page.getByLabel("Ticket SKU").fill("1.5");
  await page.locator("[data-save]").press("Enter");
  await expect(page.getByText("Enter the ticket product SKU as a whole number of at least 1.")).toBeVisible();
  expect((await ownCalls()).filter((c) => c.proc === "settings.updateBadiSettings")).toHaveLength(0);
  await page.getByLabel("Ticket SKU").fill("101");
  await page.getByLabel("Tax label").fill("Ђ");
  await page.getByLabel("Tax label").press("Enter");
  await page.locator("[data-save]").press("Enter");
  await expect.poll(async () => (await ownCalls()).filter((c) => c.proc === "settings.updateBadiSettings").length).toBe(1);
  const [update] = (await ownCalls()).filter((c) => c.proc === "settings.updateBadiSettings");
  expect(update!.input).toEqual({ enabled: true, baseUrl: "https://api.badi.example.com", clientId: null, storeId: null, ticketSku: 101, ticketSkuByFiscalTax: null, defaultPayment: "cash" });
  expect((await backEnd.settings.getBadiSettings({})).hasAuthToken).toBe(true);
  await saveScreenshot("badi");
  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("badi-narrow");

  await page.getByLabel("Gotovina").selectOption("0");
  await expect.poll(async () => (await ownCalls()).filter((c) => c.proc === "events.updateEvPaymentType").map((c) => c.input)).toEqual([{ id: "pt-cash", fiscalPaymentType: 0 }]);
});

// The till inside the desktop program under the page's clock: the device status report 6 s after
// start, the heartbeat at 20 s, a report on "online"; and a sale signed offline while the back end is
// out of reach, queued, then uploaded once by the next pass.
import { createClient } from "../src/contract/client";
import { expect, test } from "../test-bench/esdc/fixture";
import { installFakeProcessor } from "../test-bench/fakeProcessor";
import { programContract } from "../test-bench/double/program";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-till-token";

const backEnd = createClient(programContract, { baseUrl: `${DOUBLE}/api`, getToken: () => TOKEN, getLocale: () => "en" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

// Two of these tests point the test organisation's device at their own fake E-SDC.
test.describe.configure({ mode: "serial" });

test("the device status 6 s after start, a heartbeat at 20 s, and a report on online", async ({ page, desktop, esdc, consoleGuard, saveScreenshot }) => {
  // This machine's own fiscal processor does not listen here: the heartbeat's local read fails.
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  try {
    installFakeProcessor(desktop);
    desktop.secrets.set("torvik-session", TOKEN);
    const reportsBefore = (await calls("pos.ingestSdcStatus")).length;
    const beatsBefore = (await calls("telemetry.recordHeartbeat")).length;
    await page.clock.install();
    await page.goto("/en/");
    await expect(page.locator("[data-user-menu]")).toBeVisible();
    await page.clock.runFor(6_000);
    await expect.poll(async () => (await calls("pos.ingestSdcStatus")).length).toBe(reportsBefore + 1);
    expect((await calls("pos.ingestSdcStatus")).at(-1)!.input).toMatchObject({ status: { cardConnected: true, isPinRequired: true, uid: "TORVIK01" } });
    expect(esdc.device.log.map((r) => [r.method, r.path])).toContainEqual(["GET", "/api/v3/status"]);

    await page.clock.runFor(14_000);
    await expect.poll(async () => (await calls("telemetry.recordHeartbeat")).length).toBe(beatsBefore + 1);
    const beat = (await calls("telemetry.recordHeartbeat")).at(-1)!.input;
    expect(beat).toMatchObject({
      appVersion: "0.5.34",
      platform: "windows",
      arch: "x86_64",
      outbox: { pending: 0, pendingSales: 0, maxSaleAttempts: 0, oldestPendingSaleAt: null, lastSaleError: null },
      lastCrash: null,
    });
    expect(String(beat.installId)).toMatch(/^[0-9a-f-]{36}$/);

    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await expect.poll(async () => (await calls("pos.ingestSdcStatus")).length).toBe(reportsBefore + 2);
    await saveScreenshot("reported");
  } finally {
    await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: null });
  }
});

test("a sale signed offline is queued and uploaded once when the back end returns", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|ERR_FAILED|Failed to load resource/);
  const processor = installFakeProcessor(desktop);
  desktop.secrets.set("torvik-session", TOKEN);
  await page.goto("/test-bench/offline.html?user=user-till&sales=1");
  // One pass while online keeps the POS context and the capability verdict.
  await page.getByTestId("sync-now").click();
  await expect(page.getByTestId("sync-state")).toHaveText('{"running":false,"ok":true,"errors":{}}');
  const uploadsBefore = (await calls("pos.syncOfflineSales")).length;

  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await page.getByTestId("sign-offline").click();
  await expect(page.getByTestId("signed")).toHaveText("TORVIK01-TORVIK01-1");
  await expect(page.getByTestId("pending")).toHaveText("1");
  await saveScreenshot("queued");

  await page.unroute(`${DOUBLE}/**`);
  await page.getByTestId("sync-now").click();
  await expect(page.getByTestId("pending")).toHaveText("0");
  const uploads = (await calls("pos.syncOfflineSales")).slice(uploadsBefore);
  expect(uploads).toHaveLength(1);
  const [sale] = uploads[0]!.input.sales as { requestId: string; response: { invoiceNumber: string }; request: { items: unknown[] } }[];
  expect(sale!.requestId).toMatch(/^offline-[0-9a-f-]{36}$/);
  expect(sale!.response.invoiceNumber).toBe("TORVIK01-TORVIK01-1");
  expect(sale!.request.items).toEqual([{ name: "Kafa espreso", quantity: 1, unitPrice: 10, totalAmount: 10, labels: ["\u0402"] }]);
  expect(processor.asked).toEqual([sale!.requestId]);
});

test("with the PIN required the dialog opens by itself; a wrong PIN shows the device's refusal, the right one clears the block", async ({ page, desktop, esdc, saveScreenshot }) => {
  await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: esdc.origin });
  try {
    desktop.secrets.set("torvik-session", TOKEN);
    await page.goto("/test-bench/device.html");
    const dialog = page.locator("[data-pin-dialog]");
    await expect(dialog).toBeVisible();
    await expect(page.getByTestId("block-reason")).toHaveAttribute("data-reason", "pin_required");
    await expect(dialog.locator("#sdc-pin")).toHaveAttribute("autocomplete", "one-time-code");
    await dialog.locator("#sdc-pin").fill("0000");
    await dialog.locator("button[type=submit]").click();
    await expect(dialog.getByRole("alert")).toHaveText("The fiscal device refused the PIN (2100)");
    await saveScreenshot("pin-refused");
    await dialog.locator("#sdc-pin").fill("1234");
    await dialog.locator("button[type=submit]").click();
    await expect(dialog).toBeHidden();
    await expect(page.getByTestId("block-reason")).toHaveAttribute("data-reason", "none");
    // The PIN reached the device only as the body of its "pin" calls.
    const pins = desktop.sdc.filter((x) => JSON.stringify(x).includes("api/v3/pin"));
    expect(pins).toHaveLength(2);
    expect(desktop.calls.filter((c) => c.command === "plugin:log|log" && JSON.stringify(c.args).includes("1234"))).toEqual([]);
    await saveScreenshot("pin-verified");
  } finally {
    await backEnd.settings.updateFiscalizationSettings({ sdcType: "e-sdc", apiEndpoint: null });
  }
});

// The home screen and the shell's notifications in the browser against the double, in organisations
// of their own: card events replace one toast, an events-only organisation shows neither the chart nor
// the attention card, and a typed barcode is checked before it opens the products page.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";

const TOKEN = "test-dashboard-token";
const EVENTS_TOKEN = "test-dashboard-events-token";

async function openHome(page: Page): Promise<void> {
  await page.goto("/en/");
  await expect(page.locator("[data-dashboard]")).toBeVisible();
}

test("three card events leave exactly one toast, replaced each time", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await openHome(page);
  await expect.poll(() => desktop.listeners.filter((l) => l.event === "taxcore-lpfr:card-status").length).toBeGreaterThan(0);
  const toasts = page.locator("[data-sonner-toast]");
  const steps = [
    [{ cardPresent: false, readerPresent: true }, "Secure element removed. Invoice signing is disabled until it is back in the reader and unlocked."],
    [{ cardPresent: true, readerPresent: true }, "Secure element detected. Enter the PIN to unlock."],
    [{ cardPresent: true, readerPresent: true, reconnected: true }, "Secure element reconnected and unlocked."],
  ] as const;
  for (const [status, text] of steps) {
    await desktop.emitCardStatus(status);
    await expect(toasts.filter({ hasText: text })).toBeVisible();
    await expect(toasts).toHaveCount(1);
  }
  await saveScreenshot("card-toast");
});

test("the removal toast stays until it is dismissed", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await page.clock.install();
  await openHome(page);
  await expect.poll(() => desktop.listeners.filter((l) => l.event === "taxcore-lpfr:card-status").length).toBeGreaterThan(0);
  await desktop.emitCardStatus({ cardPresent: false, readerPresent: false });
  const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Secure element removed." });
  await expect(toast).toBeVisible();
  await page.clock.runFor(30_000);
  await expect(toast).toBeVisible();
  await toast.getByRole("button", { name: /close/i }).click();
  await expect(toast).toHaveCount(0);
});

test("the dashboard shows its figures, chart and attention items; the bell lists the device alerts", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await openHome(page);
  await expect(page.getByRole("heading", { level: 1 })).toHaveText(/^Good (morning|afternoon|evening), Dara$/);
  for (const tile of ["revenue30d", "issuedInvoices", "unpaid", "activeEvents"]) {
    await expect(page.locator(`[data-tile="${tile}"]`)).toBeVisible();
  }
  await expect(page.locator('[data-tile="unpaid"]')).toContainText("M RSD");
  await expect(page.locator("[data-sales-chart] .recharts-bar-rectangle").first()).toBeVisible();
  const attention = page.locator("aside[data-attention]");
  await expect(attention.locator("[data-attention-item]")).toHaveCount(4);
  await expect(attention).toContainText("SEF rejected invoice F-087/2026");
  await expect(attention).toContainText("Reason: Pogrešan PIB kupca");
  await expect(attention).toContainText("In 20 days");
  await saveScreenshot("wide");
  await page.getByRole("radio", { name: "7d" }).click();
  await expect(page.locator("[data-sales-chart] .recharts-bar-rectangle").first()).toBeVisible();

  // The organisation has no fiscal device set up: the bell carries that alert, read once opened.
  const bell = page.locator("[data-bell]");
  await expect(bell).toHaveAccessibleName("1 unread notifications");
  await bell.click();
  const panel = page.getByRole("dialog", { name: "Notifications" });
  await expect(panel.locator('[data-notification="sdc-not-configured"]')).toContainText("Fiscal device not configured");
  await expect(panel.getByRole("link", { name: "Open fiscalization settings" })).toHaveAttribute("href", /\/settings\/fiscalization$/);
  await expect(panel.getByRole("button", { name: "Dismiss" })).toHaveCount(0);
  await saveScreenshot("notifications");
  await page.keyboard.press("Escape");
  await expect(bell).toHaveAccessibleName("Open notifications");
  await expect(page.locator("[data-device-badge]")).toHaveCount(0);
});

test("an events-only organisation shows no chart and no attention card", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", EVENTS_TOKEN);
  await openHome(page);
  await expect(page.locator('[data-tile="activeEvents"]')).toBeVisible();
  await expect(page.locator('[data-tile="revenue30d"]')).toHaveCount(0);
  await expect(page.locator("[data-sales-chart]")).toHaveCount(0);
  await expect(page.locator("[data-attention]")).toHaveCount(0);
  await expect(page.getByRole("tab")).toHaveText(["Events"]);
  await saveScreenshot("events-only");
});

test.describe("on a narrow screen", () => {
  test.use({ viewport: { width: 375, height: 800 } });

  test("a typed barcode of 7 characters is refused and 8 digits open the products page", async ({ page, desktop, saveScreenshot }) => {
    desktop.secrets.set("torvik-session", TOKEN);
    await openHome(page);
    await expect(page.locator("[data-fab]")).toBeVisible();
    await saveScreenshot("narrow");
    await page.locator("[data-quick-scan]").click();
    const dialog = page.getByRole("dialog", { name: "Scan barcode" });
    await expect(dialog.locator('[data-scanner-state="unsupported"]')).toBeVisible();
    await expect(dialog.getByLabel("Type the barcode number")).toBeVisible();
    await dialog.getByLabel("Type the barcode number").fill("1234567");
    await dialog.getByRole("button", { name: "Find" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("A barcode has 8 to 14 characters.");
    await saveScreenshot("barcode-refused");
    await dialog.getByLabel("Type the barcode number").fill("8600 0001");
    await dialog.getByRole("button", { name: "Find" }).click();
    // The products page takes the code from its address and opens the create sheet with it.
    await expect(page.getByRole("dialog", { name: "New product" }).getByLabel("GTIN")).toHaveValue("86000001");
  });

  test("a code seen by the camera's detector opens the products page", async ({ page, desktop }) => {
    await page.addInitScript(() => {
      class FakeDetector {
        async detect() {
          return [{ rawValue: "12" }, { rawValue: "5901234123457" }];
        }
      }
      (window as unknown as { BarcodeDetector: unknown }).BarcodeDetector = FakeDetector;
      const stream = () => {
        const canvas = document.createElement("canvas");
        return canvas.captureStream();
      };
      Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia: async () => stream() } });
    });
    desktop.secrets.set("torvik-session", TOKEN);
    await openHome(page);
    await page.locator("[data-quick-scan]").click();
    await expect(page.getByRole("dialog", { name: "New product" }).getByLabel("GTIN")).toHaveValue("5901234123457");
  });
});

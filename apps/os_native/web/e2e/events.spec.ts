// The event screens in the browser against the double: the list with the server's sold counts, and
// with the double stopped the synchronised copy with dashes for what needs the server.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

// The keys of the shape snapshots in the page's browser database.
function snapshotKeys(page: Page): Promise<string[]> {
  return page.evaluate(
    () =>
      new Promise<string[]>((resolve) => {
        const open = indexedDB.open("torvik-local");
        open.onerror = () => resolve([]);
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains("shape-cache")) {
            db.close();
            resolve([]);
            return;
          }
          const keys = db.transaction("shape-cache").objectStore("shape-cache").getAllKeys();
          keys.onsuccess = () => {
            db.close();
            resolve(keys.result.map(String));
          };
          keys.onerror = () => resolve([]);
        };
      }),
  );
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", "test-events-token");
});

test("offline the events list shows dashes for sold counts, and the event page's Tickets and Add display are disabled", async ({ page, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to fetch|Failed to load resource/);
  await page.goto("/en/events");
  const hamlet = page.getByRole("row").filter({ has: page.getByRole("link", { name: "Hamlet", exact: true }) });
  await expect(hamlet.locator("[data-sold]")).toHaveText("64");
  await expect(page.getByText("events in total")).toBeVisible();
  await expect.poll(() => snapshotKeys(page), { timeout: 15_000 }).toEqual(expect.arrayContaining([expect.stringContaining("event-displays"), expect.stringContaining("event-locations")]));
  await saveScreenshot("list");

  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await page.reload();
  await expect(page.locator("[data-offline-notice]")).toContainText("No connection to the server. Showing the copy saved on this device");
  await expect(hamlet.locator("[data-unavailable]")).toHaveCount(2);
  await expect(hamlet.locator("[data-unavailable]").first()).toHaveText("—");
  await expect(hamlet.locator("[data-unavailable]").first()).toHaveAttribute("title", "Not available offline");
  await expect(page.locator("[data-create-button]")).toHaveCount(0);
  await saveScreenshot("offline-list");

  await hamlet.getByRole("link", { name: "Hamlet", exact: true }).click();
  await expect(page.getByRole("heading", { name: /Hamlet/ })).toBeVisible();
  await expect(page.getByRole("button", { name: "Tickets" })).toBeDisabled();
  await expect(page.getByRole("button", { name: "Add display" })).toBeDisabled();
  await expect(page.locator("[data-displays-table] tbody tr")).toHaveCount(2);
  await saveScreenshot("offline-event");
});

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

test("price zones of a display are saved, changed and deleted as one group over two sections", async ({ page, saveScreenshot }) => {
  await page.goto("/en/events/ev-hamlet");
  await page.locator('[data-display-actions="disp-hamlet-1"]').getByRole("button", { name: "Price zones" }).click();
  const sheet = page.locator("[data-zones-sheet]");
  await expect(sheet.getByText("No price zones yet. Add a default or section zone.")).toBeVisible();
  await sheet.getByRole("button", { name: "Add price zone" }).click();
  await sheet.getByLabel("Zone name").fill(" Standard ");
  await sheet.getByLabel("Base price").fill("1500");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(page.getByText("Pick at least one section.")).toBeVisible();
  await sheet.getByLabel("Parter").check();
  await sheet.getByLabel("Balkon levo").check();
  await sheet.getByRole("button", { name: "Save" }).click();
  const group = sheet.locator('[data-zone-group="Standard"]');
  await expect(group).toContainText("Parter, Balkon levo");
  await expect(group).toContainText("1500.00 RSD");
  await group.getByRole("button", { name: "Edit" }).click();
  await sheet.getByLabel("Base price").fill("1800");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(group).toContainText("1800.00 RSD");
  const saves = (await calls("events.saveEvPriceZoneGroup")).filter((c) => c.input?.displayId === "disp-hamlet-1");
  expect(saves.map((c) => [(c.input!.zoneIds as string[]).length, c.input!.basePrice, c.input!.name, c.input!.scopes])).toEqual([
    [0, "1500", "Standard", ["loc-velika-sec-1", "loc-velika-sec-2"]],
    [2, "1800", "Standard", ["loc-velika-sec-1", "loc-velika-sec-2"]],
  ]);
  await saveScreenshot("price-zones");
  await group.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
  await expect(sheet.getByText("No price zones yet. Add a default or section zone.")).toBeVisible();
});

test("editing a display keeps the eyebrows and section notes the form has no fields for", async ({ page }) => {
  await page.goto("/en/events/ev-hamlet");
  await page.locator('[data-display-actions="disp-hamlet-2"]').getByRole("button", { name: "Edit display" }).click();
  const sheet = page.locator("[data-display-sheet]");
  await expect(sheet.getByLabel("Genre")).toHaveValue("drama");
  await expect(sheet.getByText("Offer this display through the embed SDK. Off = box office only.")).toBeVisible();
  await sheet.getByLabel("Genre").fill(" komedija ");
  await sheet.getByLabel("Duration (minutes)").fill("95");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(sheet).toHaveCount(0);
  const sent = (await calls("events.updateEvDisplay")).filter((c) => c.input?.id === "disp-hamlet-2").at(-1);
  expect(sent?.input?.presentation).toEqual({ genre: "komedija", durationMinutes: 95, eyebrowLeft: "Sezona 2026/27", sectionNotes: { "loc-velika-sec-1": { line1: "Ulaz A" } } });
});

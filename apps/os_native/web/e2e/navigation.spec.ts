// The shell's navigation against the back-end double: the plan's menu and its copy for offline use,
// the organisation switcher, the breadcrumb, the tab bar of narrow screens, and the about dialog.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

async function menuCalls(page: Page): Promise<number> {
  const answer = await page.request.get(`${DOUBLE}/__double/calls?proc=menu.getMenuItems`);
  return ((await answer.json()) as unknown[]).length;
}

const group = (page: Page, id: string) => page.locator(`[data-nav-group="${id}"]`);

test("the shell at 1024 px: the plan's groups, the breadcrumb of the active item, no tab bar", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-shell-token");
  await page.goto("/pos/invoices?direction=sales&documentKind=fiscal");
  await expect(page.getByRole("navigation", { name: "Putanja" })).toHaveText("ProdajaFaktureFiskalni račun");
  await expect(page.locator(".nav-subitem.active")).toHaveText("Fiskalni račun");
  await expect(page.locator(".nav-item.active")).toHaveCount(0);
  await expect(page.locator('[data-sidebar] [aria-current="page"]')).toHaveText("Fiskalni račun");
  await expect(group(page, "administration")).toBeVisible();
  await expect(page.locator("[data-tab-bar]")).toHaveCount(0);
  await saveScreenshot("shell-1024");
  await page.keyboard.press("Control+b");
  await expect(page.locator("[data-sidebar=icons]")).toBeVisible();
  await page.keyboard.press("Control+b");
  await expect(page.locator("[data-sidebar=open]")).toBeVisible();
});

test.describe("at 375 px", () => {
  test.use({ viewport: { width: 375, height: 740 } });
  test("the tab bar is there and More opens the sidebar sheet", async ({ page, desktop, saveScreenshot }) => {
    desktop.secrets.set("torvik-session", "test-shell-token");
    await page.goto("/");
    const tabs = page.getByRole("navigation", { name: "Glavna navigacija" });
    await expect(tabs).toBeVisible();
    await expect(tabs.locator(".tab")).toHaveText(["Početna", "Fakture", "Partneri", "Još"]);
    await expect(tabs.locator(".tab.active")).toHaveText("Početna");
    await expect(page.locator("[data-header=narrow]")).toContainText("PIB 101234569");
    await saveScreenshot("shell-375");
    await tabs.getByRole("button", { name: "Još" }).click();
    await expect(page.locator("[data-sidebar=sheet]")).toBeVisible();
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await saveScreenshot("shell-375-sheet");
    await page.locator("[data-sidebar=sheet]").getByRole("link", { name: "Poslovni partneri" }).click();
    await expect(page.locator("[data-sidebar=sheet]")).toHaveCount(0);
    await expect(page).toHaveURL(/\/pos\/customers$/);
    await expect(tabs.locator(".tab.active")).toHaveText("Partneri");
  });
});

test("switching organisation from the switcher reloads the menu", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-multi-token");
  await page.goto("/");
  await expect(group(page, "sales")).toBeVisible();
  const before = await menuCalls(page);
  await page.locator("[data-org-switcher]").click();
  await expect(page.getByRole("menu")).toContainText("Firme");
  await page.locator('[data-org-option="org-events"]').click();
  await expect(page.locator("[data-org-switcher]")).toContainText("Dvorana Srbija d.o.o.");
  await expect(group(page, "ticketing-0")).toBeVisible();
  await expect(group(page, "sales")).toHaveCount(0);
  await expect(group(page, "crm")).toHaveCount(0);
  expect(await menuCalls(page)).toBeGreaterThan(before);
  expect(await page.evaluate(() => localStorage.getItem("torvik.menu.org-test"))).toBeNull();
  expect(await page.evaluate(() => localStorage.getItem("torvik.menu.org-events"))).toContain('"Events"');
});

test("with the double stopped, the stored menu is shown", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to fetch|Failed to load resource/);
  desktop.secrets.set("torvik-session", "test-shell-token");
  await page.goto("/");
  await expect(group(page, "sales")).toBeVisible();
  await expect.poll(() => page.evaluate(() => localStorage.getItem("torvik.menu.org-test"))).not.toBeNull();
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
  await page.reload();
  await expect(page.locator("[data-offline-user]")).toBeVisible();
  await expect(group(page, "sales")).toBeVisible();
  await expect(group(page, "ticketing-0")).toBeVisible();
  await saveScreenshot("offline-menu");
});

test("the about dialog shows not configured for a missing value", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-shell-token");
  await page.goto("/");
  await page.locator("[data-user-menu]").click();
  await page.getByRole("menuitem", { name: "O ovom softveru" }).click();
  const dialog = page.getByRole("dialog", { name: "O ovom softveru" });
  await expect(dialog).toContainText("Torvik ESIR");
  await expect(dialog.locator(".fact").filter({ hasText: "Evidencioni broj ESIR-a" }).locator("em")).toHaveText("nije podešeno");
  await expect(dialog).toContainText("Podrška: podrska@torvik.test · +381 11 123 4567");
  await expect(dialog.getByRole("link", { name: "Dokumentacija softvera" })).toHaveAttribute("rel", "noopener noreferrer");
  await saveScreenshot("about");
  await dialog.getByRole("link", { name: "Dokumentacija softvera" }).click();
  await expect.poll(() => desktop.calls.filter((c) => c.command === "plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://docs.torvik.test/esir" }]);
});

test("the settings layout lists the member's pages with the security page last", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-shell-token");
  await page.goto("/settings/members");
  const list = page.locator("[data-settings-list]");
  await expect(list.locator(".settings-entry.active")).toHaveText("Članovi");
  await expect(list.locator(".settings-entry").last()).toHaveText("Bezbednost");
  await expect(page.getByRole("navigation", { name: "Putanja" })).toHaveText("Podešavanja");
  await saveScreenshot("settings");
});

// The shell's start in the browser: signing in, the stored token, offline grace, sign-out, the route
// tree's locale, not-found, redirects and route access, against the back-end double and the fake
// desktop program.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const HOUR = 60 * 60 * 1000;

// The double as if stopped: every connection to it is refused.
async function stopDouble(page: Page): Promise<void> {
  await page.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
}

function watchPolicy(page: Page): string[] {
  const violations: string[] = [];
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) {
      violations.push(m.text());
    }
  });
  return violations;
}

async function signIn(page: Page, email = "owner@test.torvik.local"): Promise<void> {
  await page.goto("/login");
  await page.getByLabel("Imejl").fill(email);
  await page.getByLabel("Lozinka").fill("torvik-test");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page.locator("[data-user-menu]")).toBeVisible();
}

test("signing in keeps the token in the secure storage only, and the shell shows the user", async ({ page, desktop, saveScreenshot }) => {
  const violations = watchPolicy(page);
  await signIn(page);
  expect(desktop.secrets.get("torvik-session")).toBe("test-owner-token");
  const local = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`));
  expect(local.some((entry) => entry.includes("test-owner-token"))).toBe(false);
  await expect(page.locator("[data-user-menu]")).toContainText("Olivera Vlasnik");
  await expect(page).toHaveURL(/\/$/);
  await saveScreenshot("signed-in");
  expect(violations).toEqual([]);
});

test("with the credential store refusing, a reload asks for a sign-in", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/secure-storage|credential store/);
  desktop.refuseSecureStorage = true;
  await signIn(page);
  expect(desktop.secrets.size).toBe(0);
  expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain("test-owner-token");
  await page.reload();
  await expect(page).toHaveURL(/\/login$/);
});

test("a 401 from get-session removes the stored token and opens the sign-in page", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/401/);
  desktop.secrets.set("torvik-session", "forged-token");
  await page.goto("/");
  await expect(page).toHaveURL(/\/login$/);
  await expect.poll(() => desktop.secrets.has("torvik-session")).toBe(false);
});

test("with the server gone a reload keeps the shell under grace, and 721 hours later goes to /login", async ({ page, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to fetch|Failed to load resource/);
  await page.clock.install();
  await signIn(page);
  await stopDouble(page);
  await page.reload();
  await expect(page.locator("[data-offline-user]")).toBeVisible();
  await expect(page.locator("[data-user-menu]")).toHaveCount(0);
  await saveScreenshot("grace");
  await page.clock.setSystemTime(Date.now() + 721 * HOUR);
  await page.reload();
  await expect(page).toHaveURL(/\/login$/);
});

test("sign-out with the server gone is refused and clears nothing", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  await signIn(page);
  await stopDouble(page);
  await page.locator("[data-user-menu]").click();
  await page.getByRole("menuitem", { name: "Odjavi se" }).click();
  await expect(page.getByText("Odjava nije moguća dok je server nedostupan")).toBeVisible();
  expect(desktop.secrets.get("torvik-session")).toBe("test-owner-token");
  expect(await page.evaluate(() => localStorage.getItem("torvik.offline-session"))).not.toBeNull();
  await expect(page).toHaveURL(/\/$/);
  await saveScreenshot("sign-out-refused");
});

test("the locale segment: /en is English, /sr and an unknown segment are Not Found", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-owner-token");
  await page.goto("/en/pos/invoices");
  await expect(page.getByRole("heading", { name: "Invoices and fiscal receipts" })).toBeVisible();
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
  for (const path of ["/sr/pos/invoices", "/xyz"]) {
    await page.goto(path);
    await expect(page.getByText("Not Found", { exact: true })).toBeVisible();
  }
});

test("an old settings path ends on its page and tab and leaves no history entry", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-owner-token");
  await page.goto("/pos/products");
  await expect(page.getByRole("heading", { name: "Proizvodi" })).toBeVisible();
  await page.evaluate(() => {
    history.pushState({}, "", "/settings/sdk");
    dispatchEvent(new PopStateEvent("popstate"));
  });
  await expect(page).toHaveURL(/\/settings\/events\?tab=sdk$/);
  await page.goBack();
  await expect(page).toHaveURL(/\/pos\/products$/);
});

test("a route the member may not open goes to the home page", async ({ page, desktop, consoleGuard }) => {
  consoleGuard.allow(/Access denied/);
  desktop.secrets.set("torvik-session", "test-member-token");
  await page.goto("/settings/storage");
  await expect(page).toHaveURL(/\/$/);
  await expect(page.getByRole("heading", { name: /^(Dobro jutro|Dobar dan|Dobro veče), Milan$/ })).toBeVisible();
});

test.describe("in a plain browser", () => {
  test.use({ inDesktop: false });
  test("F12 asks nothing of a desktop program", async ({ page, desktop }) => {
    await page.goto("/login");
    await page.keyboard.press("F12");
    await page.keyboard.press("Control+Shift+I");
    expect(desktop.calls.filter((c) => c.command.includes("devtools"))).toEqual([]);
  });
});

test("a screen module the server no longer has reloads the page once, then shows the route error screen", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/404|dynamically imported module|\[route\] failed to load/);
  desktop.secrets.set("torvik-session", "test-owner-token");
  // The loads during which the module was asked for: a screen with styles of its own is asked for
  // twice a load (its preload and its import), so the count per load is the browser's affair.
  const askedIn = new Set<number>();
  let documents = 0;
  page.on("request", (request) => (request.isNavigationRequest() && request.frame() === page.mainFrame() ? (documents += 1) : undefined));
  let loads = 0;
  await page.route(/\/assets\/Products-[^/]*\.js$/, (route) => {
    askedIn.add(documents);
    return route.fulfill({ status: 404, body: "gone" });
  });
  page.on("load", () => (loads += 1));
  await page.goto("/pos/products");
  await expect(page.getByRole("heading", { name: "Ova stranica nije mogla da se otvori" })).toBeVisible();
  expect(loads).toBe(2);
  expect([...askedIn].sort()).toEqual([1, 2]);
  await expect(page.getByRole("button", { name: "Pokušaj ponovo" })).toBeEnabled();
  await expect(page.getByRole("link", { name: "Početna stranica" })).toHaveAttribute("href", "/");
  await saveScreenshot("lost-module");
});

test("with the build's update switch off the prompt asks the updater nothing and logs one line", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-owner-token");
  await page.goto("/");
  await expect(page.getByRole("heading", { name: /^(Dobro jutro|Dobar dan|Dobro veče), Olivera$/ })).toBeVisible();
  await expect.poll(() => desktop.logs.map((l) => l.message).filter((m) => m.includes("desktop-updater"))).toEqual([
    "[desktop-updater] skipped: PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED is not true",
  ]);
  expect(desktop.calls.filter((c) => c.command.startsWith("plugin:updater|"))).toEqual([]);
});

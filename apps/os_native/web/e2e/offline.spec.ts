// The offline store in the browser: queued receipts hold back a sign-out, snapshots serve the readers
// after a restart with the back end gone, and "sync now" runs one pass.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";
import { putOutboxEntries } from "../test-bench/outbox";

const DOUBLE = origins.double;

// Queues `count` offline receipts of the organisation.
async function queue(page: Page, count: number, organizationId = "org-test"): Promise<void> {
  const createdAt = new Date().toISOString();
  await putOutboxEntries(
    page,
    Array.from({ length: count }, (_, i) => ({
      kind: "pos.offlineSale",
      payload: { requestId: `offline-e2e-${i}` },
      createdAt,
      attempts: 0,
      lastError: null,
      organizationId,
      userId: "user-owner",
    })),
  );
}

async function syncCalls(token: string): Promise<string[]> {
  const calls = (await (await fetch(`${DOUBLE}/__double/calls`)).json()) as { proc: string; headers: Record<string, string> }[];
  return calls.filter((c) => c.proc.startsWith("sync/") && c.headers.authorization === `Bearer ${token}`).map((c) => c.proc.slice(5));
}

test("signing out with one offline receipt queued shows the singular text and stays signed in", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-owner-token");
  await page.goto("/en/");
  await expect(page.locator("[data-user-menu]")).toBeVisible();
  await queue(page, 1);
  await page.locator("[data-user-menu]").click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await expect(page.getByText("1 offline receipt is still waiting to upload. Sync it before signing out.")).toBeVisible();
  await expect(page.locator("[data-user-menu]")).toBeVisible();
  expect(desktop.secrets.get("torvik-session")).toBe("test-owner-token");
  await saveScreenshot("sign-out-pending");
});

test("switching organisation with two queued receipts is refused with the plural text and stays", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-member-token");
  await page.goto("/test-bench/offline.html?user=user-member");
  await queue(page, 2);
  await page.reload();
  await expect(page.getByTestId("pending")).toHaveText("2");
  await page.getByTestId("switch").click();
  await expect(page.getByTestId("toast")).toHaveText("2 offline receipts for this organization are still waiting to upload. Sync them before switching.");
  const calls = (await (await fetch(`${DOUBLE}/__double/calls?proc=organizations.setActiveOrganization`)).json()) as { headers: Record<string, string> }[];
  expect(calls.filter((c) => c.headers.authorization === "Bearer test-member-token")).toEqual([]);
  // The drain before leaving was one pass.
  const pass = await syncCalls("test-member-token");
  expect(pass).toContain("products");
  expect(new Set(pass).size).toBe(pass.length);
  await expect(page.getByTestId("pending")).toHaveText("2");
});

test("the pending count, and \"sync now\" runs one pass", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-admin-token");
  await page.goto("/test-bench/offline.html?user=user-admin");
  await expect(page.getByTestId("pending")).toHaveText("0");
  await queue(page, 2);
  await page.reload();
  await expect(page.getByTestId("pending")).toHaveText("2");
  const before = await syncCalls("test-admin-token");
  await page.getByTestId("sync-now").click();
  await expect(page.getByTestId("sync-state")).toHaveText('{"running":false,"ok":true,"errors":{}}');
  const pass = (await syncCalls("test-admin-token")).slice(before.length);
  expect(pass).toEqual(expect.arrayContaining(["products", "invoices", "fiscal-invoices", "invoice-items", "partners"]));
  expect(new Set(pass).size).toBe(pass.length);
  // No handler for offline sales in this build: both stay queued.
  await expect(page.getByTestId("pending")).toHaveText("2");
});

test("after a restart on the same storage with the double stopped, the readers serve their snapshots", async ({ page, desktop, browser, consoleGuard }) => {
  consoleGuard.allow(/ERR_CONNECTION_REFUSED|Failed to load resource/);
  desktop.secrets.set("torvik-session", "test-owner-token");
  await page.goto("/test-bench/offline.html");
  await page.getByTestId("sync-now").click();
  await expect(page.getByTestId("sync-state")).toHaveText('{"running":false,"ok":true,"errors":{}}');
  const storage = await page.context().storageState({ indexedDB: true });

  const restarted = await browser.newContext({ storageState: storage });
  try {
    await restarted.route(`${DOUBLE}/**`, (route) => route.abort("connectionrefused"));
    const again = await restarted.newPage();
    await again.goto("/test-bench/offline.html");
    await again.getByTestId("read").click();
    await expect(again.getByTestId("products").locator("li")).toHaveText(["Hleb beli", "Kafa espreso", "Voda 0,5 l"]);
    await expect(again.getByTestId("partners").locator("li")).toHaveText(["Alfa d.o.o.", "Beta Trade"]);
  } finally {
    await restarted.close();
  }
});

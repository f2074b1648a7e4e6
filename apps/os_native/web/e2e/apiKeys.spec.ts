// The API keys page in the browser against the double: a created key is shown once and is gone after
// "Done" from the page, local storage, the browser database and the log lines; the expiry sent; an
// admin who is not the owner sees the list without create or revoke.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

async function open(page: Page): Promise<void> {
  await page.goto("/en/settings/api-keys");
  await expect(page.getByRole("heading", { name: "API keys", exact: true })).toBeVisible();
}

async function create(page: Page, name: string, expiry?: string): Promise<string> {
  await page.getByRole("button", { name: "Create key" }).click();
  const dialog = page.getByRole("dialog", { name: "New API key" });
  await dialog.getByLabel("Name").fill(`  ${name}  `);
  if (expiry) {
    await dialog.getByLabel("Expires").selectOption({ label: expiry });
  }
  await dialog.getByRole("button", { name: "Create key" }).click();
  const shown = page.locator("[data-new-key]");
  await expect(shown).toHaveValue(/^tk_[0-9a-f]{48}$/);
  return shown.inputValue();
}

test("a created key shows once and is gone after Done; 90 days by default and null for Never", async ({ page, desktop, context, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-connect-token");
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await open(page);
  const before = (await calls("settings.createApiKey")).length;
  const name = `Shop ${Date.now()}`;
  const key = await create(page, name);
  await expect(page.getByRole("dialog")).toContainText(`Key "${name}" created`);
  await page.getByRole("button", { name: "Copy" }).click();
  await expect(page.getByRole("button", { name: "Copied" })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(key);
  await saveScreenshot("created");
  await page.getByRole("button", { name: "Done" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
  const row = page.locator(`[data-api-key="${name}"]`);
  await expect(row).toContainText("Active");
  await expect(row).toContainText(`${key.slice(0, 9)}…`);

  expect(await page.content()).not.toContain(key);
  expect(await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }))).not.toContain(key);
  expect(JSON.stringify(await page.context().storageState({ indexedDB: true }))).not.toContain(key);
  expect(desktop.logs.filter((l) => l.message.includes(key))).toEqual([]);
  expect(page.url()).not.toContain(key);

  await page.evaluate(() => navigator.clipboard.writeText(""));
  await create(page, `${name} forever`, "Never");
  await page.getByRole("button", { name: "Done" }).click();
  const sent = (await calls("settings.createApiKey")).slice(before).map((c) => c.input);
  expect(sent).toEqual([
    { name, expiresInDays: 90 },
    { name: `${name} forever`, expiresInDays: null },
  ]);
  await expect(page.locator(`[data-api-key="${name} forever"]`)).toContainText("Expires: Never");
  await saveScreenshot("list");
});

test("the owner revokes a key after the question; an admin sees the list without create or revoke", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-connect-token");
  await open(page);
  const name = `Revoked ${Date.now()}`;
  await create(page, name);
  await page.getByRole("button", { name: "Done" }).click();
  const row = page.locator(`[data-api-key="${name}"]`);
  await row.getByRole("button", { name: "Revoke" }).click();
  const question = page.getByRole("alertdialog");
  await expect(question).toContainText(`Revoke "${name}"?`);
  await question.getByRole("button", { name: "Revoke" }).click();
  await expect(page.getByText("API key revoked.")).toBeVisible();
  await expect(row).toContainText("Revoked");
  await expect(row.getByRole("button", { name: "Revoke" })).toHaveCount(0);

  desktop.secrets.set("torvik-session", "test-connect-admin-token");
  await open(page);
  await expect(page.getByText("Only an organization owner can create or revoke API keys. You can see the keys that exist.")).toBeVisible();
  await expect(page.locator(`[data-api-key="${name}"]`)).toBeVisible();
  await expect(page.locator("[data-api-key-list]").getByRole("button")).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Create key" })).toHaveCount(0);
  await expect(page.locator("[data-api-key-usage]")).toContainText("Authorization: Bearer tk_…");
  await saveScreenshot("admin");
});

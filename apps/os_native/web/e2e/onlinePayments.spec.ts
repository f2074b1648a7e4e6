// The online payments page in the browser against the double: the enable guard sends nothing, the
// store key and API password go only when changed (null when emptied), and the webhook signing
// secret is shown masked, copied whole, and shown whole once after a rotation.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-connect-token";

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

async function storedSecret(): Promise<string> {
  const answer = await fetch(`${DOUBLE}/api/payments/intesa/settings`, { headers: { authorization: `Bearer ${TOKEN}` } });
  return ((await answer.json()) as { webhookSecret: string }).webhookSecret;
}

async function open(page: Page): Promise<void> {
  await page.goto("/en/settings/online-payments");
  await expect(page.getByRole("heading", { name: "Online card payments", exact: true })).toBeVisible();
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("enabling without a merchant id sends nothing; only changed secrets are sent, an emptied store key as null", async ({ page, saveScreenshot }) => {
  await open(page);
  const before = (await calls("payments.updateIntesaSettings")).length;
  const save = page.getByRole("button", { name: "Save", exact: true });
  await page.getByLabel("Accept card payments").check();
  await page.getByLabel("Store key").fill("store-5678");
  await save.click();
  await expect(page.getByText("Enter the merchant ID and store key first.")).toBeVisible();
  expect((await calls("payments.updateIntesaSettings")).length).toBe(before);

  await page.getByLabel("Merchant ID (clientid)").fill(" 13IN001234 ");
  await page.getByLabel("API user password").fill("pass-word");
  await save.click();
  await expect(page.getByText("Online payment settings saved.")).toBeVisible();
  await expect(page.getByLabel("Store key")).toHaveValue("••••5678");
  await expect(page.locator("[data-webhook-secret]")).toHaveValue(/^•{12}[0-9a-f]{4}$/);

  await page.getByLabel("Bank environment").selectOption("production");
  await save.click();
  await expect(page.getByText("Unsaved changes")).toHaveCount(0);
  await expect(page.getByText("https://bib.eway2pay.com/fim/est3Dgate")).toBeVisible();
  await page.getByLabel("Accept card payments").uncheck();
  await page.getByLabel("Store key").fill("");
  await save.click();
  await expect(page.getByLabel("Store key")).toHaveValue("");
  await saveScreenshot("saved");
  const sent = (await calls("payments.updateIntesaSettings")).slice(before).map((c) => c.input);
  expect(sent).toEqual([
    { enabled: true, environment: "test", clientId: "13IN001234", apiUser: null, transactionType: "Auth", lang: "sr", storeKey: "store-5678", apiPassword: "pass-word" },
    { enabled: true, environment: "production", clientId: "13IN001234", apiUser: null, transactionType: "Auth", lang: "sr" },
    { enabled: false, environment: "production", clientId: "13IN001234", apiUser: null, transactionType: "Auth", lang: "sr", storeKey: null },
  ]);
});

test("the secret is copied whole while shown masked, and a rotation shows the new one once", async ({ page, context, desktop, saveScreenshot }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await open(page);
  const field = page.locator("[data-webhook-secret]");
  const first = await storedSecret();
  await expect(field).toHaveValue(`${"•".repeat(12)}${first.slice(-4)}`);
  await page.getByRole("button", { name: "Copy" }).click();
  await expect(page.getByText("Copied.")).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(first);

  await page.getByRole("button", { name: "New secret" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "New secret" }).click();
  await expect(page.getByText("New signing secret issued. Update it in your shop.")).toBeVisible();
  const rotated = await storedSecret();
  expect(rotated).not.toBe(first);
  await expect(field).toHaveValue(rotated);
  await saveScreenshot("rotated");
  await open(page);
  await expect(field).toHaveValue(`${"•".repeat(12)}${rotated.slice(-4)}`);
  expect(JSON.stringify(await page.context().storageState({ indexedDB: true }))).not.toContain(rotated);
  expect(desktop.logs.filter((l) => l.message.includes(rotated) || l.message.includes(first))).toEqual([]);
});

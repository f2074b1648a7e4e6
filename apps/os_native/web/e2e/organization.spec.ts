// The organisation settings page in the browser against the double: the trimmed save, a failed save
// keeping the edits, the leave guard, the logo checks and upload failures, and clearing data behind
// the fiscal-record block and the typed name. The tests share the test organisation, so they run in turn.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-owner-token";
const NAME = "Test d.o.o.";

test.describe.configure({ mode: "serial" });

async function control(path: string, body: unknown): Promise<void> {
  const answer = await fetch(`${DOUBLE}/__double/${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  expect(answer.ok).toBe(true);
}

async function updateProfile(input: Record<string, unknown>): Promise<void> {
  const answer = await fetch(`${DOUBLE}/api/organizations/current/update`, {
    method: "POST",
    headers: { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
    body: JSON.stringify(input),
  });
  expect(answer.status).toBe(200);
}

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

async function open(page: Page): Promise<void> {
  await page.goto("/en/settings/organization");
  await expect(page.getByLabel("Organization name")).toHaveValue(NAME);
}

test.beforeEach(async ({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  await updateProfile({ name: NAME, city: "Novi Sad", street: null, logo: null });
});

test("a name with blanks around it and a cleared city save trimmed, with the city null, and the form is clean", async ({ page, saveScreenshot }) => {
  await open(page);
  await saveScreenshot("loaded");
  const before = (await calls("organizations.updateCurrent")).length;
  await page.getByLabel("Organization name").fill(`  ${NAME}  `);
  await expect(page.getByText("Unsaved changes")).toHaveCount(0);
  await page.getByLabel("City").fill("");
  await expect(page.getByText("Unsaved changes")).toBeVisible();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Settings saved.")).toBeVisible();
  const sent = (await calls("organizations.updateCurrent")).slice(before);
  expect(sent).toHaveLength(1);
  expect(sent[0]?.input).toMatchObject({ name: NAME, city: null, street: null, bankAccount: null });
  await expect(page.getByText("Unsaved changes")).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Save", exact: true })).toBeDisabled();
  await expect(page.getByLabel("Organization name")).toHaveValue(NAME);
});

test("a save answered 500 keeps the edits; a wrong field blocks saving and is focused", async ({ page, consoleGuard }) => {
  consoleGuard.allow(/500|Internal/);
  await open(page);
  await control("faults", { proc: "organizations.updateCurrent", status: 500, times: 1 });
  await page.getByLabel("Street and number").fill("Bulevar 7");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText(/^Failed to save settings\.: /)).toBeVisible();
  await expect(page.getByLabel("Street and number")).toHaveValue("Bulevar 7");
  await expect(page.getByText("Unsaved changes")).toBeVisible();
  await page.getByLabel("Registration number (matični broj)").fill("1234567");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Must be exactly 8 digits — that is the Matični broj, not the PIB.")).toBeVisible();
  await expect(page.getByLabel("Registration number (matični broj)")).toBeFocused();
});

test("a dirty form asks before leaving: Keep editing stays, Leave goes", async ({ page, saveScreenshot }) => {
  await open(page);
  await page.getByLabel("Postal code").fill("21000");
  await page.locator("[data-settings-list]").getByRole("link").last().click();
  const dialog = page.getByRole("alertdialog");
  await expect(dialog).toContainText("Leave without saving?");
  await saveScreenshot("leave-guard");
  await dialog.getByRole("button", { name: "Keep editing" }).click();
  await expect(page).toHaveURL(/\/settings\/organization$/);
  await expect(page.getByLabel("Postal code")).toHaveValue("21000");
  await page.locator("[data-settings-list]").getByRole("link").last().click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Leave" }).click();
  await expect(page).not.toHaveURL(/\/settings\/organization$/);
});

test("a 2.5 MiB PNG is refused before any request; the three upload failures show their texts; a good one shows", async ({ page, saveScreenshot, consoleGuard }) => {
  consoleGuard.allow(/413|502/);
  await open(page);
  const input = page.locator("[data-logo-input]");
  const before = (await calls("organizations/logo")).length;
  await input.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(2.5 * 1024 * 1024) });
  await expect(page.getByText("That image is 2.5 MB. The maximum is 2 MB.")).toBeVisible();
  expect((await calls("organizations/logo")).length).toBe(before);
  const png = Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8cfc0f01f0005000201e5270fe30000000049454e44ae426082", "hex");
  for (const [outcome, text] of [
    [{ status: 413, body: JSON.stringify({ error: "File too large for storage" }) }, "Failed to upload logo: File too large for storage"],
    [{ status: 502, body: "" }, "Failed to upload logo: Upload failed (502)"],
    [{ status: 200, body: "{}" }, "Failed to upload logo: Upload succeeded but no logo URL returned"],
  ] as const) {
    await control("logo-outcome", outcome);
    await input.setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: png });
    await expect(page.getByText(text)).toBeVisible();
  }
  await input.setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: png });
  await expect(page.locator("[data-logo-image]")).toBeVisible();
  const src = await page.locator("[data-logo-image]").getAttribute("src");
  expect(src).toMatch(/^blob:/);
  const upload = (await calls("organizations/logo")).at(-1) as unknown as { headers: Record<string, string> };
  expect(upload.headers.authorization).toBe(`Bearer ${TOKEN}`);
  await expect(page.getByRole("button", { name: "Replace logo" })).toBeVisible();
  await saveScreenshot("logo");
});

test("with fiscal records the override shows only with platform rights; the exact name enables the delete; success shows the sum and the storage warning", async ({ page, saveScreenshot }) => {
  await control("clear-data", { counts: { pos_invoice: 3, pos_product: 5, activity_log: 4 }, fiscalizedInvoices: 2, sefSubmittedDocuments: 1, platformManager: false, failedStorageKeys: ["logo-1", "file-2"] });
  await open(page);
  await page.getByRole("button", { name: "Clear data…" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.locator("[data-fiscal-records]")).toContainText("This organization has 2 fiscalized invoices and 1 documents submitted to eFaktura.");
  await expect(dialog.locator("[data-include-fiscal]")).toHaveCount(0);
  await expect(dialog.getByLabel("Type the organization name to confirm")).toHaveCount(0);
  await expect(dialog.getByRole("button", { name: "Delete everything" })).toBeDisabled();
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await control("clear-data", { platformManager: true });
  await page.getByRole("button", { name: "Clear data…" }).click();
  await expect(dialog.locator("[data-include-fiscal]")).toBeVisible();
  await expect(dialog).toContainText("This permanently deletes 12 records. There is no undo.");
  await dialog.locator("[data-include-fiscal] input").check();
  const confirm = dialog.getByLabel("Type the organization name to confirm");
  await confirm.fill("Test d.o.o");
  await expect(dialog.getByRole("button", { name: "Delete everything" })).toBeDisabled();
  await confirm.fill(`  ${NAME} `);
  await expect(dialog.getByRole("button", { name: "Delete everything" })).toBeEnabled();
  await saveScreenshot("clear-data");
  await dialog.getByRole("button", { name: "Delete everything" }).click();
  await expect(page.getByText("Organization data cleared: 14 records deleted.")).toBeVisible();
  await expect(page.getByText("Records are gone, but 2 stored files could not be removed from storage.")).toBeVisible();
  const sent = (await calls("organizations.clearData")).at(-1);
  expect(sent?.input).toEqual({ confirmName: NAME, includeFiscalRecords: true });
});

test("fill from the registers fills only empty fields from the free details and keeps APR's refusal note", async ({ page }) => {
  const pib = "101234569";
  await control("outcomes", {
    proc: "organizations.getCompanyDetails",
    key: pib,
    times: 1,
    answer: { name: NAME, companyId: pib, companyRegistrationId: "21234567", city: "Beograd", postalCode: "21000", country: "RS", source: "open_data" },
  });
  await control("outcomes", { proc: "organizations.fillOwnCompanyFromApr", key: "21234567", times: 1, answer: { ok: false, reason: "quota_exhausted" } });
  await open(page);
  const saves = (await calls("organizations.updateCurrent")).length;
  await page.getByRole("button", { name: "Fill from APR" }).click();
  await expect(page.getByText("Filled 2 field(s) from APR. Review, then press Save. This month's APR lookups are used up; the address can be fetched next month.")).toBeVisible();
  await expect(page.getByLabel("Registration number (matični broj)")).toHaveValue("21234567");
  await expect(page.getByLabel("Postal code")).toHaveValue("21000");
  await expect(page.getByLabel("City")).toHaveValue("Novi Sad");
  await expect(page.getByText("Unsaved changes")).toBeVisible();
  expect((await calls("organizations.fillOwnCompanyFromApr")).at(-1)?.input).toEqual({ registrationNumber: "21234567" });
  expect((await calls("organizations.updateCurrent")).length).toBe(saves);
});

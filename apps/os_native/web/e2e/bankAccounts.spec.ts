// The bank accounts page in the browser against the double: the typed number's states, adding an
// account and the second copy refused with the service's text, making another one the default and
// removing it, and the statement address with the accepted senders split from one line.
import type { Page } from "@playwright/test";

import { formatBankAccountNumber } from "../src/banking/accountNumber";
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-owner-token";

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

// A fresh number with matching control digits, so a rerun against the same double adds it anew.
let made = 0;
function freshAccount(bank: string): string {
  made += 1;
  const body = `${bank}${String((Date.now() * 10 + made) % 1e13).padStart(13, "0")}`;
  let rest = 0;
  for (const ch of `${body}00`) {
    rest = (rest * 10 + Number(ch)) % 97;
  }
  return `${body}${String(98 - rest).padStart(2, "0")}`;
}

async function open(page: Page): Promise<void> {
  await page.goto("/en/settings/bank-accounts");
  await expect(page.getByRole("heading", { name: "Bank accounts", exact: true })).toBeVisible();
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("the typed number's states, an account added, and the same account again refused with the service's text", async ({ page, saveScreenshot, consoleGuard }) => {
  consoleGuard.allow(/409|Conflict/);
  const digits = freshAccount("160");
  await open(page);
  await page.getByRole("button", { name: "Add account" }).click();
  const dialog = page.getByRole("dialog", { name: "Add a bank account" });
  const number = dialog.getByLabel("Account number");
  const add = dialog.getByRole("button", { name: "Add account" });
  await number.fill("160.246813.38");
  await expect(dialog.getByText("Not a domestic account number. It needs a 3-digit bank code, the account number and 2 control digits.")).toBeVisible();
  await expect(add).toBeDisabled();
  await number.fill(`${digits.slice(0, 16)}${digits.slice(16) === "39" ? "40" : "39"}`);
  await expect(dialog.getByText("The last two digits do not match the rest of the number. Check it for a typo.")).toBeVisible();
  await expect(number).toHaveAttribute("aria-invalid", "true");
  await expect(add).toBeDisabled();
  await number.fill(`RS35 ${digits.replace(/(\d{4})/g, "$1 ")}`);
  await expect(dialog.getByText(`${formatBankAccountNumber(digits)} · Banca Intesa`)).toBeVisible();
  await dialog.getByLabel("Name").fill("  Intesa main  ");
  await saveScreenshot("add-dialog");
  await add.click();
  await expect(page.getByText("Bank account added")).toBeVisible();
  await expect(dialog).toHaveCount(0);
  const row = page.locator(`[data-account="${digits}"]`);
  await expect(row).toContainText(formatBankAccountNumber(digits));
  await expect(row).toContainText("Banca Intesa · Intesa main");
  // Other tests add accounts at the same time: the call of this number, sent as typed.
  const sent = (await calls("settings.createBankAccount")).filter((c) => String(c.input?.accountNumber ?? "").replace(/\D/g, "").endsWith(digits)).at(-1);
  expect(sent?.input?.accountNumber).toBe(`RS35 ${digits.replace(/(\d{4})/g, "$1 ")}`);
  expect(sent?.input).toMatchObject({ label: "Intesa main", currency: "RSD" });

  await page.getByRole("button", { name: "Add account" }).click();
  await expect(dialog.getByLabel("Account number")).toHaveValue("");
  await dialog.getByLabel("Account number").fill(formatBankAccountNumber(digits));
  await dialog.getByRole("button", { name: "Add account" }).click();
  await expect(page.getByText("Could not save the bank account: This account is already added.")).toBeVisible();
  await expect(dialog).toBeVisible();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await saveScreenshot("list");
});

// Other browser tests keep their own accounts in the same organisation: this one removes only its own.
test("another account made the default loses its remove and default buttons; an account that is not the default is removed after the question", async ({ page, saveScreenshot }) => {
  const digits = freshAccount("265");
  const spare = freshAccount("340");
  await open(page);
  const dialog = page.getByRole("dialog", { name: "Add a bank account" });
  for (const [number, currency] of [
    [spare, "RSD"],
    [digits, "EUR"],
  ] as const) {
    await page.getByRole("button", { name: "Add account" }).click();
    await dialog.getByLabel("Account number").fill(formatBankAccountNumber(number));
    await dialog.getByLabel("Currency").selectOption(currency);
    await dialog.getByRole("button", { name: "Add account" }).click();
    await expect(page.locator(`[data-account="${number}"]`)).toBeVisible();
  }
  const row = page.locator(`[data-account="${digits}"]`);
  await row.getByRole("button", { name: "Make default" }).click();
  await expect(page.getByText("Default account changed")).toBeVisible();
  await expect(page.locator("[data-account]").first()).toHaveAttribute("data-account", digits);
  await expect(row.getByRole("button", { name: "Remove" })).toHaveCount(0);
  await expect(row.getByRole("button", { name: "Make default" })).toHaveCount(0);
  await row.getByRole("button", { name: "Edit" }).click();
  const edit = page.getByRole("dialog", { name: "Edit bank account" });
  await expect(edit.getByLabel("Currency")).toHaveValue("EUR");
  await expect(edit.getByText("Active (statements can be imported for it)")).toHaveCount(0);
  await edit.getByLabel("Name").fill("Raiffeisen EUR");
  await edit.getByRole("button", { name: "Save" }).click();
  await expect(page.getByText("Bank account saved")).toBeVisible();
  await expect(row).toContainText("Raiffeisen banka · Raiffeisen EUR");

  const other = page.locator(`[data-account="${spare}"]`);
  await expect(other).toContainText("Erste Bank");
  await other.getByRole("button", { name: "Remove" }).click();
  const question = page.getByRole("alertdialog");
  await expect(question).toContainText(`Remove ${formatBankAccountNumber(spare)}?`);
  await saveScreenshot("remove-question");
  await question.getByRole("button", { name: "Remove" }).click();
  await expect(page.getByText("Bank account removed")).toBeVisible();
  await expect(other).toHaveCount(0);
});

test("the statement address is created, and three senders on one line are saved as three entries", async ({ page, saveScreenshot }) => {
  await open(page);
  const inbox = page.locator("[data-statement-inbox]");
  await expect(inbox.getByRole("heading", { name: "Statements by email" })).toBeVisible();
  const address = inbox.locator("[data-inbox-address]");
  if ((await address.count()) === 0) {
    await inbox.getByRole("button", { name: "Get an address" }).click();
  }
  await expect(address).toContainText("@statements.torvik.test");
  const before = await address.textContent();
  await inbox.getByRole("button", { name: "New address" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "New address" }).click();
  await expect(page.getByText("New address created")).toBeVisible();
  await expect(address).not.toHaveText(before ?? "");
  await expect(inbox).toContainText("Statements from the banks (Banca Intesa, Raiffeisen banka, ALTA banka) are always imported.");

  const save = inbox.getByRole("button", { name: "Save senders" });
  await inbox.getByLabel("Accepted senders").fill(" ana@firma.rs; firma.rs , knjigovodja@biro.rs\n\n");
  await save.click();
  await expect(page.getByText("Senders saved")).toBeVisible();
  expect((await calls("banking.updateBankStatementInboxSenders")).at(-1)?.input).toEqual({ allowedSenders: ["ana@firma.rs", "firma.rs", "knjigovodja@biro.rs"] });
  await expect(inbox.getByLabel("Accepted senders")).toHaveValue("ana@firma.rs\nfirma.rs\nknjigovodja@biro.rs");
  await expect(save).toBeDisabled();
  await saveScreenshot("inbox");
});

// The bank statements screen in the browser against the double: several files imported in the
// order picked with their toasts, the statement that does not add up confirmed by hand, the EUR
// statement without matching, and a line matched from its suggestion.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-owner-token";

test.describe.configure({ mode: "serial" });

async function call(path: string, method: string, body?: unknown): Promise<Response> {
  return fetch(`${DOUBLE}/api${path}`, {
    method,
    headers: { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
}

// The statements' accounts.
test.beforeAll(async () => {
  for (const accountNumber of ["160-0000000246813-38", "265-0000000000001-04"]) {
    const added = await call("/settings/bank-accounts", "POST", { accountNumber, currency: accountNumber.startsWith("265") ? "EUR" : "RSD" });
    expect([200, 409]).toContain(added.status);
  }
});

// No statement left from an earlier run; deleting one takes back the payments its lines recorded.
async function clearStatements(): Promise<void> {
  const listed = (await (await call("/banking/bank-statements?limit=200", "GET")).json()) as { items: { id: string }[] };
  for (const s of listed.items) {
    expect((await call(`/banking/bank-statements/${s.id}`, "DELETE")).status).toBe(200);
  }
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

const file = (name: string) => ({ name, mimeType: name.endsWith(".xml") ? "application/xml" : "application/pdf", buffer: Buffer.from(`statement ${name}`) });

async function open(page: Page): Promise<void> {
  await page.goto("/en/pos/bank-statements");
  await expect(page.getByRole("heading", { name: "Bank statements", exact: true })).toBeVisible();
}

async function importing(page: Page, names: string[]): Promise<void> {
  await page.locator("[data-statement-files]").setInputFiles(names.map(file));
}

// Sonner numbers its toasts newest first.
async function toastsInOrder(page: Page): Promise<[string, string][]> {
  const rows = await page.locator("[data-sonner-toast]").evaluateAll((els) => els.map((el) => [Number(el.getAttribute("data-index")), el.getAttribute("data-type") ?? "", el.textContent ?? ""] as const));
  return [...rows].sort((a, b) => b[0] - a[0]).map(([, type, text]) => [type, text]);
}

test("three files with a repeat in the middle give a success, an information and a success toast, in that order", async ({ page, saveScreenshot }) => {
  await clearStatements();
  await open(page);
  await expect(page.getByText("No statements yet. Import the PDF or XML files your bank sends; you can pick several at once.")).toBeVisible();
  await importing(page, ["izvod-12.xml", "izvod-12.xml", "izvod-eur-3.xml"]);
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(3);
  expect(await toastsInOrder(page)).toEqual([
    ["success", "Statement 12 of 05/03/2026 imported, 4 lines 1 matched to an invoice."],
    ["info", "Statement 12 of 05/03/2026 was already imported"],
    ["success", "Statement 3 of 05/03/2026 imported, 1 line"],
  ]);
  await expect(page.locator("[data-statement]")).toHaveCount(2);
  await expect(page.locator("[data-statement]").filter({ hasText: "160-0000000246813-38" })).toContainText("Adds up");
  await expect(page.locator("[data-statement]").filter({ hasText: "160-0000000246813-38" })).toContainText("2 to match");
  await saveScreenshot("list");
});

test("a line of amount 0 has no match controls; a suggestion matches its line to the invoice", async ({ page, saveScreenshot }) => {
  await open(page);
  await page.locator("[data-statement]").filter({ hasText: "160-0000000246813-38" }).click();
  const sheet = page.locator("[data-statement-sheet]");
  await expect(sheet.getByRole("heading", { name: "Statement 12 of 05/03/2026" })).toBeVisible();
  const lines = sheet.locator(".statement-lines > li");
  await expect(lines).toHaveCount(4);
  await expect(lines.nth(0)).toContainText("Pays INV-2026-0042");
  await expect(lines.nth(0)).toContainText("matched by its reference");
  await expect(lines.nth(3).locator("[data-match]")).toHaveCount(0);
  const strong = lines.nth(1).locator('[data-suggestion="amount_company"]');
  await expect(strong).toHaveClass(/primary/);
  await expect(strong).toHaveAttribute("title", "Exactly this amount, owed by the company on the payment");
  await expect(lines.nth(1).locator('[data-suggestion="company"]')).not.toHaveClass(/primary/);
  await saveScreenshot("sheet");
  await strong.click();
  await expect(page.getByText("Payment recorded on INV-2026-0044")).toBeVisible();
  await expect(lines.nth(1)).toContainText("Pays INV-2026-0044");
  await expect(lines.nth(1)).toContainText("matched by hand");
  await expect(sheet).toContainText("2 matched, 1 to match");
});

test("the statement that does not add up needs review; once confirmed its lines match", async ({ page, saveScreenshot }) => {
  await open(page);
  await importing(page, ["izvod-13.pdf"]);
  await expect(page.getByText("Statement 13 of 06/03/2026 imported, but its lines do not add up to its totals, so no payments were matched. Open it to check the lines.")).toBeVisible();
  const row = page.locator("[data-statement]").filter({ hasText: "13" }).filter({ hasText: "Needs review" });
  await row.click();
  const sheet = page.locator("[data-statement-sheet]");
  await expect(sheet).toContainText("The lines add up to 5000.00 received; the statement says 5500.00.");
  await expect(sheet.getByRole("button", { name: "Match again" })).toHaveCount(0);
  await expect(sheet.getByRole("button", { name: "Choose invoice…" })).toHaveCount(0);
  await saveScreenshot("review");
  await sheet.getByRole("button", { name: "Lines are correct, match payments" }).click();
  await expect(page.getByText("1 line matched")).toBeVisible();
  await expect(sheet.locator(".statement-lines > li").first()).toContainText("Pays INV-2026-0043");
  await expect(sheet).toContainText("Confirmed by hand, although:");
});

test("the EUR statement shows its note, offers no matching, and a line can be marked as needing no invoice", async ({ page, saveScreenshot }) => {
  await open(page);
  await page.locator("[data-statement]").filter({ hasText: "265-0000000000001-04" }).click();
  const sheet = page.locator("[data-statement-sheet]");
  await expect(sheet.getByText("This statement is in EUR. Invoices are in RSD, so its lines cannot be matched to them; mark them as needing no invoice.")).toBeVisible();
  await expect(sheet.locator("[data-suggestion]")).toHaveCount(0);
  await expect(sheet.getByRole("button", { name: "Choose invoice…" })).toHaveCount(0);
  await expect(sheet.getByRole("button", { name: "Match again" })).toHaveCount(0);
  await saveScreenshot("eur");
  await sheet.getByRole("button", { name: "No invoice" }).click();
  await expect(sheet.getByText("No invoice needed").first()).toBeVisible();
  await expect(sheet.getByRole("button", { name: "Undo" })).toBeVisible();
});

async function openInvoices(direction: string): Promise<string[]> {
  const answer = (await (await call(`/pos/invoices?direction=${direction}&paymentStatus=open&pageSize=8`, "GET")).json()) as { data: { documentNumber: string }[] };
  return answer.data.map((i) => i.documentNumber);
}

test("a paid-out line matched through the invoice search records the payment on the purchase invoice", async ({ page, saveScreenshot }) => {
  expect(await openInvoices("purchase")).toContain("UF-17");
  await open(page);
  await page.getByRole("tab", { name: /Match payments/ }).click();
  const tab = page.locator("[data-match-tab]");
  await expect(tab.getByText("Treći d.o.o.")).toHaveCount(0);
  await tab.getByRole("radio", { name: "Paid out" }).click();
  const line = tab.locator(".statement-lines > li").filter({ hasText: "Dobavljač a.d." });
  await line.getByRole("button", { name: "Choose invoice…" }).click();
  const search = line.locator("[data-invoice-search]");
  await expect(search.getByRole("button", { name: /UF-17/ })).toBeVisible();
  await expect(search).not.toContainText("INV-2026");
  await saveScreenshot("choose-invoice");
  await search.getByRole("button", { name: /UF-17/ }).click();
  await expect(page.getByText("Payment recorded on UF-17")).toBeVisible();
  expect(await openInvoices("purchase")).not.toContain("UF-17");
  await expect(tab.getByText("Dobavljač a.d.")).toHaveCount(0);
});

test("the e-mail list is read every 5 s while one mail is importing and stops once none is; a mail's markup shows as text", async ({ page, desktop, saveScreenshot }) => {
  expect((await call("/banking/bank-statement-emails/em_1/process", "POST", {})).status).toBe(200);
  await page.clock.install();
  // This page signs in as another user of the organisation, so that only its own reads are counted:
  // the file's other tests open the same page at the same time.
  const reader = "test-admin-token";
  desktop.secrets.set("torvik-session", reader);
  const reads = async () => {
    const calls = (await (await fetch(`${DOUBLE}/__double/calls?proc=banking.listBankStatementEmails`)).json()) as { headers: Record<string, string> }[];
    return calls.filter((c) => c.headers.authorization === `Bearer ${reader}`).length;
  };
  const start = await reads();
  await open(page);
  const mail = page.locator('[data-email="em_1"]');
  await expect(mail).toHaveAttribute("data-email-status", "pending");
  await expect(mail).toContainText("Importing");
  await expect.poll(reads).toBe(start + 1);
  await page.clock.runFor(5_000);
  await expect.poll(reads).toBe(start + 2);
  await page.clock.runFor(5_000);
  // The third read sees the import ended, and the page's refresh that follows reads the list once
  // more, at times before the poll looks: at least three here, and none later (below).
  await expect.poll(reads).toBeGreaterThanOrEqual(start + 3);
  await expect(mail).toHaveAttribute("data-email-status", "imported");
  // The import's end refreshes the statements (on a loaded machine that may read the list once more
  // after the poll above saw the third read); a jump of the page clock while those reads are out
  // would time them out, and the reconnect that follows reads every list again. So the count is taken
  // once the page is quiet, and no read may follow it in the next 15 s.
  await page.waitForLoadState("networkidle");
  const settled = await reads();
  expect(settled).toBeGreaterThanOrEqual(start + 3);
  await page.clock.runFor(15_000);
  await page.waitForLoadState("networkidle");
  expect(await reads()).toBe(settled);

  const plain = page.locator('[data-email="em_2"]');
  await expect(plain).toContainText("(no subject)");
  await plain.getByText("Email text").click();
  await expect(plain.locator("[data-email-text]")).toContainText("<b>x</b> <script>alert(1)</script>");
  await expect(plain.locator("[data-email-text] b, [data-email-text] script")).toHaveCount(0);
  const rejected = page.locator('[data-email="em_3"]');
  await expect(rejected).toContainText("Sender not accepted");
  await expect(rejected.locator("[data-confirm-forwarding]")).toHaveCount(0);
  await expect(rejected.getByRole("button", { name: "Import anyway" })).toBeVisible();
  await saveScreenshot("emails");
});

// The engagement and task screens in the browser against the double, in their own organisation: the
// licence's renewal date, closing with open tasks, the billing preview's blocked reasons, a created
// draft's invoice link, an invoiced task's locks and logged time on the engagement's Time tab.
import type { Locator } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const WORK = "test-work-token";

interface Call {
  input: Record<string, unknown> | null;
  headers: Record<string, string>;
}

async function calls(proc: string): Promise<Call[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as Call[];
  return all.filter((c) => c.headers.authorization === `Bearer ${WORK}`);
}

async function settled(sheet: Locator): Promise<void> {
  await sheet.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", WORK);
});

test("a licence without a renewal date cannot be saved; with one it is created and opened", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements");
  await expect(page.locator("[data-row-id]").first()).toBeVisible();
  await saveScreenshot("engagement-list");
  await page.locator("[data-new-engagement]").first().click();
  const sheet = page.getByRole("dialog", { name: "New engagement" });
  await sheet.getByLabel("Customer").fill("Beta");
  await sheet.getByRole("option", { name: /Beta Trade/ }).click();
  await sheet.getByLabel("Type").selectOption("license");
  await expect(sheet.getByLabel("Billing period")).toHaveValue("yearly");
  await sheet.getByLabel("Name", { exact: true }).fill("Licence za kasu");
  await sheet.getByLabel("Price per unit").fill("1.200,00");
  await sheet.getByLabel("Quantity").fill("3");
  const before = (await calls("engagements.create")).length;
  await sheet.locator("[data-engagement-save]").click();
  await expect(sheet.getByLabel("Renewal date")).toHaveJSProperty("validity.valueMissing", true);
  await settled(sheet);
  await saveScreenshot("licence-no-renewal");
  expect((await calls("engagements.create")).length).toBe(before);
  await sheet.getByLabel("Renewal date").fill("2027-01-31");
  await sheet.locator("[data-engagement-save]").click();
  await expect(page).toHaveURL(/\/en\/pos\/engagements\/eng-\d+$/);
  const sent = (await calls("engagements.create")).slice(before).map((c) => c.input);
  expect(sent).toEqual([expect.objectContaining({ customerId: "partner-2", type: "license", billingModel: "per_unit", billingPeriod: "yearly", baseAmount: 120000, quantity: 3, renewalDate: "2027-01-31" })]);
});

test("completing an engagement with 2 open tasks asks first and sends force only after the confirmation", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements/eng-close");
  await expect(page.locator("[data-tile=usage]")).toBeVisible();
  const before = (await calls("engagements.setStatus")).length;
  await page.locator("[data-status-menu]").click();
  await page.getByRole("menuitem", { name: "Complete" }).click();
  const ask = page.getByRole("alertdialog");
  await expect(ask).toContainText("This engagement has 2 open task(s). Close it anyway?");
  await saveScreenshot("close-with-tasks");
  await ask.getByRole("button", { name: "Cancel" }).click();
  await expect(ask).toHaveCount(0);
  expect((await calls("engagements.setStatus")).length).toBe(before);
  await page.locator("[data-status-menu]").click();
  await page.getByRole("menuitem", { name: "Complete" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Complete" }).click();
  await expect(page.locator("[data-page-header] [data-pill]").first()).toHaveText("Completed");
  expect((await calls("engagements.setStatus")).slice(before).map((c) => c.input)).toEqual([{ id: "eng-close", status: "completed", force: true }]);
});

test("a preview with nothing to bill shows no banner and a disabled button; one without an invoice article shows its banner", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements/eng-idle");
  await page.getByRole("tab", { name: "Billing" }).click();
  const card = page.locator("[data-next-draft]");
  await expect(card.getByText("Nothing to bill right now.")).toBeVisible();
  await expect(card.getByRole("button", { name: "Invoice now" })).toBeDisabled();
  await expect(card.locator("[data-banner]")).toHaveCount(0);
  await page.goto("/en/pos/engagements/eng-noitem");
  await page.getByRole("tab", { name: "Billing" }).click();
  await expect(card.locator('[data-banner="neu"]')).toHaveText("Choose the invoice article in the engagement settings.");
  await expect(card.getByRole("button", { name: "Create invoice draft" })).toBeDisabled();
  await expect(card.locator("[data-preview-lines]")).toBeVisible();
  await saveScreenshot("billing-no-article");
});

test("a created draft's Open invoice opens the invoice list with that invoice", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements/eng-draft");
  await page.getByRole("tab", { name: "Billing" }).click();
  await expect(page.locator("[data-preview-lines]")).toContainText("240,000.00 RSD");
  await page.getByRole("button", { name: "Invoice now" }).click();
  await expect(page.getByText("Invoice draft created")).toBeVisible();
  await expect(page.locator("[data-billing-history] [data-period]")).toHaveCount(1);
  await saveScreenshot("draft-created");
  const made = (await calls("engagements.createInvoiceDraft")).map((c) => c.input);
  expect(made).toEqual([{ id: "eng-draft" }]);
  await page.locator("[data-sonner-toast]").getByRole("button", { name: "Open invoice" }).click();
  await expect(page).toHaveURL(/\/en\/pos\/invoices\?invoice=invoice-draft-\d+$/);
});

test("an invoiced task can only become done and has no log-time button or delete entry", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements/eng-time");
  const billed = page.locator('[data-row-id="task-billed"]');
  await expect(billed).toContainText("Invoiced");
  await expect(billed.locator("[data-log-time]")).toHaveCount(0);
  await expect(page.locator('[data-row-id="task-time"] [data-log-time]')).toBeVisible();
  await billed.locator("[data-task-menu]").click();
  await expect(page.getByRole("menuitem", { name: "Edit" })).toBeVisible();
  await expect(page.getByRole("menuitem", { name: "Delete" })).toHaveCount(0);
  await page.keyboard.press("Escape");
  await billed.locator("[data-task-title]").click();
  const sheet = page.getByRole("dialog", { name: "Edit task" });
  const status = sheet.getByLabel("Status");
  await expect(status).toHaveValue("done");
  for (const other of ["todo", "in_progress", "waiting", "cancelled"]) {
    await expect(status.locator(`option[value="${other}"]`)).toBeDisabled();
  }
  await expect(sheet.getByLabel("Billing", { exact: true })).toBeDisabled();
  await expect(sheet.getByLabel("Engagement")).toBeDisabled();
  await expect(sheet.getByLabel("Amount")).toBeDisabled();
  await settled(sheet);
  await saveScreenshot("billed-task");
});

test("logging 90 minutes on a task shows in the engagement's Time tab and its total", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/engagements/eng-time");
  await page.locator('[data-row-id="task-time"] [data-log-time]').click();
  const dialog = page.getByRole("dialog", { name: "Log time" });
  const save = dialog.locator("[data-log-save]");
  await dialog.getByLabel("Hours").fill("24");
  await dialog.getByLabel("Minutes").fill("1");
  await expect(save).toBeDisabled();
  await dialog.getByLabel("Minutes").fill("");
  await dialog.getByLabel("Hours").fill("1,5");
  await dialog.getByLabel("Note").fill("Podešavanje VLAN-a");
  await save.click();
  await expect(page.getByText("Time logged")).toBeVisible();
  expect((await calls("tasks.logTime")).map((c) => c.input)).toEqual([expect.objectContaining({ taskId: "task-time", minutes: 90, note: "Podešavanje VLAN-a" })]);
  await expect(page.locator('[data-row-id="task-time"]')).toContainText("1.5 h");
  await page.getByRole("tab", { name: "Time" }).click();
  await expect(page.locator("[data-time-total]")).toHaveText("Total 1.5 h");
  await expect(page.locator("[data-time-entry]")).toHaveCount(1);
  await expect(page.locator("[data-time-entry]")).toContainText("Podesiti ruter");
  await saveScreenshot("time-tab");
});

test("the partner page lists the customer's engagements and open tasks", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/customers/partner-2");
  const section = page.locator("[data-partner-work]");
  await expect(section.getByRole("heading", { name: "Engagements and tasks" })).toBeVisible();
  await expect(section.locator("[data-partner-engagement]")).not.toHaveCount(0);
  await expect(section.getByText("No open tasks.")).toBeVisible();
  await section.scrollIntoViewIfNeeded();
  await saveScreenshot("partner-section");
});

test("the task screen opens the form for new=1, refuses a task without a customer and maps its filters", async ({ page, saveScreenshot }) => {
  await page.goto("/en/pos/tasks?new=1");
  const sheet = page.getByRole("dialog", { name: "New task" });
  await expect(sheet).toBeVisible();
  await expect(page).toHaveURL(/\/en\/pos\/tasks$/);
  await sheet.getByLabel("Title").fill("Zameniti disk");
  const before = (await calls("tasks.create")).length;
  await sheet.locator("[data-task-save]").click();
  await expect(page.getByText("Choose a customer").last()).toBeVisible();
  expect((await calls("tasks.create")).length).toBe(before);
  await sheet.getByLabel("Customer").fill("Alfa");
  await sheet.getByRole("option", { name: /Alfa d\.o\.o\./ }).click();
  await sheet.getByLabel("Engagement").selectOption({ label: "Podrška za mejl server" });
  await expect(sheet.getByText("Covered by the engagement fee.")).toBeVisible();
  await sheet.locator("[data-task-save]").click();
  await expect(page.getByText("Task saved")).toBeVisible();
  expect((await calls("tasks.create")).slice(before).map((c) => c.input)).toEqual([expect.objectContaining({ title: "Zameniti disk", customerId: "partner-1", engagementId: "eng-noitem", billing: "included", status: "todo" })]);
  const listed = (await calls("tasks.list")).length;
  await page.getByRole("radio", { name: "Overdue" }).click();
  await expect.poll(async () => (await calls("tasks.list")).slice(listed).map((c) => c.input)).toContainEqual({ due: "overdue", limit: 500 });
  await page.getByRole("radio", { name: "All" }).click();
  await expect(page.locator('[data-row-id="task-billed"]')).toBeVisible();
  await saveScreenshot("task-screen");
});

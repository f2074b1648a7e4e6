// The command palette in the browser against the double: one character finds pages only and sends
// nothing to the back end; two characters search invoices and partners once the typing settles.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const TOKEN = "test-dashboard-token";

async function searches(proc: string): Promise<string[]> {
  const all = (await (await fetch(`${origins.double}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: { search?: string } | null; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}` && c.input?.search !== undefined).map((c) => c.input!.search!);
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("a one-character query shows pages and the hint and sends no search; two characters search", async ({ page, saveScreenshot }) => {
  await page.goto("/en/");
  await expect(page.locator("[data-dashboard]")).toBeVisible();
  const before = { invoices: await searches("pos.listInvoices"), partners: await searches("settings.listBusinessPartners") };
  await page.keyboard.press("Control+k");
  const palette = page.locator("[data-command-palette]");
  const input = palette.getByPlaceholder("Page, invoice number, partner or tax ID…");
  await expect(input).toBeFocused();
  await input.fill("i");
  await expect(palette.getByRole("group", { name: "Pages" }).getByRole("option").first()).toBeVisible();
  await expect(palette.locator("[data-palette-foot]")).toHaveText("Type at least 2 characters to search invoices and partners.");
  await saveScreenshot("one-character");
  await input.fill("in");
  await expect(palette.locator("[data-palette-foot]")).toHaveText("↑↓ to move · Enter to open · Esc to close");
  // Other tests of this file search with the same user; only this test's texts count here.
  const own = (list: string[]) => list.filter((s) => s === "i" || s === "in");
  await expect.poll(async () => own((await searches("pos.listInvoices")).slice(before.invoices.length))).toEqual(["in"]);
  await expect.poll(async () => own((await searches("settings.listBusinessPartners")).slice(before.partners.length))).toEqual(["in"]);
});

test("the search button opens it and Enter opens the chosen page", async ({ page }) => {
  await page.goto("/en/");
  await expect(page.locator("[data-dashboard]")).toBeVisible();
  await page.getByRole("button", { name: /^Search/ }).click();
  const palette = page.locator("[data-command-palette]");
  await palette.getByRole("combobox").fill("bank statem");
  const option = palette.getByRole("option", { name: /Bank statements/ });
  await expect(option).toBeVisible();
  await page.keyboard.press("Enter");
  await expect(page).toHaveURL(/\/en\/pos\/bank-statements/);
  await expect(palette).toHaveCount(0);
});

test("an invoice found on the back end opens in the list", async ({ page, saveScreenshot }) => {
  await page.goto("/en/");
  await expect(page.locator("[data-dashboard]")).toBeVisible();
  await page.keyboard.press("Control+k");
  const palette = page.locator("[data-command-palette]");
  await palette.getByRole("combobox").fill("F-087");
  const found = palette.getByRole("group", { name: "Invoices" }).getByRole("option");
  await expect(found).toHaveCount(1);
  await expect(found).toContainText("F-087/2026");
  await expect(found).toContainText("1,250,000.00");
  await saveScreenshot("invoice-found");
  await found.click();
  await expect(page).toHaveURL(/invoice=dash-inv-2/);
});

test.describe("on a narrow screen", () => {
  test.use({ viewport: { width: 375, height: 800 } });

  test("the palette fits the width and offers New task", async ({ page, saveScreenshot }) => {
    await page.goto("/en/");
    await expect(page.locator("[data-dashboard]")).toBeVisible();
    await page.keyboard.press("Control+k");
    const palette = page.locator("[data-command-palette]");
    await palette.getByRole("combobox").fill("task");
    await expect(palette.getByRole("group", { name: "Actions" }).getByRole("option", { name: "New task" })).toBeVisible();
    const box = await palette.boundingBox();
    expect(box!.width).toBeLessThanOrEqual(375);
    await saveScreenshot("narrow");
    await page.keyboard.press("Enter");
    // The tasks page takes "new" from its address and opens the new task's sheet.
    await expect(page).toHaveURL(/\/en\/pos\/tasks/);
    await expect(page.getByRole("dialog", { name: "New task" })).toBeVisible();
  });
});

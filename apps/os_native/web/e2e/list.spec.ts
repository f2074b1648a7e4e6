// The generic list page in the browser, over the double's categories: the search box asks once after
// typing stops, and two chosen rows are deleted behind one confirmation, one after the other.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-owner-token";

interface Call {
  proc: string;
  input: Record<string, unknown> | undefined;
}

async function calls(proc: string): Promise<Call[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as Call[];
}

async function createTerm(name: string): Promise<string> {
  const answer = await fetch(`${DOUBLE}/api/taxonomy/terms`, {
    method: "POST",
    headers: { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
    body: JSON.stringify({ scope: "category", name }),
  });
  expect(answer.status).toBe(200);
  return ((await answer.json()) as { id: string }).id;
}

test.beforeEach(async ({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("typing in the search box sends one list request, 300 ms after the last key", async ({ page, saveScreenshot }) => {
  const word = `Pretraga${Date.now()}`;
  await createTerm(word);
  await page.goto("/en/test-bench/list.html");
  await expect(page.locator("[data-row-id]").first()).toBeVisible();
  await page.getByRole("searchbox").pressSequentially(word, { delay: 40 });
  await expect(page.locator("[data-row-id]")).toHaveCount(1);
  await expect(page.locator("[data-row-id]")).toContainText(word);
  const searches = (await calls("taxonomy.listTerms")).map((c) => c.input?.search).filter((s) => typeof s === "string" && word.startsWith(s));
  expect(searches).toEqual([word]);
  await expect(page.locator("[data-pagination]")).toContainText("Showing 1–1 of 1");
  await saveScreenshot("searched");
});

test("deleting two chosen rows asks once and deletes them one after the other", async ({ page, saveScreenshot }) => {
  const prefix = `Brisanje${Date.now()}`;
  const ids = [await createTerm(`${prefix} A`), await createTerm(`${prefix} B`)];
  await page.goto("/en/test-bench/list.html");
  await page.getByRole("searchbox").fill(prefix);
  await expect(page.locator("[data-row-id]")).toHaveCount(2);
  for (const id of ids) {
    await page.locator(`[data-row-id="${id}"]`).getByRole("checkbox").check();
  }
  await page.locator("[data-bulk-delete]").click();
  const sheet = page.getByRole("dialog");
  await expect(sheet).toContainText("Are you sure you want to delete this? This action cannot be undone.");
  await saveScreenshot("confirm-delete");
  await sheet.locator("[data-confirm-delete]").click();
  await expect(page.getByText("Deleted.")).toBeVisible();
  await expect(page.locator("[data-table-empty]")).toBeVisible();
  await expect(page.getByRole("dialog")).toHaveCount(0);
  const deleted = (await calls("taxonomy.deleteTerm")).map((c) => c.input?.id).filter((id) => ids.includes(id as string));
  expect(deleted).toEqual(ids);
  await saveScreenshot("deleted");
});

test("a category is created through the sheet and edited with its description", async ({ page, saveScreenshot }) => {
  const name = `Novo${Date.now()}`;
  await page.goto("/en/test-bench/list.html");
  await page.locator("[data-create-button]").click();
  await page.getByLabel("Name").fill(name);
  await saveScreenshot("create-sheet");
  await page.getByRole("dialog").getByRole("button", { name: "Create", exact: true }).click();
  await expect(page.getByText("Created.")).toBeVisible();
  await page.getByRole("searchbox").fill(name);
  await expect(page.locator("[data-row-id]")).toHaveCount(1);
  await page.locator("[data-row-id]").getByRole("button", { name: "Edit" }).click();
  await expect(page.getByRole("dialog")).toContainText(`Update category information.`);
  await page.getByLabel("Description").fill("Opis");
  await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
  await expect(page.locator("[data-row-id]")).toContainText("Opis");
});

test.describe("on a narrow screen", () => {
  test.use({ viewport: { width: 390, height: 700 } });

  test("the mobile list loads the next page near its end, shows each row once and says when all are shown", async ({ page, saveScreenshot }) => {
    const prefix = `Mobilno${Date.now()}`;
    for (let i = 0; i < 12; i += 1) {
      await createTerm(`${prefix} ${String(i).padStart(2, "0")}`);
    }
    await page.goto("/en/test-bench/list.html");
    await page.getByRole("searchbox").fill(prefix);
    const cards = page.locator("[data-mobile-card]");
    await expect(cards).toHaveCount(10);
    await cards.last().scrollIntoViewIfNeeded();
    await expect(cards).toHaveCount(12);
    await expect(page.locator("[data-all-shown]")).toHaveText("Categories: all 12 shown");
    await saveScreenshot("mobile");
  });
});

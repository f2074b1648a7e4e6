// The categories page in the browser against the double: a three-level tree is indented by depth, and
// editing the middle term offers it and its child disabled as parents.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-connect-token";

async function createTerm(body: Record<string, unknown>): Promise<{ id: string }> {
  const answer = await fetch(`${DOUBLE}/api/taxonomy/terms`, {
    method: "POST",
    headers: { authorization: `Bearer ${TOKEN}`, "content-type": "application/json" },
    body: JSON.stringify({ scope: "category", ...body }),
  });
  expect(answer.status).toBe(200);
  return (await answer.json()) as { id: string };
}

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

test("a three-level tree is indented by depth; editing the middle term disables it and its child as parents", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", TOKEN);
  const tag = String(Date.now()).slice(-6);
  const top = await createTerm({ name: `Trošak ${tag}`, color: "#2563eb" });
  const mid = await createTerm({ name: `Komunalije ${tag}`, parentId: top.id });
  const leaf = await createTerm({ name: `Struja ${tag}`, parentId: mid.id });
  await page.goto("/en/settings/categories");
  await expect(page.getByRole("heading", { name: "Categories", exact: true })).toBeVisible();
  await page.getByRole("searchbox").fill(tag);
  const names = page.locator(".category-name");
  await expect(names).toHaveCount(3);
  expect(await names.evaluateAll((els) => els.map((e) => [e.textContent, getComputedStyle(e).paddingInlineStart]))).toEqual([
    [`Trošak ${tag}`, "0px"],
    [`Komunalije ${tag}`, "16px"],
    [`Struja ${tag}`, "32px"],
  ]);
  await saveScreenshot("tree");

  await page.locator(`[data-row-id="${mid.id}"]`).getByRole("button", { name: "Edit" }).click();
  const sheet = page.getByRole("dialog");
  const parent = sheet.getByLabel("Parent category");
  await expect(parent).toHaveValue(top.id);
  await expect(parent.locator(`option[value="${mid.id}"]`)).toBeDisabled();
  await expect(parent.locator(`option[value="${leaf.id}"]`)).toBeDisabled();
  await expect(parent.locator(`option[value="${top.id}"]`)).toBeEnabled();
  await expect(parent.locator(`option[value="${leaf.id}"]`)).toHaveText(`Trošak ${tag} / Komunalije ${tag} / Struja ${tag}`);
  await sheet.getByLabel("Colour").selectOption("#16a34a");
  await sheet.getByLabel("Description").fill("  Power and water  ");
  await sheet.getByLabel("Status").selectOption("archived");
  await saveScreenshot("edit");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(sheet).toHaveCount(0);
  expect((await calls("taxonomy.updateTerm")).filter((c) => c.input?.id === mid.id).at(-1)?.input).toEqual({
    id: mid.id,
    scope: "category",
    name: `Komunalije ${tag}`,
    parentId: top.id,
    color: "#16a34a",
    description: "Power and water",
    archived: true,
  });
  await expect(page.locator(`[data-row-id="${mid.id}"]`)).toContainText("Archived");
});

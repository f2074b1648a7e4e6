// The assistant in the browser against the double's scripted conversation: tool messages and blank
// answers stay hidden, an answer holding HTML shows its characters, "New chat" during a pending
// action removes the box without a call, a confirmed action, the quota text; and the settings page.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

async function ask(page: Page, text: string): Promise<void> {
  await page.getByLabel("Ask about invoices, sales, partners...").fill(text);
  await page.getByRole("button", { name: "Send" }).click();
}

test.beforeEach(({ desktop }) => {
  desktop.secrets.set("torvik-session", "test-connect-token");
});

test("tool messages and blank answers stay hidden, and an answer holding HTML shows its characters", async ({ page, saveScreenshot }) => {
  await page.goto("/en/ai");
  await expect(page.getByText('Ask a question to get started, for example "how much did we sell last month?"')).toBeVisible();
  await ask(page, "How much did we sell?");
  const shown = page.locator("[data-ai-message]");
  await expect(shown).toHaveText(["How much did we sell?", "You sold 1,234,567.00 RSD last month."]);
  await expect(page.locator("[data-ai-usage]")).toContainText("tokens this month");
  await ask(page, "Check it with a tool");
  await expect(shown).toHaveCount(4);
  await expect(shown.nth(3)).toHaveText("There are 3 open invoices.");
  const sent = (await calls("ai.sendMessage")).at(-1)?.input;
  expect(sent).toEqual({ message: "Check it with a tool", conversationId: expect.stringMatching(/^conv-/) });
  await ask(page, "Answer in html");
  await expect(shown.nth(5)).toHaveText("<b>Bold</b> <script>document.body.dataset.ran='yes'</script>\nSecond line & more", { useInnerText: true });
  await expect(page.locator("[data-ai-messages] b, [data-ai-messages] script")).toHaveCount(0);
  expect(await page.locator("body").getAttribute("data-ran")).toBeNull();
  await saveScreenshot("chat");
});

test("New chat during a pending action removes the box without a call; a confirmed action completes", async ({ page, saveScreenshot }) => {
  await page.goto("/en/ai");
  const box = page.locator("[data-ai-pending]");
  const before = (await calls("ai.confirmToolCall")).length;
  await ask(page, "Do the action");
  await expect(box).toContainText("Confirm this action");
  await expect(box).toContainText("Create a draft invoice for Alfa d.o.o. of 12,000.00 RSD");
  await saveScreenshot("pending");
  await page.getByRole("button", { name: "New chat" }).click();
  await expect(box).toHaveCount(0);
  await expect(page.locator("[data-ai-message]")).toHaveCount(0);
  expect((await calls("ai.confirmToolCall")).length).toBe(before);
  expect((await calls("ai.sendMessage")).at(-1)?.input).toEqual({ message: "Do the action" });

  await ask(page, "Do the action again");
  await box.getByRole("button", { name: "Confirm" }).click();
  await expect(page.getByText("Action completed.")).toBeVisible();
  await expect(box).toHaveCount(0);
  expect((await calls("ai.confirmToolCall")).slice(before).map((c) => c.input?.decision)).toEqual(["confirm"]);
});

test("a quota refusal shows the allowance text and keeps the message shown", async ({ page, consoleGuard }) => {
  consoleGuard.allow(/429|Too Many Requests/);
  await page.goto("/en/ai");
  await ask(page, "Over the quota?");
  await expect(page.getByText("Your AI allowance for this month is used up. Upgrade your plan or wait for the next period.")).toBeVisible();
  await expect(page.locator("[data-ai-message]")).toHaveText(["Over the quota?"]);
  await expect(page.getByText(/AI_QUOTA_EXCEEDED/)).toHaveCount(0);
});

test("the settings save at once, a blank model as null; auto says what it means; knowledge is added", async ({ page, saveScreenshot }) => {
  await page.goto("/en/settings/ai");
  await expect(page.getByRole("heading", { name: "AI Assistant settings", exact: true })).toBeVisible();
  const before = (await calls("ai.updateSettings")).length;
  await page.getByLabel("Model").fill("   ");
  await page.getByLabel("Model").blur();
  await expect(page.getByText("Settings saved.")).toBeVisible();
  await page.getByLabel("Answer and perform low-risk actions automatically").check();
  await expect(page.locator("[data-auto-note]")).toBeVisible();
  await page.getByLabel("reports").uncheck();
  await expect(page.getByLabel("reports")).not.toBeChecked();
  const sent = (await calls("ai.updateSettings")).slice(before).map((c) => c.input);
  expect(sent).toEqual([{ model: null }, { autonomy: "auto" }, { disabledToolCategories: ["reports"] }]);
  await expect(page.getByRole("progressbar")).toBeVisible();

  const add = page.getByRole("button", { name: "Add entry" });
  await expect(add).toBeDisabled();
  await page.getByLabel("Title").fill("Returns");
  await page.getByLabel("Category").selectOption("policy");
  await page.getByLabel("Content").fill("<i>Within</i> 14 days.\nReceipt needed.");
  await page.getByLabel("Always include this entry").check();
  await add.click();
  await expect(page.getByText("Knowledge entry saved.")).toBeVisible();
  const entry = page.locator('[data-knowledge-entry="Returns"]');
  await expect(entry).toContainText("(Policy)");
  await expect(entry).toContainText("<i>Within</i> 14 days.");
  await expect(page.getByLabel("Title")).toHaveValue("");
  await saveScreenshot("settings");
  await entry.getByRole("button", { name: "Delete" }).click();
  await expect(page.getByText("Knowledge entry deleted.")).toBeVisible();
  await expect(entry).toHaveCount(0);
  // The page's own changes leave the first state for the other tests of the run.
  await page.getByLabel("Answer and propose actions I confirm").check();
  await page.getByLabel("reports").check();
});

// The e-invoicing settings page against the double: the base address check, the write-only API key
// (not sent when untouched), the webhook address copied, and a SEF synchronisation followed to the
// end of its job. The tests share their own organisation's settings, so they run in turn.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const TOKEN = "test-fiscal-token";

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${proc}`)).json()) as { input: Record<string, unknown>; headers: Record<string, string> }[];
  return all.filter((c) => c.headers.authorization === `Bearer ${TOKEN}`);
}

test.beforeEach(async ({ desktop }) => {
  desktop.secrets.set("torvik-session", TOKEN);
});

test("a bad address is refused; an untouched key is not sent, a typed one is, and shows masked", async ({ page, saveScreenshot }) => {
  await page.goto("/en/settings/efaktura");
  const url = page.getByLabel("SEF API address");
  await url.fill("ftp://efaktura.mfin.gov.rs");
  await url.blur();
  await expect(page.getByText("Enter a valid http or https address.")).toBeVisible();
  const before = (await calls("settings.updateEfakturaSettings")).length;
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(url).toBeFocused();
  expect((await calls("settings.updateEfakturaSettings")).length).toBe(before);

  await url.fill(" https://demoefaktura.mfin.gov.rs ");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("E-invoicing settings saved.")).toBeVisible();
  let sent = (await calls("settings.updateEfakturaSettings")).slice(before);
  expect(sent.map((c) => c.input)).toEqual([{ baseUrl: "https://demoefaktura.mfin.gov.rs" }]);

  await page.getByLabel("API key").fill("  sef-key-9876 ");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Stored: ••••9876")).toBeVisible();
  await expect(page.getByLabel("API key")).toHaveValue("");
  sent = (await calls("settings.updateEfakturaSettings")).slice(before);
  expect(sent.at(-1)?.input).toEqual({ baseUrl: "https://demoefaktura.mfin.gov.rs", apiKey: "sef-key-9876" });
  await saveScreenshot("saved");
});

test("the webhook address is copied, and SEF sync polls its job to the end", async ({ page, context }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.goto("/en/settings/efaktura");
  await page.getByRole("button", { name: "Copy" }).click();
  await expect(page.getByText("Webhook address copied.")).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("https://api.torvik.test/webhooks/sef/org-fiscal");

  const polls = (await calls("jobs.getStatus")).length;
  const from = await page.getByLabel("From", { exact: true }).inputValue();
  const to = await page.getByLabel("To", { exact: true }).inputValue();
  expect(Date.parse(to) - Date.parse(from)).toBe(720 * 3_600_000);
  await page.getByRole("button", { name: "Synchronise" }).click();
  await expect(page.getByText("Synchronisation queued…")).toBeVisible();
  await expect(page.getByText(`SEF invoices synchronised from ${from} to ${to}`)).toBeVisible({ timeout: 8_000 });
  await expect(page.getByRole("button", { name: "Synchronise" })).toBeEnabled();
  expect((await calls("settings.syncSef")).at(-1)?.input).toEqual({ dateFrom: from, dateTo: to });
  expect((await calls("jobs.getStatus")).length).toBeGreaterThan(polls);
});

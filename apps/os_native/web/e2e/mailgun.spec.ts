// The mail page in the browser against the double: the From check, the key sent only when typed and
// then trimmed, and a preview of organisation-written HTML that runs nothing, inside a sandboxed frame.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

test.describe.configure({ mode: "serial" });

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

test.beforeEach(async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", "test-connect-token");
  await page.goto("/en/settings/mailgun");
  await expect(page.getByRole("heading", { name: "Mailgun Email", exact: true })).toBeVisible();
});

test("a From that is not an e-mail is refused; a save without typing the key has no apiKey, a typed one is trimmed", async ({ page, saveScreenshot }) => {
  const before = (await calls("settings.updateMailgunSettings")).length;
  const save = page.getByRole("button", { name: "Save", exact: true });
  await page.getByLabel("Mailgun domain").fill("mg.veza.rs");
  await page.getByLabel("From email").fill("prodaja@");
  await save.click();
  await expect(page.getByText("Enter a valid email address.")).toBeVisible();
  await expect(page.getByLabel("From email")).toBeFocused();
  expect((await calls("settings.updateMailgunSettings")).length).toBe(before);

  // The toasts cover the save bar: Enter submits the form.
  await page.getByLabel("From email").fill("prodaja@veza.rs");
  await page.getByLabel("From email").press("Enter");
  await expect(page.getByText("Mailgun settings saved.")).toBeVisible();
  await page.getByLabel("API key").fill("  key-abcd1234  ");
  await page.getByLabel("API key").press("Enter");
  await expect(page.getByText("Configured key:")).toBeVisible();
  await expect(page.getByLabel("API key")).toHaveValue("");
  await expect(page.getByLabel("API key")).toHaveAttribute("placeholder", "Leave empty to keep existing key");
  await saveScreenshot("saved");
  const sent = (await calls("settings.updateMailgunSettings")).slice(before).map((c) => c.input);
  expect(sent).toHaveLength(2);
  expect(sent[0]).toEqual({ domain: "mg.veza.rs", fromEmail: "prodaja@veza.rs", baseUrl: null, region: "us", checkoutEmailSubject: null, checkoutEmailHtml: null, checkoutEmailText: null });
  expect(sent[1]).toMatchObject({ apiKey: "key-abcd1234" });
});

test("a preview of a template holding an onerror image and a script runs nothing", async ({ page, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/Failed to load resource|Content Security Policy|Blocked script execution|sandboxed/);
  const marker = "document.body.setAttribute('data-ran','yes');try{parent.document.body.setAttribute('data-ran','yes')}catch(e){}";
  await page.getByLabel("HTML body").fill(`<p>Hvala, {{{customerName}}}</p><img src=x onerror="${marker}"><script>${marker}</script><p>{{amount}} {{currency}}</p>`);
  await expect(page.locator("[data-uses-default]")).toHaveCount(0);
  await page.getByRole("button", { name: "Preview with sample data" }).click();
  const frame = page.locator("[data-preview-frame]");
  await expect(frame).toHaveAttribute("sandbox", "");
  const inside = page.frameLocator("[data-preview-frame]");
  await expect(inside.getByText("Hvala, Jelena Petrović")).toBeVisible();
  await expect(inside.locator("img")).toHaveCount(1);
  await expect(page.locator("[data-preview-subject]")).toHaveText("Potvrda o plaćanju (TRV-2026-000123)");
  await expect(page.locator("[data-preview-text]")).toHaveText("Hvala, Jelena Petrović\n\n2,500.00 RSD");
  expect(await inside.locator("body").getAttribute("data-ran")).toBeNull();
  expect(await page.locator("body").getAttribute("data-ran")).toBeNull();
  await frame.scrollIntoViewIfNeeded();
  await saveScreenshot("preview");
  await page.getByRole("button", { name: "Reset to default" }).click();
  await expect(page.getByText("Using the built-in default template.")).toBeVisible();
  await expect(inside.getByText("Plaćanje je uspešno")).toBeVisible();
  await inside.getByAltText("QR kod").scrollIntoViewIfNeeded();
  await frame.scrollIntoViewIfNeeded();
  await saveScreenshot("preview-default");
});

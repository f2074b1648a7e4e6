// The file storage page in the browser against the double: saving without a provider, the s3 checks
// after a tried save, the limit sent in bytes, the bucket made on request, and no save carrying the
// access key pair.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;

async function calls(proc: string): Promise<{ input: Record<string, unknown> | null }[]> {
  return (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as { input: Record<string, unknown> | null }[];
}

test("the checks, the limit in bytes and the bucket; no save carries the access key pair", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-connect-token");
  await page.goto("/en/settings/storage");
  await expect(page.getByRole("heading", { name: "File Storage", exact: true })).toBeVisible();
  const before = (await calls("settings.updateStorageSettings")).length;
  const provider = page.getByLabel("Storage provider");
  const save = page.getByRole("button", { name: "Save", exact: true });

  await page.getByLabel("Storage limit (MB)").fill("2");
  await save.click();
  await expect(page.getByRole("region", { name: /Notifications/ }).getByText(/No storage is configured for this organization yet/)).toBeVisible();

  await provider.selectOption("s3");
  await page.getByLabel("Custom endpoint").fill("ftp://files.example.test");
  await save.click();
  await expect(page.getByText("This field is required.")).toBeVisible();
  await expect(page.getByText("Enter a full URL, starting with http:// or https://.")).toBeVisible();
  await expect(page.getByLabel("Bucket", { exact: true })).toBeFocused();
  await saveScreenshot("checks");
  expect((await calls("settings.updateStorageSettings")).length).toBe(before);

  await page.getByLabel("Custom endpoint").fill("");
  await provider.selectOption("local");
  await page.getByLabel("Base path").fill("  ./files  ");
  await save.click();
  await expect(page.getByText("Storage settings saved.")).toBeVisible();
  await page.getByLabel("Storage limit (MB)").fill("");
  await save.click();
  await expect(page.getByText("Storage settings saved.").first()).toBeVisible();
  await expect(page.getByText("Unsaved changes")).toHaveCount(0);

  await provider.selectOption("s3");
  await page.getByLabel("Bucket", { exact: true }).fill("torvik-own");
  await page.getByLabel("Custom endpoint").fill("https://s3.example.test");
  await page.getByRole("button", { name: "Create Bucket" }).click();
  await expect(page.getByText('Bucket "torvik-org-connect" created.')).toBeVisible();
  await expect(page.locator("[data-bucket-box]")).toContainText("Organization S3 bucket");
  await saveScreenshot("bucket");

  const sent = (await calls("settings.updateStorageSettings")).slice(before).map((c) => c.input);
  expect(sent).toEqual([
    { provider: "local", bucket: null, region: null, endpoint: null, basePath: "./files", maxStorageBytes: 2_097_152 },
    { provider: "local", bucket: null, region: null, endpoint: null, basePath: "./files", maxStorageBytes: null },
  ]);
  for (const input of sent) {
    expect(Object.keys(input ?? {})).not.toContain("accessKeyId");
    expect(Object.keys(input ?? {})).not.toContain("secretAccessKey");
  }
});

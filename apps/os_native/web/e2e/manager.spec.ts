// The manager area in the browser against the double: the company registry with its APR tool (hidden
// when APR lookups are not set up), the row form's matični broj rule, the open-data refresh read
// every 5 s on the page's clock, the profile's raw APR groups, a company's accounts and plan, and the
// access requests.
import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const MANAGER = "test-manager-token";
const PLAIN = "test-manager-plain-token";

interface Call {
  input: Record<string, unknown> | null;
  headers: Record<string, string>;
}

async function calls(proc: string, token: string): Promise<Call[]> {
  const all = (await (await fetch(`${DOUBLE}/__double/calls?proc=${encodeURIComponent(proc)}`)).json()) as Call[];
  return all.filter((c) => c.headers.authorization === `Bearer ${token}`);
}

test.describe("as the platform manager", () => {
  test.beforeEach(({ desktop }) => {
    desktop.secrets.set("torvik-session", MANAGER);
  });

  test("the registry lists the newest change first with its source, and a 7-digit matični broj is refused before any call", async ({ page, consoleGuard, saveScreenshot }) => {
    // The list page logs a refused create.
    consoleGuard.allow(/create registered company failed/);
    await page.goto("/en/manager/");
    const first = page.locator("[data-row-id]").first();
    await expect(first).toContainText("100200300");
    await expect(first).toContainText("Prva Firma d.o.o.");
    await expect(first.locator("[data-registry-source]")).toHaveText("APR · 03/11/2026");
    await expect(first.locator("[data-registry-source]")).toHaveAttribute("title", "Synced from APR: 03/11/2026 10:15");
    await expect(page.locator("[data-apr-tool]")).toContainText(/APR \d+\/50/);
    const asked = (await calls("organizations.listCompanyRegistry", MANAGER)).at(-1)?.input;
    expect(asked).toMatchObject({ page: 1, pageSize: 20, sortBy: "updatedAt", sortOrder: "desc" });
    await saveScreenshot("registry");

    await page.locator("[data-create-button]").click();
    const sheet = page.getByRole("dialog");
    await sheet.getByLabel("TIN (PIB)").fill("111555001");
    await sheet.getByLabel("Registration no. (matični broj)").fill("2155500");
    await sheet.getByRole("button", { name: "Create", exact: true }).click();
    await expect(page.getByText("Matični broj (8 digits) is required to fetch from APR.")).toBeVisible();
    expect(await calls("organizations.addCompanyFromApr", MANAGER)).toEqual([]);
  });

  test("the open-data refresh re-reads the status every 5 s until the last run changes", async ({ page, saveScreenshot }) => {
    await page.clock.install();
    await page.goto("/en/manager/");
    await page.locator("[data-open-data]").click();
    const panel = page.locator('[data-manager-panel="open-data"]');
    await expect(panel.locator("[data-open-data-run]")).toHaveText("27/12/2026 03:00: imported.");
    const reads = async () => (await calls("organizations.getCompanyOpenDataStatus", MANAGER)).length;
    const start = await reads();
    await panel.locator("[data-open-data-refresh]").click();
    await expect(panel.locator("[data-open-data-refresh]")).toHaveText("Refreshing…");
    await page.waitForLoadState("networkidle");
    await page.clock.runFor(5_000);
    await expect.poll(reads).toBe(start + 1);
    await expect(panel.locator("[data-open-data-refresh]")).toBeDisabled();
    await page.waitForLoadState("networkidle");
    await page.clock.runFor(5_000);
    await expect.poll(reads).toBe(start + 2);
    await expect(panel.locator("[data-open-data-refresh]")).toHaveText("Refresh now");
    await expect(panel.locator("[data-open-data-run]")).not.toHaveText("27/12/2026 03:00: imported.");
    // One more poll interval reads nothing more (a longer jump would reach the till's heartbeat).
    await page.waitForLoadState("networkidle");
    await page.clock.runFor(5_000);
    expect(await reads()).toBe(start + 2);
    await saveScreenshot("open-data");
  });

  test("the profile lists the raw APR groups in number order", async ({ page, saveScreenshot }) => {
    await page.goto("/en/manager/");
    await page.locator('[data-row-id="100200300"]').getByRole("button", { name: "Profile" }).click();
    const panel = page.locator('[data-manager-panel="profile"]');
    await expect(panel.getByText("Companies", { exact: true })).toBeVisible();
    await panel.getByText("Raw APR data").click();
    await expect(panel.locator("[data-apr-group] h4")).toHaveText(["grupa 1", "grupa 2", "grupa 10"]);
    await saveScreenshot("profile");
  });
});

test.describe("a company's accounts and plan", () => {
  test.beforeEach(({ desktop }) => {
    desktop.secrets.set("torvik-session", MANAGER);
  });

  async function openAccounts(page: import("@playwright/test").Page) {
    await page.goto("/en/manager/");
    await page.locator('[data-row-id="100200300"]').getByRole("button", { name: "Accounts" }).click();
    const panel = page.locator('[data-manager-panel="accounts"]');
    await expect(panel.locator("[data-account]")).toHaveCount(3);
    return panel;
  }

  test("the owner's menu has no role change or make-owner entry, and its removal is disabled while others exist", async ({ page, saveScreenshot }) => {
    const panel = await openAccounts(page);
    await expect(panel.locator('[data-account="vera@prva.rs"]')).toContainText("Owner");
    await expect(panel.locator('[data-account="luka@prva.rs"]')).toContainText("no activity yet · e-mail not verified");
    await expect(panel.locator('[data-account="kasa@prva.rs"]')).toContainText("Kasir");
    await panel.getByRole("button", { name: "Actions for Vera Vlasnica" }).click();
    const menu = page.getByRole("menu");
    await expect(menu.getByRole("menuitem", { name: "Edit account" })).toBeVisible();
    await expect(menu.getByRole("menuitem", { name: "Remove account" })).toHaveAttribute("aria-disabled", "true");
    await expect(menu.getByRole("menuitem", { name: "Change role" })).toHaveCount(0);
    await expect(menu.getByRole("menuitem", { name: "Make owner" })).toHaveCount(0);
    await saveScreenshot("owner-menu");
    // Leaves the menu by one of its entries: the edit form opens under the owner.
    await menu.getByRole("menuitem", { name: "Edit account" }).click();
    await expect(panel.locator("[data-edit-account]")).toBeVisible();
    await panel.getByRole("button", { name: "Actions for Luka Admin" }).click();
    await expect(page.getByRole("menu").getByRole("menuitem", { name: "Make owner" })).toBeVisible();
    await expect(page.getByRole("menu").getByRole("menuitem", { name: "Change role" })).toBeVisible();
    await expect(page.getByRole("menu").getByRole("menuitem", { name: "Remove account" })).not.toHaveAttribute("aria-disabled", "true");
  });

  test("a new password of 1 to 7 characters keeps save disabled; an empty one saves without a password", async ({ page }) => {
    const panel = await openAccounts(page);
    await panel.getByRole("button", { name: "Actions for Luka Admin" }).click();
    await page.getByRole("menuitem", { name: "Edit account" }).click();
    const form = panel.locator("[data-edit-account]");
    const password = form.getByLabel("New password");
    await expect(password).toHaveAttribute("type", "password");
    await expect(password).toHaveAttribute("autocomplete", "new-password");
    const save = form.getByRole("button", { name: "Save changes" });
    for (const typed of ["1", "1234567"]) {
      await password.fill(typed);
      await expect(save).toBeDisabled();
    }
    await password.fill("12345678");
    await expect(save).toBeEnabled();
    await password.fill("");
    await form.getByLabel("Name").fill("Luka Administrator");
    await save.click();
    await expect(page.getByText("Account saved.")).toBeVisible();
    const sent = (await calls("organizations.adminUpdateCompanyAccount", MANAGER)).at(-1)?.input;
    expect(sent).toEqual({ tin: "100200300", memberId: "member-admin", name: "Luka Administrator", email: "luka@prva.rs" });
  });

  test("a toggle that fails after the plan is saved names its feature, and the ticks come back as stored", async ({ page, consoleGuard, saveScreenshot }) => {
    consoleGuard.allow(/Failed to load resource|status of 500/);
    await page.goto("/en/manager/");
    const open = async () => {
      await page.locator('[data-row-id="100200300"]').getByRole("button", { name: "Subscription Plan" }).click();
      const panel = page.locator('[data-manager-panel="plan"]');
      await expect(panel.getByLabel(/Point of sale/)).toBeVisible();
      return panel;
    };
    const panel = await open();
    const ticks = async () => Promise.all(["Point of sale", "E-invoicing", "Ticketing", "AI assistant"].map((n) => panel.getByLabel(new RegExp(n)).isChecked()));
    await expect(panel.getByLabel("Subscription Plan", { exact: true })).toHaveValue("plan-basic");
    expect(await ticks()).toEqual([true, true, false, true]);
    await panel.getByLabel("Subscription Plan", { exact: true }).selectOption("plan-full");
    await expect(panel.getByLabel(/Ticketing/)).toBeChecked();
    await panel.getByLabel(/Point of sale/).uncheck();
    await panel.getByLabel(/Ticketing/).uncheck();
    await fetch(`${DOUBLE}/__double/faults`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ proc: "subscriptions.toggleOrganizationFeature", times: 1, status: 500, errorRecord: { defined: false, code: "INTERNAL_SERVER_ERROR", status: 500, message: "Feature store unavailable" } }) });
    await panel.getByRole("button", { name: "Save", exact: true }).click();
    await expect(page.getByText("Company saved.")).toBeVisible();
    await expect(page.getByText(/feature “Point of sale” could not be changed/)).toBeVisible();
    const toggles = (await calls("subscriptions.toggleOrganizationFeature", MANAGER)).map((c) => c.input);
    expect(toggles).toEqual([{ organizationId: "org-prva", featureId: "feature-pos", enabled: false }]);
    await expect(page.locator('[data-row-id="100200300"]')).toContainText("Kompletan");
    const again = await open();
    await expect(again.getByLabel("Subscription Plan", { exact: true })).toHaveValue("plan-full");
    expect(await ticks()).toEqual([true, true, true, true]);
    await saveScreenshot("plan");
  });
});

test.describe("the access requests", () => {
  test.beforeEach(({ desktop }) => {
    desktop.secrets.set("torvik-session", MANAGER);
  });

  test("a request without a TIN cannot get an account; one with a TIN gets one from its contact", async ({ page, saveScreenshot }) => {
    await page.goto("/en/manager/access-requests");
    const without = page.locator('[data-request="req-no-tin"]');
    const withTin = page.locator('[data-request="req-with-tin"]');
    await expect(page.locator("[data-pending-count]")).toHaveText("2 pending requests");
    await expect(without).toContainText("Reg. no. 20100299");
    await expect(without.getByRole("button", { name: "Create account" })).toBeDisabled();
    await expect(withTin).toContainText("Reg. no.: 20100201 · TIN (PIB): 100200301 · 22/12/2026 09:30");
    await saveScreenshot("requests");
    await withTin.getByRole("button", { name: "Create account" }).click();
    const panel = page.locator('[data-manager-panel="request-account"]');
    await expect(panel.getByLabel("Name")).toHaveValue("Dragana Druga");
    await expect(panel.getByLabel("E-mail", { exact: true })).toHaveValue("dragana@druga.rs");
    await expect(panel.getByLabel("Mark the e-mail as verified")).toBeChecked();
    const create = panel.getByRole("button", { name: "Create account" });
    await panel.getByLabel("Password", { exact: true }).fill("kratka1");
    await expect(create).toBeDisabled();
    await panel.getByLabel("Password", { exact: true }).fill("dovoljno-duga");
    await create.click();
    await expect(page.getByText("Account created.")).toBeVisible();
    await expect(panel).toHaveCount(0);
    const sent = (await calls("organizations.adminCreateCompanyAccount", MANAGER)).at(-1)?.input;
    expect(sent).toEqual({ tin: "100200301", name: "Dragana Druga", email: "dragana@druga.rs", password: "dovoljno-duga", markVerified: true });
    await page.getByRole("radio", { name: "All" }).click();
    await expect(page.locator('[data-request="req-resolved"]')).toContainText("Nalog napravljen.");
  });
});

test("with APR lookups not set up the APR tool is hidden", async ({ page, desktop }) => {
  desktop.secrets.set("torvik-session", PLAIN);
  await page.goto("/en/manager/");
  await expect(page.locator("[data-row-id]").first()).toBeVisible();
  await expect.poll(async () => (await calls("organizations.getAprLookupBudget", PLAIN)).length).toBeGreaterThan(0);
  await expect(page.locator("[data-open-data]")).toBeVisible();
  await expect(page.locator("[data-apr-tool]")).toHaveCount(0);
});

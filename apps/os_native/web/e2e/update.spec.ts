// The desktop update prompt over the fake desktop's updater, on the update page of the test build
// (the prompt of the provider stack with its toasts; the switch-off case of the real start is in
// shell.spec.ts).
import { expect, test } from "../test-bench/fixtures";
import type { FakeDesktop } from "../test-bench/fakeDesktop";

const PAGE = "/test-bench/update.html";

function updaterLines(desktop: FakeDesktop): string[] {
  return desktop.logs.map((l) => l.message).filter((m) => m.startsWith("[desktop-updater] "));
}

function checks(desktop: FakeDesktop): number {
  return desktop.calls.filter((c) => c.command === "plugin:updater|check").length;
}

test("the same version on the server shows nothing and logs that there is no update", async ({ page, desktop }) => {
  desktop.release = { version: "0.5.34", notes: "Isto izdanje." };
  await page.goto(PAGE);
  await expect.poll(() => updaterLines(desktop)).toEqual([
    "[desktop-updater] check starting (app version: 0.5.34)",
    "[desktop-updater] no update (remote is not newer than 0.5.34, or same channel)",
  ]);
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect(checks(desktop)).toBe(1);
});

test("a newer release opens the dialog with its notes; Later closes it and offers it for the next start", async ({ page, desktop, saveScreenshot }) => {
  desktop.release = { version: "0.6.0", notes: "Brže štampanje računa.\nIspravke prijave." };
  await page.goto(PAGE);
  const dialog = page.getByRole("dialog", { name: "Dostupno ažuriranje" });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("Dostupna je nova desktop verzija (0.6.0).");
  expect(await dialog.locator("[data-release-notes]").innerText()).toBe("Brže štampanje računa.\nIspravke prijave.");
  await saveScreenshot("dialog");
  await dialog.getByRole("button", { name: "Kasnije" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByText("Dostupna je verzija 0.6.0.")).toBeVisible();
  await expect(page.getByText("Možete je instalirati sledeći put kada ponovo otvorite aplikaciju.")).toBeVisible();
  expect(desktop.installs).toEqual([]);
  expect(updaterLines(desktop)).toEqual([
    "[desktop-updater] check starting (app version: 0.5.34)",
    "[desktop-updater] update available: 0.6.0 (current: 0.5.34)",
  ]);
  expect(checks(desktop)).toBe(1);
});

test("release notes of blanks only show no notes box", async ({ page, desktop }) => {
  desktop.release = { version: "0.6.0", notes: "  \n " };
  await page.goto(PAGE);
  const dialog = page.getByRole("dialog", { name: "Dostupno ažuriranje" });
  await expect(dialog).toBeVisible();
  await expect(dialog.locator("[data-release-notes]")).toHaveCount(0);
});

test("Install downloads once however often it is pressed, then closes the dialog with the restart hint", async ({ page, desktop, saveScreenshot }) => {
  desktop.release = { version: "0.6.0", notes: "Ispravke." };
  let finish: () => void = () => undefined;
  desktop.installGate = new Promise<void>((resolve) => (finish = resolve));
  await page.goto(PAGE);
  const dialog = page.getByRole("dialog", { name: "Dostupno ažuriranje" });
  await dialog.getByRole("button", { name: "Instaliraj ažuriranje" }).click();
  const installing = dialog.getByRole("button", { name: "Instaliranje..." });
  await expect(installing).toBeDisabled();
  await expect(dialog.getByRole("button", { name: "Kasnije" })).toBeDisabled();
  await expect(page.getByText("Preuzimanje ažuriranja...")).toBeVisible();
  await saveScreenshot("installing");
  // A second press, and Escape (Later), while it installs: both ignored.
  await installing.click({ force: true });
  await page.keyboard.press("Escape");
  await expect(dialog).toBeVisible();
  finish();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByText("Ažuriranje je instalirano.")).toBeVisible();
  await expect(page.getByText("Ponovo pokrenite aplikaciju da biste koristili najnoviju verziju.")).toBeVisible();
  await expect(page.getByText("Dostupna je verzija 0.6.0.")).toHaveCount(0);
  expect(desktop.installs).toEqual([1]);
  expect(updaterLines(desktop).slice(2)).toEqual([
    "[desktop-updater] download+install starting (target: 0.6.0)",
    "[desktop-updater] download+install finished; restart to run 0.6.0",
  ]);
});

test("an install signed with another key fails with a toast, and the dialog stays for another try", async ({ page, desktop, consoleGuard }) => {
  const text = "The signature was created with a different key than the one provided";
  consoleGuard.allow(new RegExp(text));
  desktop.release = { version: "0.6.0" };
  desktop.installFailure = text;
  await page.goto(PAGE);
  const dialog = page.getByRole("dialog", { name: "Dostupno ažuriranje" });
  await dialog.getByRole("button", { name: "Instaliraj ažuriranje" }).click();
  await expect(page.getByText("Ažuriranje desktop aplikacije nije uspelo.")).toBeVisible();
  await expect(page.getByText("Pokušajte ponovo kasnije ili kontaktirajte podršku.")).toBeVisible();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole("button", { name: "Instaliraj ažuriranje" })).toBeEnabled();
  const failed = desktop.logs.find((l) => l.message.includes("download+install failed"));
  expect(failed).toMatchObject({ level: 5, message: `[desktop-updater] download+install failed: ${text}` });
  desktop.installFailure = null;
  await dialog.getByRole("button", { name: "Instaliraj ažuriranje" }).click();
  await expect(dialog).toHaveCount(0);
  expect(desktop.installs).toEqual([1, 1]);
});

for (const [name, failure, shown] of [
  ["an unreachable update server", "error sending request for url (https://updates.torvik.rs/torvik-updates/desktop/releases/latest.json)", false],
  ["a manifest the updater cannot read", "the release manifest could not be read: missing field `version`", true],
] as const) {
  test(`a failed check against ${name} ${shown ? "shows the failure toast" : "shows nothing"}`, async ({ page, desktop, consoleGuard }) => {
    consoleGuard.allow(/release manifest/);
    desktop.checkFailure = failure;
    await page.goto(PAGE);
    const line = shown ? `[desktop-updater] check failed: ${failure}` : `[desktop-updater] check skipped — update server unreachable: ${failure}`;
    await expect.poll(() => updaterLines(desktop)).toEqual(["[desktop-updater] check starting (app version: 0.5.34)", line]);
    if (shown) {
      await expect(page.getByText("Provera ažuriranja desktop aplikacije nije uspela.")).toBeVisible();
    } else {
      await expect(page.getByText("Provera ažuriranja desktop aplikacije nije uspela.")).toHaveCount(0);
    }
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });
}

test("with the switch off the updater is not asked", async ({ page, desktop }) => {
  desktop.release = { version: "0.6.0" };
  await page.goto(`${PAGE}?switch=off`);
  await expect.poll(() => updaterLines(desktop)).toEqual(["[desktop-updater] skipped: PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED is not true"]);
  expect(desktop.calls.filter((c) => c.command.startsWith("plugin:updater|"))).toEqual([]);
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

// The device's locks and one's own account: the app lock seals the session token (gone from the
// secure storage, a reload asks for the PIN, disabling puts it back); door mode's kiosk wins over
// every address until the exit PIN; a role still held is not deleted; deleting the account waits for
// the outbox, keeps a wrong password inside its dialog and on success leaves nothing on the device.
import { expect, test, type Page } from "../test-bench/fixtures";
import { callsWithToken } from "../test-bench/doubleCalls";
import { putOutboxEntries } from "../test-bench/outbox";

function storageKeys(page: Page): Promise<string[]> {
  return page.evaluate(() => Object.keys(localStorage));
}

test("the app lock seals the token: gone from the secure storage, a reload asks for the PIN, disabling restores it", async ({ page, desktop, saveScreenshot }) => {
  const token = "test-members-lock-token";
  desktop.secrets.set("torvik-session", token);
  await page.goto("/en/settings/security");
  await expect(page.locator("[data-app-lock-box='off']")).toBeVisible();
  await page.getByLabel("New PIN").fill("246");
  await expect(page.getByRole("button", { name: "Enable app lock" })).toBeDisabled();
  await page.getByLabel("New PIN").fill("2468");
  await page.getByLabel("Confirm PIN").fill("2469");
  await page.getByRole("button", { name: "Enable app lock" }).click();
  await expect(page.getByText("PINs do not match.")).toBeVisible();
  await page.getByLabel("Confirm PIN").fill("2468");
  await page.getByRole("button", { name: "Enable app lock" }).click();
  await expect(page.getByText("App lock enabled.")).toBeVisible();
  await expect(page.locator("[data-app-lock-box='on']")).toBeVisible();
  expect(desktop.secrets.has("torvik-session")).toBe(false);
  expect(await storageKeys(page)).toContain("torvik.app-lock");

  await page.reload();
  await expect(page.getByRole("heading", { name: "App locked" })).toBeVisible();
  await expect(page.getByLabel("PIN")).toBeFocused();
  await page.getByLabel("PIN").fill("1111");
  await page.getByRole("button", { name: "Unlock" }).click();
  await expect(page.locator("[data-lock-error]")).toHaveText("Incorrect PIN.");
  await expect(page.getByLabel("PIN")).toHaveValue("");
  await saveScreenshot("lock-screen");
  await page.getByLabel("PIN").fill("2468");
  await page.getByRole("button", { name: "Unlock" }).click();
  await expect(page.locator("[data-app-lock-box='on']")).toBeVisible();
  expect(desktop.secrets.has("torvik-session")).toBe(false);
  await saveScreenshot("security-enabled");
  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("security-enabled-narrow");
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.getByRole("button", { name: "Disable app lock" }).click();
  await expect(page.getByText("App lock disabled.")).toBeVisible();
  expect(desktop.secrets.get("torvik-session")).toBe(token);
  expect(await storageKeys(page)).not.toContain("torvik.app-lock");
});

test("door mode: started from the check-in page, the kiosk wins over any address and the exit PIN leads back", async ({ page, desktop, saveScreenshot }) => {
  desktop.secrets.set("torvik-session", "test-door-token");
  const checkIn = "/en/events/displays/disp-letnja-1/check-in";
  await page.goto(checkIn);
  await expect(page.getByRole("heading", { name: "Check-in" })).toBeVisible();
  await page.getByRole("button", { name: "Door mode" }).click();
  const dialog = page.locator("[data-door-mode-dialog]");
  await dialog.getByLabel("Device name").fill("Ulaz sever");
  await dialog.getByLabel("Exit PIN (4–8 digits)").fill("12a3");
  await expect(dialog.getByLabel("Exit PIN (4–8 digits)")).toHaveValue("123");
  await dialog.getByLabel("Repeat the PIN").fill("123");
  await dialog.getByRole("button", { name: "Start door mode" }).click();
  await expect(dialog.getByText("The PIN must be 4–8 digits.")).toBeVisible();
  await dialog.getByLabel("Exit PIN (4–8 digits)").fill("1234");
  await dialog.getByLabel("Repeat the PIN").fill("1243");
  await dialog.getByRole("button", { name: "Start door mode" }).click();
  await expect(dialog.getByText("The PINs do not match.")).toBeVisible();
  await dialog.getByLabel("Repeat the PIN").fill("1234");
  await saveScreenshot("door-start");
  await dialog.getByRole("button", { name: "Start door mode" }).click();
  await expect(page.locator("[data-check-in-kiosk]")).toBeVisible();
  const stored = await page.evaluate(() => localStorage.getItem("torvik.doorMode"));
  expect(JSON.parse(stored!)).toMatchObject({ displayId: "disp-letnja-1", deviceName: "Ulaz sever" });
  expect(stored).not.toContain("1234");

  await page.goto("/en/pos/invoices");
  await expect(page.locator("[data-check-in-kiosk]")).toBeVisible();
  await expect(page.locator("[data-check-in-kiosk]")).toContainText("Ulaz sever");
  await saveScreenshot("kiosk");
  await page.locator("[data-check-in-kiosk]").getByRole("button", { name: "Exit" }).click();
  const exit = page.locator("[data-door-exit-dialog]");
  await exit.getByRole("textbox").fill("9999");
  await exit.getByRole("button", { name: "Leave" }).click();
  await expect(exit.locator("[data-door-exit-error]")).toHaveText("Incorrect PIN.");
  await exit.getByRole("textbox").fill("1234");
  await exit.getByRole("button", { name: "Leave" }).click();
  await expect(page).toHaveURL(/\/events\/displays\/disp-letnja-1\/check-in$/);
  await expect(page.getByRole("heading", { name: "Check-in" })).toBeVisible();
  await expect(page.locator("[data-check-in-kiosk]")).toHaveCount(0);
  expect(await storageKeys(page)).not.toContain("torvik.doorMode");
});

test("a role still held by a member is refused without a call; a free one is deleted", async ({ page, desktop, saveScreenshot }) => {
  const token = "test-members-token";
  desktop.secrets.set("torvik-session", token);
  await page.goto("/en/settings/roles");
  await expect(page.locator("[data-custom-role='sef-smene']")).toContainText("Šef smene");
  await page.locator("[data-delete-role='sef-smene']").click();
  await expect(page.getByText("This role is still assigned to members — reassign them first.")).toBeVisible();
  expect(await callsWithToken(token, "auth/organization/delete-role")).toHaveLength(0);
  await page.locator("[data-delete-role='magacin']").click();
  await expect(page.getByText("Role deleted.")).toBeVisible();
  await expect(page.locator("[data-custom-role='magacin']")).toHaveCount(0);
  expect((await callsWithToken(token, "auth/organization/delete-role")).map((c) => c.input.roleId)).toEqual(["role-magacin"]);

  await page.getByRole("button", { name: "New role" }).click();
  const editor = page.locator("[data-role-editor]");
  await editor.getByLabel("Role name").fill("Admin");
  await expect(editor.getByRole("button", { name: "Save role" })).toBeDisabled();
  await editor.getByLabel("Role name").fill("Glavni blagajnik");
  await expect(editor.getByText("Stored as: glavni-blagajnik")).toBeVisible();
  await saveScreenshot("role-editor");
  await editor.getByRole("button", { name: "Save role" }).click();
  await expect(page.locator("[data-custom-role='glavni-blagajnik']")).toBeVisible();
  const created = await callsWithToken(token, "auth/organization/create-role");
  expect(created[0]!.input).toMatchObject({ role: "glavni-blagajnik", additionalFields: { displayName: "Glavni blagajnik" } });
  expect(Object.keys(created[0]!.input.permission as object).sort()).toEqual(["checkin", "reservation", "sale"].sort());
});

test("deleting the account waits for the outbox, keeps a wrong password in the dialog and on success clears the device", async ({ page, desktop, consoleGuard, saveScreenshot }) => {
  consoleGuard.allow(/Failed to load resource|401/);
  const token = "test-members-leaver-token";
  desktop.secrets.set("torvik-session", token);
  await page.goto("/en/settings/security");
  await expect(page.locator("[data-delete-account]")).toBeVisible();
  await putOutboxEntries(page, [
    { kind: "pos.offlineSale", payload: { requestId: "leaver-waiting" }, createdAt: new Date().toISOString(), attempts: 0, lastError: null, organizationId: "org-members", userId: "user-members-leaver" },
  ]);
  await page.getByRole("button", { name: "Delete my account" }).click();
  await expect(page.getByText("This device still has sales or check-ins waiting to upload.", { exact: false })).toBeVisible();
  await expect(page.locator("[data-delete-account-dialog]")).toHaveCount(0);
  expect(await callsWithToken(token, "user.deleteAccount")).toHaveLength(0);

  // The entry leaves; a snapshot stays in the offline copies until the account goes.
  await page.evaluate(
    () =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("torvik-local", 2);
        open.onsuccess = () => {
          const tx = open.result.transaction(["outbox", "shape-cache"], "readwrite");
          tx.objectStore("outbox").clear();
          tx.objectStore("shape-cache").put({ key: "org-members:test-shape", rows: [] });
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      }),
  );
  await page.getByRole("button", { name: "Delete my account" }).click();
  const dialog = page.locator("[data-delete-account-dialog]");
  await expect(dialog.getByRole("button", { name: "Delete account permanently" })).toBeDisabled();
  await dialog.getByLabel("Password", { exact: true }).fill("wrong-password");
  await dialog.getByRole("button", { name: "Delete account permanently" }).click();
  await expect(dialog.locator("[data-delete-error]")).toHaveText("The password is incorrect.");
  await saveScreenshot("delete-wrong-password");
  expect(desktop.secrets.get("torvik-session")).toBe(token);

  await dialog.getByLabel("Password", { exact: true }).fill("torvik-test");
  await dialog.getByRole("button", { name: "Delete account permanently" }).click();
  await expect(page).toHaveURL(/\/login$/);
  expect(desktop.secrets.has("torvik-session")).toBe(false);
  expect(await storageKeys(page)).not.toContain("torvik.offline-session");
  const left = await page.evaluate(
    () =>
      new Promise<number>((resolve, reject) => {
        const open = indexedDB.open("torvik-local", 2);
        open.onsuccess = () => {
          const request = open.result.transaction("shape-cache").objectStore("shape-cache").count();
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(request.error);
        };
        open.onerror = () => reject(open.error);
      }),
  );
  expect(left).toBe(0);
});

test("the members page: resending an expired invitation invites first and cancels the old one after; one's own entry cannot be removed", async ({ page, desktop, saveScreenshot }) => {
  const token = "test-members-token";
  desktop.secrets.set("torvik-session", token);
  await page.goto("/en/settings/members");
  const old = page.locator("[data-invitation='stara.pozivnica@test.torvik.local']");
  await expect(old).toContainText("expired");
  await expect(page.locator("[data-invitation='nova.pozivnica@test.torvik.local']")).toContainText("expires in 3 days");
  // A role text listing several roles is shown as it stands.
  await expect(page.locator("[data-member='members-shift@test.torvik.local']")).toContainText("member, sef-smene");
  await saveScreenshot("members");
  await page.setViewportSize({ width: 375, height: 800 });
  await saveScreenshot("members-narrow");
  await page.setViewportSize({ width: 1280, height: 800 });
  await old.getByRole("button", { name: "Resend" }).click();
  await expect(page.getByText("Invitation sent again.")).toBeVisible();
  const order = (await callsWithToken(token)).filter((c) => /invite-member|cancel-invitation/.test(c.proc)).map((c) => [c.proc, c.input.email ?? c.input.invitationId]);
  expect(order).toEqual([
    ["auth/organization/invite-member", "stara.pozivnica@test.torvik.local"],
    ["auth/organization/cancel-invitation", "inv-members-old"],
  ]);
  // The new invitation to the same address replaces the expired one.
  await expect(old).toHaveCount(1);
  await expect(old).toContainText(/expires in \d+ days/);

  await page.locator("[data-member='members-leaver@test.torvik.local']").getByRole("button", { name: /Actions for/ }).click();
  await page.getByRole("menuitem", { name: "Edit account" }).click();
  const edit = page.locator("[data-member-edit]");
  await edit.getByLabel("New password", { exact: true }).fill("1234567");
  await expect(edit.getByRole("button", { name: "Save changes" })).toBeDisabled();
  await edit.getByLabel("New password", { exact: true }).fill("");
  await edit.getByRole("button", { name: "Save changes" }).click();
  await expect(page.getByText("Member updated.")).toBeVisible();
  const updates = await callsWithToken(token, "organizations.updateOrganizationMemberAccount");
  expect(updates[0]!.input).not.toHaveProperty("newPassword");
  await expect(page.locator("[data-member='members@test.torvik.local']").getByRole("button", { name: /Actions for/ })).toHaveCount(0);
});

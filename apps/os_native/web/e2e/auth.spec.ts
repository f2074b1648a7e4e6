// The public pages against the back-end double: sign-in with its redirect filter, registration by
// claim code, the SEF key and the registration number's checks, invitations, and the company claim.
import type { Page } from "@playwright/test";

import { expect, test } from "../test-bench/fixtures";
import { origins } from "../test-bench/origins";

const DOUBLE = origins.double;
const CLAIM_CODE = "246810";

async function calls(page: Page, proc: string): Promise<{ input: Record<string, unknown> }[]> {
  const answer = await page.request.get(`${DOUBLE}/__double/calls?proc=${proc}`);
  return (await answer.json()) as { input: Record<string, unknown> }[];
}

const callsFor = async (page: Page, proc: string, field: string, value: string) =>
  (await calls(page, proc)).filter((c) => c.input[field] === value);

async function checkNumber(page: Page, number: string): Promise<void> {
  await page.getByLabel("Matični broj").fill(number);
  await page.getByRole("button", { name: "Proveri" }).click();
}

test("a full registration: number, code, password, and the new company's shell on /", async ({ page, saveScreenshot }) => {
  await page.goto("/register");
  await expect(page.getByRole("heading", { name: "Otvorite nalog" })).toBeVisible();
  await saveScreenshot("register-number");
  await checkNumber(page, "22000001");
  await expect(page.getByText("Firma je pronađena i može se registrovati.")).toBeVisible();
  await expect(page.locator("[data-company]")).toContainText("122000001");
  await page.getByRole("button", { name: "Pošalji kod" }).click();
  await expect(page.locator("[data-code-box]")).toContainText("Kod je poslat na k");
  await page.getByLabel("Verifikacioni kod").fill(CLAIM_CODE);
  await saveScreenshot("register-code");
  await page.getByRole("button", { name: "Potvrdi kod" }).click();
  await expect(page.getByLabel("Imejl naloga")).toHaveValue("kancelarija.22000001@firma.test");
  await page.getByLabel("Lozinka", { exact: true }).fill("nova-lozinka");
  await page.getByLabel("Potvrdite lozinku", { exact: true }).fill("nova-lozinka");
  await saveScreenshot("register-password");
  await page.getByRole("button", { name: "Otvori nalog" }).click();
  await expect(page.locator("[data-user-menu]")).toContainText("Firma 22000001 d.o.o.");
  await expect(page).toHaveURL(/\/$/);
  await expect(page.locator("[data-org-switcher]")).toContainText("PIB 122000001");
});

test("a new number after a check hides the code box and the form cannot be submitted", async ({ page }) => {
  await page.goto("/register");
  await checkNumber(page, "22000002");
  await expect(page.locator("[data-code-box]")).toBeVisible();
  await page.getByLabel("Matični broj").fill("22000003");
  await expect(page.locator("[data-code-box]")).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Potvrdi kod" })).toHaveCount(0);
  await page.getByLabel("Matični broj").press("Enter");
  await expect(page.locator("[data-code-box]")).toBeVisible();
  expect((await callsFor(page, "organizations.storePendingRegistration", "companyId", "122000002")).length).toBe(0);
});

test("a registration number of 7 digits is refused before any call", async ({ page }) => {
  await page.goto("/register");
  await page.getByLabel("Matični broj").fill("2200004");
  await expect(page.getByText("Matični broj mora imati tačno 8 cifara.")).toBeVisible();
  await expect(page.getByRole("button", { name: "Proveri" })).toBeDisabled();
  await page.getByLabel("Matični broj").press("Enter");
  expect((await callsFor(page, "organizations.validateCompanyByRegistrationNumber", "registrationNumber", "2200004")).length).toBe(0);
});

test("a scripted refusal shows its text; the overlay switches its text after 2 s", async ({ page, saveScreenshot }) => {
  await page.request.post(`${DOUBLE}/__double/outcomes`, {
    data: { proc: "organizations.validateCompanyByRegistrationNumber", key: "22000005", answer: { ok: false, reason: "inactive" }, delayMs: 2_600 },
  });
  await page.goto("/register");
  await checkNumber(page, "22000005");
  await expect(page.getByText("Proveravamo firmu…")).toBeVisible();
  await expect(page.getByText("Tražimo firmu u registru privrednih subjekata")).toBeVisible();
  await expect(page.locator("[data-refusal=inactive]")).toHaveText("Ova firma nije aktivna u registru privrednih subjekata.");
  await saveScreenshot("register-refused");
});

test("a SEF key of 15 characters is refused and never sent", async ({ page, saveScreenshot }) => {
  await page.goto("/register");
  await checkNumber(page, "32000001");
  await expect(page.locator("[data-no-email]")).toBeVisible();
  await expect(page.locator("[data-code-box]")).toHaveCount(0);
  await page.getByRole("button", { name: "Potvrdi SEF API ključem" }).click();
  const key = page.getByLabel("SEF API ključ");
  await expect(key).toHaveAttribute("type", "password");
  await expect(key).toHaveAttribute("autocomplete", "off");
  await expect(key).toHaveAttribute("spellcheck", "false");
  await key.fill("k".repeat(15));
  await page.getByLabel("Vaš imejl").fill("vlasnik@firma.test");
  await page.getByRole("button", { name: "Potvrdi", exact: true }).click();
  await expect(page.getByText("Unesite API ključ od najmanje 16 znakova")).toBeVisible();
  await saveScreenshot("register-sef");
  expect((await callsFor(page, "organizations.verifyCompanyBySefApiKey", "registrationNumber", "32000001")).length).toBe(0);
});

test("a sign-in with redirect=//evil.example lands on /", async ({ page, saveScreenshot }) => {
  await page.goto("/login?redirect=//evil.example");
  await expect(page.getByRole("heading", { name: "Prijavite se na svoj nalog" })).toBeVisible();
  await page.getByLabel("Imejl").fill("nije-imejl");
  await expect(page.getByText("Unesite ispravnu imejl adresu")).toBeVisible();
  await expect(page.getByRole("button", { name: "Prijavi se" })).toBeDisabled();
  await saveScreenshot("login-invalid");
  await page.getByLabel("Imejl").fill("shell@test.torvik.local");
  await page.getByLabel("Lozinka", { exact: true }).fill("torvik-test");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page.getByText("Uspešno ste se prijavili.")).toBeVisible();
  await expect(page.locator("[data-user-menu]")).toBeVisible();
  expect(new URL(page.url()).origin).toBe(new URL(origins.page).origin);
  expect(new URL(page.url()).pathname).toBe("/");
});

test("a sign-in with a redirect of this application lands there, query included", async ({ page }) => {
  await page.goto(`/login?redirect=${encodeURIComponent("/pos/invoices?direction=purchase")}`);
  await page.getByLabel("Imejl").fill("shell@test.torvik.local");
  await page.getByLabel("Lozinka", { exact: true }).fill("torvik-test");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page).toHaveURL(/\/pos\/invoices\?direction=purchase$/);
  await expect(page.getByRole("navigation", { name: "Putanja" })).toHaveText("NabavkaUlazne fakture");
});

test("the sign-in page", async ({ page, saveScreenshot }) => {
  await page.goto("/login");
  await expect(page.getByRole("heading", { name: "Prijavite se na svoj nalog" })).toBeVisible();
  await saveScreenshot("login");
});

test("an invitation is accepted once when signed in", async ({ page }) => {
  let accepts = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/auth/organization/accept-invitation")) {
      accepts += 1;
    }
  });
  await page.goto("/login");
  await page.getByLabel("Imejl").fill("invitee@test.torvik.local");
  await page.getByLabel("Lozinka", { exact: true }).fill("torvik-test");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page.locator("[data-claim-screen]")).toBeVisible();
  await page.goto("/accept-invitation/inv-signed-in");
  await expect(page.getByText("Pozivnica je prihvaćena.").first()).toBeVisible();
  await expect(page.locator("[data-user-menu]")).toContainText("Ivana Pozvana");
  await expect(page).toHaveURL(/\/$/);
  expect(accepts).toBe(1);
});

test("signed out, an invitation leads through sign-up (name, e-mail, password) and back to it", async ({ page, saveScreenshot }) => {
  await page.goto("/accept-invitation/inv-signed-out");
  await expect(page.getByText("Prijavite se ili otvorite nalog da biste prihvatili pozivnicu.")).toBeVisible();
  await saveScreenshot("invitation-signed-out");
  await page.getByRole("link", { name: "Registrujte se" }).click();
  await expect(page).toHaveURL(/\/register\?redirect=/);
  await expect(page.getByLabel("Matični broj")).toHaveCount(0);
  await expect(page.locator("form input")).toHaveCount(4);
  await page.getByLabel("Ime", { exact: true }).fill("Nova Pozvana");
  await page.getByLabel("Imejl", { exact: true }).fill("nova.pozvana@test.torvik.local");
  await page.getByLabel("Lozinka", { exact: true }).fill("nova-lozinka");
  await page.getByLabel("Potvrdite lozinku", { exact: true }).fill("nova-lozinka");
  await saveScreenshot("register-invitation");
  await page.getByRole("button", { name: "Otvori nalog" }).click();
  await expect(page.locator("[data-user-menu]")).toContainText("Nova Pozvana");
  await expect(page).toHaveURL(/\/$/);
});

test("on the claim screen 8 digits send nothing and 9 digits ask once, 400 ms later", async ({ page, saveScreenshot }) => {
  await page.clock.install();
  await page.goto("/login");
  await page.getByLabel("Imejl").fill("nocompany@test.torvik.local");
  await page.getByLabel("Lozinka", { exact: true }).fill("torvik-test");
  await page.getByRole("button", { name: "Prijavi se" }).click();
  await expect(page.locator("[data-claim-screen]")).toBeVisible();
  // Time stands still from here: only runFor moves it.
  await page.clock.pauseAt(Date.now() + 60_000);
  const field = page.getByLabel("PIB firme");
  await field.fill("12200000");
  await page.clock.runFor(1_000);
  expect((await callsFor(page, "organizations.validateAndGetCompanyDetails", "companyId", "12200000")).length).toBe(0);
  await field.fill("122000009");
  await page.clock.runFor(399);
  expect((await callsFor(page, "organizations.validateAndGetCompanyDetails", "companyId", "122000009")).length).toBe(0);
  await page.clock.runFor(2);
  await expect(page.locator("[data-claim-company]")).toContainText("Firma 22000009 d.o.o.");
  expect((await callsFor(page, "organizations.validateAndGetCompanyDetails", "companyId", "122000009")).length).toBe(1);
  await saveScreenshot("claim");
});

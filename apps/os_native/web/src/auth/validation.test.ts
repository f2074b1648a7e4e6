import { describe, expect, it } from "vitest";

import { accessRequestValid, digitsOnly, isEmail, passwordErrors, registrationNumberError, sefInputValid } from "./validation";

describe("the sign-up checks", () => {
  it.each([
    ["a@b.rs", true],
    ["ime.prezime@firma.co.rs", true],
    ["a@b", false],
    ["a b@c.rs", false],
    ["a@@b.rs", false],
    ["@b.rs", false],
    ["a@b.", false],
    ["", false],
  ])("e-mail %s: %s", (text, ok) => {
    expect(isEmail(text)).toBe(ok);
  });

  it.each([
    ["", "errors.registrationNumberRequired"],
    ["1234567", "register.registrationNumberInvalid"],
    ["123456789", "register.registrationNumberInvalid"],
    ["12345678", null],
  ])("registration number %s: %s", (value, key) => {
    expect(registrationNumberError(value)).toBe(key);
  });

  it("keeps the digits only, up to the limit", () => {
    expect(digitsOnly("12-34 56a789", 8)).toBe("12345678");
  });

  it("a password under 8 characters and a differing confirmation are refused", () => {
    expect(passwordErrors("1234567", "1234567")).toEqual({ password: "errors.passwordTooShort", confirm: null });
    expect(passwordErrors("12345678", "12345679")).toEqual({ password: null, confirm: "errors.passwordsDoNotMatch" });
  });

  it.each([
    [{ name: "A", email: "a@b.rs", phone: "", message: "" }, false],
    [{ name: " Ana ", email: "a@b.rs", phone: "", message: "" }, true],
    [{ name: "A".repeat(201), email: "a@b.rs", phone: "", message: "" }, false],
    [{ name: "Ana", email: `${"a".repeat(320)}@b.rs`, phone: "", message: "" }, false],
    [{ name: "Ana", email: "a@b.rs", phone: "1".repeat(51), message: "" }, false],
    [{ name: "Ana", email: "a@b.rs", phone: "", message: "m".repeat(2001) }, false],
    [{ name: "Ana", email: "nije-imejl", phone: "", message: "" }, false],
  ])("access request %j: %s", (fields, ok) => {
    expect(accessRequestValid(fields)).toBe(ok);
  });

  it("a SEF key needs 16 characters after trimming and a valid e-mail", () => {
    expect(sefInputValid(` ${"k".repeat(15)} `, "a@b.rs")).toBe(false);
    expect(sefInputValid("k".repeat(16), "a@b.rs")).toBe(true);
    expect(sefInputValid("k".repeat(16), "a@b")).toBe(false);
  });
});

import { describe, expect, it } from "vitest";

import {
  bankNameForCode,
  formatBankAccountNumber,
  isBankAccountControlValid,
  parseBankAccountNumber,
  sendersProblem,
  splitSenders,
  typedAccountState,
} from "./accountNumber";

const INTESA = "160000000024681338";

describe("parseBankAccountNumber", () => {
  it.each([
    ["160-246813-38", INTESA],
    ["160 0000000246813 38", INTESA],
    ["  160-0000000246813-38 ", INTESA],
    ["1-6000-0000024-6813-38", INTESA],
    ["16000000002468133-8", INTESA],
    ["RS35 1600 0000 0024 6813 38", INTESA],
    ["rs35160000000024681338", INTESA],
    ["RS99-160000000024681338", INTESA],
    ["160.0000000246813.38", INTESA],
    ["RS35.1600.0000.0024.6813.38", INTESA],
    ["160 - 246813 - 38", INTESA],
    ["160-1-00", "160000000000000100"],
  ])("%j → the 18 digits", (typed, digits) => {
    expect(parseBankAccountNumber(typed)).toBe(digits);
  });

  it.each([
    [""],
    ["   "],
    ["160-246813"],
    ["160.246813.38"],
    ["160-12345678901234-38"],
    ["16-246813-38"],
    ["160-246813-3"],
    ["DE35160000000024681338"],
    ["RS3516000000002468133"],
    ["1600000000246813388"],
    ["160-24a813-38"],
  ])("%j → nothing", (typed) => {
    expect(parseBankAccountNumber(typed)).toBeNull();
  });
});

describe("isBankAccountControlValid", () => {
  it.each([
    [INTESA, true],
    ["160000000024681339", false],
    ["160000000000000100", false],
    ["265000000000000104", true],
    ["16000000002468133", false],
    ["16000000002468133x", false],
  ])("%s → %s", (digits, valid) => {
    expect(isBankAccountControlValid(digits)).toBe(valid);
  });

  it("agrees with a big-integer MOD 97-10 on every control pair of one account", () => {
    const body = "2650000001234567";
    const expected = String(98n - (BigInt(`${body}00`) % 97n)).padStart(2, "0");
    for (let c = 0; c < 100; c++) {
      const pair = String(c).padStart(2, "0");
      expect(isBankAccountControlValid(body + pair)).toBe(pair === expected);
    }
  });
});

describe("formatBankAccountNumber and bankNameForCode", () => {
  it("writes 18 digits with hyphens and leaves other text as it is", () => {
    expect(formatBankAccountNumber(INTESA)).toBe("160-0000000246813-38");
    expect(formatBankAccountNumber("160-246813-38")).toBe("160-246813-38");
  });

  it.each([
    ["160", "Banca Intesa"],
    [INTESA, "Banca Intesa"],
    ["200", "Banka Poštanska štedionica"],
    ["355", "OTP banka"],
    ["999", null],
    ["840000000000000012", null],
  ])("%s → %s", (code, name) => {
    expect(bankNameForCode(code)).toBe(name);
  });
});

describe("typedAccountState", () => {
  it.each([
    ["", { state: "empty" }],
    ["160-246813", { state: "invalid" }],
    ["160.246813.38", { state: "invalid" }],
    ["160-246813-39", { state: "badControl", formatted: "160-0000000246813-39" }],
    ["160-246813-38", { state: "ok", formatted: "160-0000000246813-38", bankName: "Banca Intesa" }],
    ["999-1-00", { state: "badControl", formatted: "999-0000000000001-00" }],
  ])("%j", (typed, state) => {
    expect(typedAccountState(typed)).toEqual(state);
  });
});

describe("the accepted senders", () => {
  it("splits one line at a semicolon and a comma into three trimmed entries and drops blank lines", () => {
    expect(splitSenders(" ana@firma.rs; firma.rs ,\n\n  izvodi@banka.rs \r\n")).toEqual(["ana@firma.rs", "firma.rs", "izvodi@banka.rs"]);
    expect(splitSenders(" \n ; ")).toEqual([]);
  });

  it("refuses 21 entries and one over 320 characters, takes 20 of 320", () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => `s${i}@firma.rs`);
    expect(sendersProblem(many(20))).toBeNull();
    expect(sendersProblem(many(21))).toBe("tooMany");
    expect(sendersProblem(["a".repeat(320)])).toBeNull();
    expect(sendersProblem(["a".repeat(321)])).toBe("tooLong");
  });
});

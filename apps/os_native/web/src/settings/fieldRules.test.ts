import { describe, expect, it } from "vitest";

import { httpUrlOrEmpty, orNull } from "./fieldRules";

describe("the settings field rules", () => {
  it.each([
    ["", true],
    ["https://efaktura.mfin.gov.rs/api", true],
    ["http://127.0.0.1:8080", true],
    ["ftp://efaktura.mfin.gov.rs", false],
    ["efaktura.mfin.gov.rs", false],
    ["javascript:alert(1)", false],
    ["http://", false],
  ])("the address %j is accepted: %s", (url, ok) => {
    expect(httpUrlOrEmpty(url)).toBe(ok);
  });

  it.each([
    ["  a b ", "a b"],
    ["   ", null],
    ["", null],
  ])("sends %j as %j", (text, sent) => {
    expect(orNull(text)).toBe(sent);
  });
});

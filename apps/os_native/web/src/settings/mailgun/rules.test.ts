import { describe, expect, it } from "vitest";

import { EMPTY_MAIL_FORM, mailErrors, mailSaveInput } from "./rules";

describe("the mail save input", () => {
  it("leaves the key out unless one was typed, and sends a typed one trimmed", () => {
    expect(Object.keys(mailSaveInput({ ...EMPTY_MAIL_FORM, apiKey: "   " }))).not.toContain("apiKey");
    expect(mailSaveInput({ ...EMPTY_MAIL_FORM, apiKey: "  key-123  " }).apiKey).toBe("key-123");
  });

  it("sends texts trimmed and empty ones as null", () => {
    expect(mailSaveInput({ ...EMPTY_MAIL_FORM, domain: " mg.example.rs ", checkoutEmailSubject: "  ", checkoutEmailHtml: " <p>x</p> " })).toEqual({
      domain: "mg.example.rs",
      fromEmail: null,
      baseUrl: null,
      region: "us",
      checkoutEmailSubject: null,
      checkoutEmailHtml: "<p>x</p>",
      checkoutEmailText: null,
    });
  });

  it.each([
    ["an empty From", { fromEmail: "" }, {}],
    ["a From without a domain", { fromEmail: "prodaja@" }, { fromEmail: "email" }],
    ["a From with a blank", { fromEmail: "pro daja@firma.rs" }, { fromEmail: "email" }],
    ["a good From", { fromEmail: " prodaja@firma.rs " }, {}],
    ["an ftp base URL", { baseUrl: "ftp://api.mailgun.net" }, { baseUrl: "url" }],
    ["an https base URL", { baseUrl: "https://api.eu.mailgun.net" }, {}],
  ])("%s", (_name, fields, errors) => {
    expect(mailErrors({ ...EMPTY_MAIL_FORM, ...fields })).toEqual(errors);
  });
});

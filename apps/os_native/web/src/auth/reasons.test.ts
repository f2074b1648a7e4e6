import { describe, expect, it } from "vitest";

import { translations } from "../i18n/MessageProvider";
import {
  accessRequestText,
  claimCompanyText,
  claimRequestText,
  companyCheckText,
  companyDetailsText,
  pendingRegistrationText,
  sefText,
  type ReasonText,
} from "./reasons";

const t = translations("auth", "en");
const shown = (r: ReasonText) => [t(r.key, { message: "" }).trim(), r.tone];

describe("refusal reasons → the page's text", () => {
  it.each([
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation.", "error"],
    ["invalid_registration_number", "The registration number must have exactly 8 digits.", "warn"],
    ["not_found", "No company with this registration number was found.", "warn"],
    ["inactive", "This company is not active in the business register.", "warn"],
    ["no_tin", "This company has no tax identification number (PIB).", "warn"],
    ["quota_exhausted", "The company lookup is not available right now. Try again later.", "warn"],
    ["lookup_unavailable", "The company lookup is not available right now. Try again later.", "warn"],
    ["something_new", "The company lookup is not available right now. Try again later.", "warn"],
  ])("validateCompanyByRegistrationNumber %s", (reason, text, tone) => {
    expect(shown(companyCheckText(reason))).toEqual([text, tone]);
  });

  it.each([
    ["no_company_email", "The company has no registered e-mail address.", "The company has no registered e-mail address."],
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation.", "This company already uses Torvik. Ask its administrator for an invitation."],
    ["resend_too_soon", "A code was sent a moment ago. Wait a minute before sending another.", "A code was sent a moment ago. Wait a minute before sending another."],
    ["send_failed", "The code could not be sent. Try again.", "The code could not be sent. Try again."],
    ["pib_not_confirmed", "The company lookup is not available right now. Try again later.", "This company ID could not be confirmed. Check the number and try again."],
    ["something_new", "The company lookup is not available right now. Try again later.", "This company ID could not be confirmed. Check the number and try again."],
  ])("requestCompanyClaim %s", (reason, onRegister, onClaim) => {
    expect(t(claimRequestText(reason, "register").key)).toBe(onRegister);
    expect(t(claimRequestText(reason, "claim").key)).toBe(onClaim);
  });

  it.each([
    ["claim_required", "Send a verification code first."],
    ["invalid_code", "The verification code is not correct."],
    ["code_expired", "The verification code has expired. Send a new one."],
    ["too_many_attempts", "Too many attempts. Try again later."],
    ["no_company_email", "The company has no registered e-mail address."],
    ["something_new", "The registration could not be saved. Try again."],
  ])("storePendingRegistration %s", (reason, text) => {
    expect(t(pendingRegistrationText(reason).key)).toBe(text);
  });

  it.each([
    ["company_unknown", "This company is not known yet. Check the company first."],
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation."],
    ["email_exists", "An account with this e-mail already exists."],
    ["invalid_key", "SEF refused this API key."],
    ["no_invoices", "The SEF account has no invoices that would prove the company."],
    ["tin_mismatch", "The API key belongs to another company."],
    ["upstream_error", "SEF did not answer as expected."],
    ["too_many_attempts", "Too many attempts. Try again later."],
    ["something_new", "SEF did not answer as expected."],
  ])("verifyCompanyBySefApiKey %s", (reason, text) => {
    expect(shown(sefText(reason))[0]).toBe(text);
  });

  it.each([
    ["company_unknown", "This company is not known yet. Check the company first."],
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation."],
    ["something_new", "The request could not be sent. Try again."],
  ])("requestCompanyAccess %s", (reason, text) => {
    expect(t(accessRequestText(reason).key)).toBe(text);
  });

  it.each([
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation."],
    ["pib_not_confirmed", "This company ID could not be confirmed. Check the number and try again."],
    ["something_new", "This company ID could not be confirmed. Check the number and try again."],
  ])("validateAndGetCompanyDetails %s", (reason, text) => {
    expect(t(companyDetailsText(reason).key)).toBe(text);
  });

  it.each([
    ["already_member", "You are already a member of this company.", "ok"],
    ["claim_required", "Send a verification code first.", "error"],
    ["invalid_code", "The verification code is not correct.", "error"],
    ["code_expired", "The verification code has expired. Send a new one.", "error"],
    ["too_many_attempts", "Too many attempts. Try again later.", "error"],
    ["invitation_required", "This company already uses Torvik. Ask its administrator for an invitation.", "error"],
    ["pib_not_confirmed", "This company ID could not be confirmed. Check the number and try again.", "error"],
    ["something_new", "This company ID could not be confirmed. Check the number and try again.", "error"],
  ])("claimCompanyForCurrentUser %s", (reason, text, tone) => {
    expect(shown(claimCompanyText(reason))).toEqual([text, tone]);
  });
});

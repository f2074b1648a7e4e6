// The refusal reasons of the sign-up and claim procedures, each with the message (auth namespace)
// and the tone the page shows it in.
export type Tone = "error" | "warn" | "ok";
export interface ReasonText {
  key: string;
  tone: Tone;
}

const error = (key: string): ReasonText => ({ key, tone: "error" });
const warn = (key: string): ReasonText => ({ key, tone: "warn" });

function pick(table: Readonly<Record<string, ReasonText>>, reason: string, fallback: ReasonText): ReasonText {
  return Object.prototype.hasOwnProperty.call(table, reason) ? table[reason]! : fallback;
}

// organizations.validateCompanyByRegistrationNumber
export function companyCheckText(reason: string): ReasonText {
  return pick(
    {
      invitation_required: error("register.invitationRequired"),
      invalid_registration_number: warn("register.registrationNumberInvalid"),
      not_found: warn("register.companyNotFound"),
      inactive: warn("register.companyInactive"),
      no_tin: warn("register.companyNoTin"),
    },
    reason,
    warn("register.companyLookupUnavailable"),
  );
}

// organizations.requestCompanyClaim; the claim screen shows another text for the other reasons.
export function claimRequestText(reason: string, page: "register" | "claim"): ReasonText {
  return pick(
    {
      no_company_email: error("register.claimNoEmail"),
      resend_too_soon: warn("register.claimResendTooSoon"),
      invitation_required: error("register.invitationRequired"),
      send_failed: error("register.claimSendFailed"),
    },
    reason,
    error(page === "claim" ? "register.pibNotConfirmed" : "register.companyLookupUnavailable"),
  );
}

// organizations.storePendingRegistration
export function pendingRegistrationText(reason: string): ReasonText {
  return pick(
    {
      claim_required: error("register.claimRequired"),
      invalid_code: error("register.claimInvalidCode"),
      code_expired: error("register.claimCodeExpired"),
      too_many_attempts: error("register.claimTooManyAttempts"),
      no_company_email: error("register.claimNoEmail"),
    },
    reason,
    error("register.storeRegistrationError"),
  );
}

const SEF_OWN = new Set(["invalid_key", "no_invoices", "tin_mismatch", "email_exists", "too_many_attempts"]);

// organizations.verifyCompanyBySefApiKey; an unknown reason reads as the service's own failure.
export function sefText(reason: string): ReasonText {
  if (reason === "invitation_required") {
    return error("register.invitationRequired");
  }
  if (reason === "company_unknown") {
    return error("register.accessRequestCompanyUnknown");
  }
  return SEF_OWN.has(reason) ? error(`register.sefError_${reason}`) : error("register.sefUpstreamError");
}

// organizations.requestCompanyAccess
export function accessRequestText(reason: string): ReasonText {
  return pick(
    { invitation_required: error("register.invitationRequired"), company_unknown: error("register.accessRequestCompanyUnknown") },
    reason,
    error("register.accessRequestFailed"),
  );
}

// organizations.validateAndGetCompanyDetails (the claim screen)
export function companyDetailsText(reason: string): ReasonText {
  return reason === "invitation_required" ? error("register.invitationRequired") : error("register.pibNotConfirmed");
}

// organizations.claimCompanyForCurrentUser; already_member finishes the claim as a success.
export function claimCompanyText(reason: string): ReasonText {
  return pick(
    {
      already_member: { key: "claimRecovery.alreadyMember", tone: "ok" },
      invalid_code: error("register.claimInvalidCode"),
      code_expired: error("register.claimCodeExpired"),
      too_many_attempts: error("register.claimTooManyAttempts"),
      claim_required: error("register.claimRequired"),
      invitation_required: error("register.invitationRequired"),
    },
    reason,
    error("register.pibNotConfirmed"),
  );
}

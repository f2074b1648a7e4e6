// Company sign-up, the current organisation and its membership (group "organizations"), and the
// "user" group. A company's PIB is its nine-digit tax number, written "companyId" on the wire here;
// its matični broj is the eight-digit number of the business register.
import { proc } from "./dsl";
import { always, bool, dateTimeText, either, list, map, num, obj, oneOf, text, type Infer } from "./schema";
import { email, okUnion, refusal, successTrue } from "./shared";

// The organisation's tax number (PIB). Partners carry a "companyId" too, but theirs is a registration
// number: the two keep apart in code by these names.
export type OrganisationPib = string;

export const pib = () =>
  text().length(9, "Company ID (TIN) must be exactly 9 digits").regex(/^\d+$/, "Company ID must contain only digits");
export const registrationNumber = () =>
  text().length(8, "Matični broj must be exactly 8 digits").regex(/^\d+$/, "Matični broj must contain only digits");
// The single-pattern form some procedures use for an optional or lookup registration number.
export const registrationNumberPattern = () => text().regex(/^\d{8}$/, "Matični broj must be exactly 8 digits");
export const claimCode = () =>
  text().length(6, "Verification code must be 6 digits").regex(/^\d+$/, "Verification code must contain only digits");

const NAME_REQUIRED = "Name is required";
export const PASSWORD_MESSAGE = "Password must be at least 8 characters";

const nullableText = () => text().nullable().optional();

export const OrganizationProfile = obj({
  id: text(),
  name: text(),
  slug: text(),
  companyId: text(),
  logo: nullableText(),
  registrationName: nullableText(),
  companyRegistrationId: nullableText(),
  street: nullableText(),
  city: nullableText(),
  postalCode: nullableText(),
  // A two-letter ISO 3166 code.
  country: nullableText(),
  email: nullableText(),
  bankAccount: nullableText(),
});

const companyFields = {
  registrationName: text().nullable(),
  companyRegistrationId: text().nullable(),
  street: text().nullable(),
  city: text().nullable(),
  postalCode: text().nullable(),
  country: text().nullable(),
  email: text().nullable(),
  bankAccount: text().nullable(),
};

// A company as the registers know it, every field present.
export const CompanyDetails = obj({ name: text(), companyId: text(), ...companyFields });

// The free lookup: name and companyId always, the rest when known.
const CompanyDetailsPartial = obj({ name: text(), companyId: text(), ...obj(companyFields).partial().shape });

// The two validation procedures: no e-mail, and only name and companyId required.
const { email: _noEmail, ...validatedFields } = companyFields;
const ValidatedCompanyDetails = obj({ name: text(), companyId: text(), ...obj(validatedFields).partial().shape });

export const MembershipRoleInfo = obj({
  organizationId: text(),
  role: oneOf("owner", "admin", "member"),
  roleNames: list(text()),
  permissions: list(text()),
  isElevated: bool(),
  canManageSettings: bool(),
  canAccessManagerTools: bool(),
  canManage: bool(),
});

const empty = obj({});
const lookupSource = () => oneOf("registry", "apr", "existing_org");

export const orgSignupProcs = {
  checkCompanyId: proc({
    method: "GET",
    path: "/check-company-id",
    input: obj({ companyId: pib() }),
    output: obj({ exists: bool() }),
    summary: "Whether an organisation with this PIB exists",
    callers: [],
  }),
  getCompanyDetails: proc({
    method: "GET",
    path: "/company-details",
    input: obj({ companyId: pib() }),
    // Nothing found: source null and a placeholder name.
    output: CompanyDetailsPartial.extend({ source: oneOf("registry", "open_data", "sef").nullable() }),
    summary: "Company details for a PIB from free local data",
    callers: ["organisation page"],
  }),
  fillOwnCompanyFromApr: proc({
    method: "POST",
    path: "/company-details/apr",
    input: obj({ registrationNumber: registrationNumberPattern().optional() }),
    output: okUnion(
      { billed: bool(), details: CompanyDetails },
      refusal(["no_registration_number", "not_configured", "quota_exhausted", "not_found", "upstream_error", "tin_mismatch"]),
    ),
    summary: "The organisation's own company from the paid APR lookup",
    callers: ["organisation page"],
  }),
  validateAndGetCompanyDetails: proc({
    method: "GET",
    path: "/validate-and-get-company-details",
    input: obj({ companyId: pib() }),
    output: okUnion(
      { source: lookupSource(), claimEmailAvailable: bool(), claimMaskedEmail: text().optional(), details: ValidatedCompanyDetails },
      refusal(["invitation_required", "pib_not_confirmed"]),
    ),
    summary: "Check a PIB against the registry and get details",
    callers: ["shell"],
  }),
  validateCompanyByRegistrationNumber: proc({
    method: "GET",
    path: "/validate-company-by-registration-number",
    input: obj({ registrationNumber: registrationNumber() }),
    output: okUnion(
      {
        source: lookupSource(),
        billed: bool(),
        claimEmailAvailable: bool(),
        claimMaskedEmail: text().optional(),
        details: ValidatedCompanyDetails,
      },
      refusal(
        ["invitation_required", "invalid_registration_number", "not_found", "inactive", "quota_exhausted", "lookup_unavailable", "no_tin"],
        { message: text().optional() },
      ),
    ),
    summary: "Resolve a matični broj to a company",
    callers: ["registration"],
  }),
  requestCompanyClaim: proc({
    method: "POST",
    path: "/request-company-claim",
    input: obj({ companyId: pib() }),
    output: okUnion(
      { maskedEmail: text() },
      refusal(["no_company_email", "invitation_required", "pib_not_confirmed", "resend_too_soon", "send_failed"]),
    ),
    summary: "Send a claim code to the company's registered e-mail",
    callers: ["registration", "shell"],
  }),
  requestCompanyAccess: proc({
    method: "POST",
    path: "/request-company-access",
    input: obj({
      registrationNumber: registrationNumber(),
      name: text().trim().min(2, NAME_REQUIRED).max(200),
      email: email(text().trim()).max(320),
      phone: text().trim().max(50).optional(),
      message: text().trim().max(2000).optional(),
    }),
    output: okUnion({ updated: bool() }, refusal(["company_unknown", "invitation_required"])),
    summary: "File an access request for a company without a claimable e-mail",
    callers: ["registration"],
  }),
  verifyCompanyBySefApiKey: proc({
    method: "POST",
    path: "/verify-company-by-sef-api-key",
    input: obj({
      registrationNumber: registrationNumber(),
      apiKey: text().trim().min(16, "API key is too short").max(512),
      email: email(text().trim()).max(320),
    }),
    output: okUnion(
      { email: text(), via: oneOf("sales", "purchase") },
      refusal(
        ["company_unknown", "invitation_required", "email_exists", "invalid_key", "no_invoices", "tin_mismatch", "upstream_error", "too_many_attempts"],
        { message: text().optional() },
      ),
    ),
    summary: "Claim a company by proving its SEF API key",
    callers: ["registration"],
  }),
  storePendingRegistration: proc({
    method: "POST",
    path: "/pending-registration",
    input: obj({ email: email().optional(), companyId: pib(), claimCode: claimCode() }),
    output: okUnion(
      { email: text() },
      refusal(["claim_required", "invalid_code", "code_expired", "too_many_attempts", "no_company_email"]),
    ),
    summary: "Verify the claim code and keep the company link for sign-up",
    callers: ["registration"],
  }),
  claimCompanyForCurrentUser: proc({
    method: "POST",
    path: "/claim-company",
    input: obj({ companyId: pib(), claimCode: claimCode() }),
    output: okUnion(
      { organizationId: text(), organizationName: text() },
      refusal([
        "already_member",
        "claim_required",
        "invalid_code",
        "code_expired",
        "too_many_attempts",
        "invitation_required",
        "pib_not_confirmed",
      ]),
    ),
    summary: "Attach the signed-in user to a company proven by claim code",
    callers: ["shell"],
  }),
  listMy: proc({
    method: "GET",
    path: "/list-my",
    input: empty,
    output: list(obj({ id: text(), name: text(), slug: text(), companyId: text() })),
    summary: "The caller's organisations",
    callers: ["shell"],
  }),
  getMyMembershipRole: proc({
    method: "GET",
    path: "/current/membership-role",
    input: empty,
    output: MembershipRoleInfo,
    summary: "The caller's role and permissions in the active organisation",
    callers: ["shell"],
  }),
  listMemberActivity: proc({
    method: "GET",
    path: "/current/member-activity",
    input: empty.optional(),
    output: obj({ members: list(obj({ userId: text(), lastActiveAt: dateTimeText().nullable() })) }),
    summary: "Last activity of each member",
    callers: ["members page"],
  }),
  validateSefCredentials: proc({
    method: "POST",
    path: "/current/validate-sef-credentials",
    input: obj({ baseUrl: text().min(1).optional(), apiKey: text().min(1, "API key is required") }),
    output: either(obj({ success: always(true) }), obj({ success: always(false), reason: always("invalid_credentials") })),
    summary: "Check a SEF API key and mark the membership verified",
    callers: [],
  }),
  getCurrent: proc({
    method: "GET",
    path: "/current",
    input: empty,
    output: OrganizationProfile,
    summary: "The active organisation's profile",
    callers: ["organisation page", "invoice screens", "mail page"],
  }),
  updateCurrent: proc({
    method: "POST",
    path: "/current/update",
    // An absent field keeps its value; null clears it.
    input: obj({
      name: text().min(1).optional(),
      logo: nullableText(),
      registrationName: nullableText(),
      companyRegistrationId: nullableText(),
      street: nullableText(),
      city: nullableText(),
      postalCode: nullableText(),
      country: nullableText(),
      email: nullableText(),
      bankAccount: nullableText(),
    }),
    output: OrganizationProfile,
    summary: "Change the active organisation's profile",
    callers: ["organisation page"],
  }),
  setActiveOrganization: proc({
    method: "POST",
    path: "/set-active",
    input: obj({ organizationId: text().min(1) }),
    output: successTrue,
    summary: "Switch the session's active organisation",
    callers: ["shell"],
  }),
  getClearDataPreview: proc({
    method: "GET",
    path: "/current/clear-data/preview",
    input: empty,
    output: obj({
      organizationName: text(),
      // Store table name to the rows the clearing would delete.
      counts: map(num()),
      fiscalizedInvoices: num(),
      sefSubmittedDocuments: num(),
      canIncludeFiscalRecords: bool(),
    }),
    summary: "What clearing the organisation's data would delete",
    callers: ["organisation page"],
  }),
  clearData: proc({
    method: "POST",
    path: "/current/clear-data",
    input: obj({ confirmName: text(), includeFiscalRecords: bool().optional() }),
    output: obj({ success: always(true), deleted: map(num()), failedStorageKeys: list(text()) }),
    summary: "Delete the organisation's business data",
    callers: ["organisation page"],
  }),
  addOrganizationMember: proc({
    method: "POST",
    path: "/current/members/add",
    input: obj({
      name: text().min(2, NAME_REQUIRED),
      email: email(),
      password: text().min(8, PASSWORD_MESSAGE),
      role: text().min(1).max(50),
      // Without it the member needs no e-mail verification.
      markVerified: bool().optional(),
    }),
    output: okUnion({ userId: text() }, refusal(["email_exists", "create_failed"])),
    summary: "Create a user and add them as a member",
    callers: ["members page"],
  }),
  updateOrganizationMemberAccount: proc({
    method: "POST",
    path: "/current/members/update-account",
    input: obj({
      memberId: text().min(1),
      name: text().min(2, NAME_REQUIRED).optional(),
      email: email().optional(),
      newPassword: text().min(8, PASSWORD_MESSAGE).optional(),
    }),
    output: okUnion({}, refusal(["not_found", "owner_protected", "email_exists"])),
    summary: "Change a member's name, e-mail or password",
    callers: ["members page"],
  }),
} as const;

export const userProcs = {
  getOnboardingStatus: proc({
    method: "GET",
    path: "/onboarding-status",
    input: empty,
    output: obj({ settingsOnboardingCompletedAt: dateTimeText().nullable(), membershipVerifiedAt: dateTimeText().nullable() }),
    summary: "Whether the caller finished the settings onboarding",
    callers: ["shell"],
  }),
  completeSettingsOnboarding: proc({
    method: "POST",
    path: "/complete-settings-onboarding",
    input: empty,
    output: successTrue,
    summary: "Mark the settings onboarding done",
    callers: [],
  }),
  deleteAccount: proc({
    method: "POST",
    path: "/delete-account",
    input: obj({ password: text().min(1) }),
    output: okUnion(
      {},
      refusal(["invalid_password"]),
      refusal(["last_owner"], { organizations: list(obj({ id: text(), name: text() })) }),
    ),
    summary: "Anonymise and delete the caller's account",
    callers: ["security page"],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type OrganizationProfile = Infer<typeof OrganizationProfile>;
export type CompanyDetails = Infer<typeof CompanyDetails>;
export type MembershipRoleInfo = Infer<typeof MembershipRoleInfo>;

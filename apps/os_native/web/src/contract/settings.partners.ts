// The business partner directory (customers and suppliers), the national business register search,
// partners from invoice counterparties, partner turnover, and the organisation's own bank accounts
// (group "settings"). A partner's "companyId" is its registration number (matični broj), not a PIB.
import { proc } from "./dsl";
import { always, bool, dateTime, list, num, numericText, obj, oneOf, text, whole, type Infer, type InferInput } from "./schema";
import { CURRENCIES, deleteAnswer, email, listQueryFields, page } from "./shared";

// A partner's registration number as the wire's "companyId" carries it.
export type PartnerRegistrationNumber = string;

const PARTNER_ROLES = ["customer", "supplier"] as const;

const partnerInputFields = {
  organizationId: text().min(1).optional(),
  // Duplicates are removed.
  roles: list(oneOf(...PARTNER_ROLES))
    .min(1, "Pick at least one role")
    .transform((roles) => [...new Set(roles)]),
  name: text().min(1, "Name is required"),
  companyId: text().optional(),
  tin: text().optional(),
  address: text().optional(),
  phone: text().optional(),
  email: email(text(), "Invalid email format").optional(),
  defaultCurrency: oneOf(...CURRENCIES).optional(),
  // Accept this supplier's SEF purchase invoices automatically, up to the amount.
  sefAutoAccept: bool().optional(),
  sefAutoAcceptMaxAmount: num().min(0).nullable().optional(),
};
export const BusinessPartnerInput = obj(partnerInputFields);

const nullableText = () => text().nullable().optional();

export const BusinessPartner = obj({
  id: text(),
  organizationId: text(),
  roles: list(text()),
  name: text(),
  companyId: nullableText(),
  tin: nullableText(),
  address: nullableText(),
  email: nullableText(),
  phone: nullableText(),
  defaultCurrency: text().optional(),
  // null: not checked yet.
  sefRegistered: bool().nullable().optional(),
  sefRegisteredCheckedAt: dateTime().nullable().optional(),
  sefAutoAccept: bool().optional(),
  sefAutoAcceptMaxAmount: num().nullable().optional(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});
export const BusinessPartnerListItem = BusinessPartner.extend({
  turnover12m: num().optional(),
  lastInvoiceAt: dateTime().nullable().optional(),
});
const CreatedPartner = BusinessPartner.omit({ sefRegistered: true, sefRegisteredCheckedAt: true });
const UpdatedPartner = CreatedPartner.omit({ companyId: true });

export const PartnerTurnover = obj({
  count: num(),
  total: num(),
  yearTotal: num(),
  firstIssuedAt: dateTime().nullable(),
  lastIssuedAt: dateTime().nullable(),
});

export const BankAccount = obj({
  id: text(),
  // The full 18-digit domestic number, and as printed with hyphens.
  accountNumber: text(),
  formatted: text(),
  bankCode: text(),
  bankName: text().nullable(),
  label: text().nullable(),
  currency: text(),
  isDefault: bool(),
  isActive: bool(),
  controlDigitsValid: bool(),
  createdAt: dateTime(),
});

const BANK_ACCOUNT_CURRENCIES = ["RSD", "EUR", "USD", "CHF"] as const;
const BANK_ACCOUNT_NOT_FOUND = { NOT_FOUND: { status: 404, message: "Bank account not found." } } as const;
const accountLabel = () => text().trim().max(100).nullish();

const byId = obj({ id: text() });
const PARTNERS = ["customers", "partner page", "company register", "invoice screens"];
const BANK_ACCOUNTS = ["bank accounts"];

export const settingsPartnerProcs = {
  listBusinessPartners: proc({
    method: "GET",
    path: "/business-partners",
    input: obj({ ...listQueryFields, role: oneOf(...PARTNER_ROLES).optional() }).optional(),
    output: page(BusinessPartnerListItem, {
      roleCounts: obj({ all: num(), customer: num(), supplier: num() }).optional(),
    }),
    summary: "Page through partners",
    callers: PARTNERS,
  }),
  searchCompanyRegister: proc({
    method: "GET",
    path: "/company-register/search",
    // A name in Latin or Cyrillic letters, a registration number or a PIB.
    input: obj({ search: text().max(200), limit: numericText(whole().min(1).max(20)).optional() }),
    output: obj({
      data: list(
        obj({
          registrationNumber: text(),
          name: text(),
          tin: text().nullable(),
          sefName: text().nullable(),
          municipality: text().nullable(),
          legalForm: text().nullable(),
          aprStatus: text().nullable(),
          sefMembership: text().nullable(),
          snapshotDate: text().nullable(),
          // Set when the organisation already has the company as a partner.
          existingPartnerId: text().nullable(),
        }),
      ),
    }),
    summary: "Search the national business register",
    callers: PARTNERS,
  }),
  createBusinessPartner: proc({
    method: "POST",
    path: "/business-partners",
    input: BusinessPartnerInput,
    output: CreatedPartner,
    summary: "Create a partner",
    callers: PARTNERS,
  }),
  getBusinessPartner: proc({ method: "GET", path: "/business-partners/:id", input: byId, output: BusinessPartner, summary: "One partner", callers: PARTNERS }),
  updateBusinessPartner: proc({
    method: "PUT",
    path: "/business-partners/:id",
    input: obj({ id: text(), ...BusinessPartnerInput.partial().shape }),
    output: UpdatedPartner,
    summary: "Change a partner",
    callers: PARTNERS,
  }),
  deleteBusinessPartner: proc({
    method: "DELETE",
    path: "/business-partners/:id",
    input: byId,
    output: deleteAnswer,
    summary: "Delete a partner",
    callers: PARTNERS,
  }),
  checkBusinessPartnerSefRegistration: proc({
    method: "POST",
    path: "/business-partners/:id/sef-registration-check",
    // force: ignore the cached answer.
    input: obj({ id: text(), force: bool().optional() }),
    output: obj({
      status: oneOf("registered", "not_registered", "unknown"),
      verified: bool(),
      checkedAt: dateTime().nullable().optional(),
      source: oneOf("live", "cache", "stale_cache", "none"),
      reason: oneOf("no_pib", "sef_not_configured", "sef_unreachable").optional(),
    }),
    summary: "Whether the partner is registered on SEF",
    callers: PARTNERS,
  }),
  listPartnerImportCandidates: proc({
    method: "GET",
    path: "/business-partner-import/candidates",
    input: obj({}).optional(),
    output: obj({
      candidates: list(
        obj({
          tin: text(),
          roles: list(oneOf(...PARTNER_ROLES)),
          name: text().nullable(),
          nameSource: oneOf("registry", "invoice").nullable(),
          invoiceCount: num(),
          lastIssuedAt: dateTime().nullable(),
        }),
      ),
    }),
    summary: "Invoice counterparties that are not partners yet",
    callers: PARTNERS,
  }),
  importPartnersFromInvoices: proc({
    method: "POST",
    path: "/business-partner-import",
    input: obj({ tins: list(text().regex(/^\d{9}$/)).min(1).max(500) }),
    // unnamed: partners created without a known name.
    output: obj({ created: num(), unnamed: num() }),
    summary: "Create partners from those counterparties",
    callers: PARTNERS,
  }),
  getBusinessPartnerStats: proc({
    method: "GET",
    path: "/business-partners/:id/stats",
    input: byId,
    // Turnover matched by PIB; monthly covers the last 12 months.
    output: obj({
      sales: PartnerTurnover,
      purchase: PartnerTurnover,
      monthly: list(obj({ month: text(), sales: num(), purchase: num() })),
    }),
    summary: "Turnover with a partner",
    callers: PARTNERS,
  }),
  listBankAccounts: proc({
    method: "GET",
    path: "/bank-accounts",
    input: obj({}),
    // The default account first: the one printed on invoices and sent to SEF as the payee.
    output: obj({ items: list(BankAccount) }),
    summary: "The organisation's bank accounts",
    callers: BANK_ACCOUNTS,
  }),
  createBankAccount: proc({
    method: "POST",
    path: "/bank-accounts",
    // A domestic number in the full 3-13-2 form, the short form or a Serbian IBAN; the service checks
    // its control digits. The first account, or one added with isDefault, becomes the default.
    input: obj({
      accountNumber: text().trim().min(1),
      label: accountLabel(),
      currency: oneOf(...BANK_ACCOUNT_CURRENCIES).optional(),
      isDefault: bool().optional(),
    }),
    output: BankAccount,
    errors: { CONFLICT: { status: 409, message: "This account is already added." } },
    summary: "Add a bank account",
    callers: BANK_ACCOUNTS,
  }),
  updateBankAccount: proc({
    method: "PATCH",
    path: "/bank-accounts/{id}",
    // The number never changes; the default account cannot be deactivated.
    input: obj({
      id: text().min(1),
      label: accountLabel(),
      currency: oneOf(...BANK_ACCOUNT_CURRENCIES).optional(),
      isActive: bool().optional(),
    }),
    output: BankAccount,
    errors: BANK_ACCOUNT_NOT_FOUND,
    summary: "Change label, currency or active flag",
    callers: BANK_ACCOUNTS,
  }),
  setDefaultBankAccount: proc({
    method: "POST",
    path: "/bank-accounts/{id}/default",
    input: byId,
    output: BankAccount,
    errors: BANK_ACCOUNT_NOT_FOUND,
    summary: "Make an account the default",
    callers: BANK_ACCOUNTS,
  }),
  deleteBankAccount: proc({
    method: "DELETE",
    path: "/bank-accounts/{id}",
    // Only an account that is not the default.
    input: byId,
    output: obj({ success: always(true) }),
    errors: BANK_ACCOUNT_NOT_FOUND,
    summary: "Remove an account",
    callers: BANK_ACCOUNTS,
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type BusinessPartnerInput = InferInput<typeof BusinessPartnerInput>;
export type BusinessPartner = Infer<typeof BusinessPartner>;
export type BusinessPartnerListItem = Infer<typeof BusinessPartnerListItem>;
export type PartnerTurnover = Infer<typeof PartnerTurnover>;
export type BankAccount = Infer<typeof BankAccount>;

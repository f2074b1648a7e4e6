// The sign-up and claim procedures over the double's business register (directory.ts): a number
// beginning "2" is a company with a registered e-mail, "3" one without, anything else is unknown. A
// test scripts any other answer, every refusal reason included, for its own number or PIB through
// the control route "outcomes"; a scripted answer still passes the output check.
import type { contract } from "../../../src/contract/index";
import { CLAIM_CODE, companyByPib, maskEmail, registerCompany, type RegisterCompany } from "../directory";
import { sleep, type HandlerContext, type Handlers } from "../server";

// The procedures a visitor without a session calls.
export const REGISTRATION_ANONYMOUS = [
  "organizations.validateCompanyByRegistrationNumber",
  "organizations.requestCompanyClaim",
  "organizations.storePendingRegistration",
  "organizations.verifyCompanyBySefApiKey",
  "organizations.requestCompanyAccess",
] as const;

function details(company: RegisterCompany) {
  return {
    name: company.name,
    companyId: company.pib,
    registrationName: company.name,
    companyRegistrationId: company.registrationNumber,
    street: company.street ?? null,
    city: company.city ?? null,
    postalCode: company.postalCode ?? null,
    country: "RS",
  };
}

function lookup(company: RegisterCompany) {
  return {
    ok: true as const,
    source: company.source,
    billed: company.source === "apr",
    claimEmailAvailable: company.email !== undefined,
    ...(company.email ? { claimMaskedEmail: maskEmail(company.email) } : {}),
    details: details(company),
  };
}

async function scripted<T>(ctx: HandlerContext, proc: string, input: unknown): Promise<T | undefined> {
  const entry = ctx.directory.scriptedFor(`organizations.${proc}`, input);
  if (entry?.delayMs) {
    await sleep(entry.delayMs, ctx.signal);
  }
  return entry?.answer as T | undefined;
}

export const registrationHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    validateCompanyByRegistrationNumber: async (input, ctx) => {
      const company = registerCompany(input.registrationNumber);
      return await scripted(ctx, "validateCompanyByRegistrationNumber", input) ?? (company ? lookup(company) : { ok: false, reason: "not_found" });
    },
    validateAndGetCompanyDetails: async (input, ctx) => {
      const company = companyByPib(input.companyId);
      if (!company) {
        return await scripted(ctx, "validateAndGetCompanyDetails", input) ?? { ok: false, reason: "pib_not_confirmed" };
      }
      const { billed: _billed, ...found } = lookup(company);
      return await scripted(ctx, "validateAndGetCompanyDetails", input) ?? found;
    },
    requestCompanyClaim: async (input, ctx) => {
      const own = await scripted<{ ok: boolean }>(ctx, "requestCompanyClaim", input);
      if (own) {
        return own as never;
      }
      const company = companyByPib(input.companyId);
      if (!company) {
        return { ok: false, reason: "pib_not_confirmed" };
      }
      if (!company.email) {
        return { ok: false, reason: "no_company_email" };
      }
      ctx.directory.claimsSent.set(company.pib, company.email);
      return { ok: true, maskedEmail: maskEmail(company.email) };
    },
    storePendingRegistration: async (input, ctx) => {
      const own = await scripted<{ ok: boolean }>(ctx, "storePendingRegistration", input);
      if (own) {
        return own as never;
      }
      const company = companyByPib(input.companyId);
      if (!company?.email) {
        return { ok: false, reason: "no_company_email" };
      }
      if (!ctx.directory.claimsSent.has(company.pib)) {
        return { ok: false, reason: "claim_required" };
      }
      if (input.claimCode !== CLAIM_CODE) {
        return { ok: false, reason: "invalid_code" };
      }
      ctx.directory.pending.set(company.email, company);
      return { ok: true, email: company.email };
    },
    verifyCompanyBySefApiKey: async (input, ctx) => {
      const own = await scripted<{ ok: boolean }>(ctx, "verifyCompanyBySefApiKey", input);
      if (own) {
        return own as never;
      }
      const company = registerCompany(input.registrationNumber);
      if (!company) {
        return { ok: false, reason: "company_unknown" };
      }
      ctx.directory.pending.set(input.email, company);
      return { ok: true, email: input.email, via: "sales" };
    },
    requestCompanyAccess: async (input, ctx) => {
      const own = await scripted<{ ok: boolean }>(ctx, "requestCompanyAccess", input);
      if (own) {
        return own as never;
      }
      if (!registerCompany(input.registrationNumber)) {
        return { ok: false, reason: "company_unknown" };
      }
      const key = `${input.registrationNumber}/${input.email}`;
      const before = ctx.directory.accessRequests.get(key) ?? 0;
      ctx.directory.accessRequests.set(key, before + 1);
      return { ok: true, updated: before > 0 };
    },
    claimCompanyForCurrentUser: async (input, ctx) => {
      const own = await scripted<{ ok: boolean }>(ctx, "claimCompanyForCurrentUser", input);
      if (own) {
        return own as never;
      }
      const company = companyByPib(input.companyId);
      if (!company || ctx.user === null) {
        return { ok: false, reason: "pib_not_confirmed" };
      }
      if (!ctx.directory.claimsSent.has(company.pib)) {
        return { ok: false, reason: "claim_required" };
      }
      if (input.claimCode !== CLAIM_CODE) {
        return { ok: false, reason: "invalid_code" };
      }
      const org = ctx.directory.claim(ctx.user, company);
      return org === "already_member" ? { ok: false, reason: "already_member" } : { ok: true, organizationId: org.id, organizationName: org.name };
    },
  },
};

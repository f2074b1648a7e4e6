// The organisation page's procedures: the profile update (an absent field keeps, null clears), the
// free company lookup and the paid APR fill (any answer scripted per test through "outcomes"), and
// clearing the organisation's data with the service's own checks: the owner only, the exact name,
// and fiscal records blocking unless overridden by a platform manager.
import type { contract } from "../../../src/contract/index";
import { companyByPib } from "../directory";
import { sleep, type HandlerContext, type Handlers } from "../server";
import type { Store } from "../state";
import { currentProfile, PROFILE_COLLECTION } from "./organizations";

// What clearing would delete in one organisation; a test sets it through the control route.
export interface ClearableData {
  [key: string]: unknown;
  id: "clearable";
  counts: Record<string, number>;
  fiscalizedInvoices: number;
  sefSubmittedDocuments: number;
  platformManager: boolean;
  failedStorageKeys: string[];
}

export const CLEARABLE_COLLECTION = "clearable";
const DEFAULT_CLEARABLE: ClearableData = {
  id: "clearable",
  counts: { pos_invoice: 3, pos_product: 5, business_partner: 2, activity_log: 4 },
  fiscalizedInvoices: 0,
  sefSubmittedDocuments: 0,
  platformManager: false,
  failedStorageKeys: [],
};

export function clearableOf(store: Store): ClearableData {
  return store.collection<ClearableData>(CLEARABLE_COLLECTION).get("clearable") ?? DEFAULT_CLEARABLE;
}

async function scripted<T>(ctx: HandlerContext, proc: string, input: unknown): Promise<T | undefined> {
  const entry = ctx.directory.scriptedFor(`organizations.${proc}`, input);
  if (entry?.delayMs) {
    await sleep(entry.delayMs, ctx.signal);
  }
  return entry?.answer as T | undefined;
}

const PROFILE_FIELDS = ["name", "logo", "registrationName", "companyRegistrationId", "street", "city", "postalCode", "country", "email", "bankAccount"] as const;

function ownerOnly(ctx: HandlerContext): void {
  if (ctx.organisation === null || ctx.role !== "owner") {
    ctx.fail("FORBIDDEN", "Only the organization owner can clear its data.");
  }
}

export const organizationSettingsHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  organizations: {
    updateCurrent: (input, ctx) => {
      if (ctx.organisation === null || ctx.role === "member") {
        return ctx.fail("FORBIDDEN");
      }
      const next: Record<string, unknown> = { ...currentProfile(ctx) };
      for (const field of PROFILE_FIELDS) {
        const value = (input as Record<string, unknown>)[field];
        if (value !== undefined) {
          next[field] = value;
        }
      }
      ctx.store.collection(PROFILE_COLLECTION).set(ctx.organisation.id, next as { id: string });
      return next as ReturnType<typeof currentProfile>;
    },
    getCompanyDetails: async (input, ctx) => {
      const answer = await scripted<never>(ctx, "getCompanyDetails", input);
      if (answer !== undefined) {
        return answer;
      }
      const company = companyByPib(input.companyId);
      if (!company) {
        return { name: `Company ${input.companyId}`, companyId: input.companyId, source: null };
      }
      return { name: company.name, companyId: company.pib, companyRegistrationId: company.registrationNumber, city: company.city ?? null, postalCode: company.postalCode ?? null, country: "RS", source: "open_data" as const };
    },
    fillOwnCompanyFromApr: async (input, ctx) => {
      if (ctx.organisation === null || ctx.role === "member") {
        return ctx.fail("FORBIDDEN");
      }
      const answer = await scripted<never>(ctx, "fillOwnCompanyFromApr", { registrationNumber: input.registrationNumber ?? ctx.organisation.pib });
      return answer ?? { ok: false as const, reason: "not_configured" as const };
    },
    getClearDataPreview: (_input, ctx) => {
      ownerOnly(ctx);
      const data = clearableOf(ctx.store);
      return {
        organizationName: currentProfile(ctx).name,
        counts: data.counts,
        fiscalizedInvoices: data.fiscalizedInvoices,
        sefSubmittedDocuments: data.sefSubmittedDocuments,
        canIncludeFiscalRecords: data.platformManager,
      };
    },
    clearData: (input, ctx) => {
      ownerOnly(ctx);
      const data = clearableOf(ctx.store);
      if (input.confirmName !== currentProfile(ctx).name) {
        return ctx.refuse("The confirmation does not match the organization name.");
      }
      const fiscal = data.fiscalizedInvoices + data.sefSubmittedDocuments > 0;
      if (fiscal && !(input.includeFiscalRecords === true && data.platformManager)) {
        return ctx.refuse("Fiscalized or eFaktura-submitted documents exist; they cannot be cleared.", 409);
      }
      const deleted = { ...data.counts };
      if (fiscal) {
        deleted.pos_invoice = (deleted.pos_invoice ?? 0) + data.fiscalizedInvoices;
      }
      ctx.store.collection<ClearableData>(CLEARABLE_COLLECTION).set("clearable", { ...data, counts: {}, fiscalizedInvoices: 0, sefSubmittedDocuments: 0 });
      return { success: true as const, deleted, failedStorageKeys: data.failedStorageKeys };
    },
  },
};

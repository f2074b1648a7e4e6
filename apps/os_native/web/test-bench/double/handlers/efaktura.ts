// E-invoicing on the double: the SEF settings with the API key write-only (has-flag and masked text
// only), the SEF synchronisation as a queued job on the double's clock, the organisation's buyer
// code books (empty: the screens fall back to the built-in lists) and the outside fiscal provider's
// settings the tax label pickers read.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import { secretField, type Row } from "../state";

type Groups = NonNullable<(typeof contract)["_types"]>;

interface SefSettings extends Row {
  baseUrl: string | null;
  apiKey: string | null;
}

const SEF = "efakturaSettings";
const apiKey = secretField("apiKey");
// How long a SEF synchronisation runs on the double's clock.
export const SEF_SYNC_MS = 1_500;

function organisationId(ctx: HandlerContext): string {
  return ctx.organisation?.id ?? ctx.fail("FORBIDDEN");
}

function sefOf(ctx: HandlerContext): SefSettings {
  const id = organisationId(ctx);
  return ctx.store.collection<SefSettings>(SEF).get(id) ?? { id, baseUrl: null, apiKey: null };
}

function sefView(ctx: HandlerContext, s: SefSettings) {
  return { baseUrl: s.baseUrl, ...apiKey.view(s.apiKey), webhookUrl: `https://api.torvik.test/webhooks/sef/${organisationId(ctx)}` };
}

export const efakturaHandlers: Handlers<Groups> = {
  settings: {
    getEfakturaSettings: (_input, ctx) => sefView(ctx, sefOf(ctx)) as never,
    updateEfakturaSettings: (input, ctx) => {
      const current = sefOf(ctx);
      const next: SefSettings = {
        ...current,
        baseUrl: input.baseUrl === undefined ? current.baseUrl : input.baseUrl,
        apiKey: apiKey.apply(current.apiKey, input.apiKey),
      };
      ctx.store.collection<SefSettings>(SEF).set(next.id, next);
      const { webhookUrl: _omitted, ...answer } = sefView(ctx, next);
      return answer as never;
    },
    syncSef: (input, ctx) => {
      const jobId = ctx.jobs.add({
        queue: "sef-sync",
        organisationId: organisationId(ctx),
        durationMs: SEF_SYNC_MS,
        output: { success: true, message: `SEF invoices synchronised from ${input.dateFrom} to ${input.dateTo}` },
      });
      return { accepted: true, jobId };
    },
    getBadiSettings: () =>
      ({
        enabled: false,
        baseUrl: null,
        isLocalApi: false,
        hasAuthToken: false,
        authTokenMasked: null,
        clientId: null,
        storeId: null,
        ticketSku: null,
        ticketSkuByFiscalTax: null,
        defaultPayment: null,
        requestTimeoutMs: null,
      }) as never,
  },
  pos: {
    getEsirFiscalFormOptions: () => ({ buyerIdentificationCodes: [], buyerOptionalFieldCodes: [] }),
  },
};

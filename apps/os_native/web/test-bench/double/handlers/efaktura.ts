// E-invoicing on the double: the SEF settings with the API key write-only (has-flag and masked text
// only), the SEF synchronisation as a queued job on the double's clock, the organisation's buyer
// code books (empty: the screens fall back to the built-in lists) and the outside fiscal provider's
// settings the tax label pickers read.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import { secretField, type Row } from "../state";
import { FISCAL_INVOICES, type FiscalInvoice } from "./fiscal";

type Groups = NonNullable<(typeof contract)["_types"]>;

interface SefSettings extends Row {
  baseUrl: string | null;
  apiKey: string | null;
}

const SEF = "efakturaSettings";
const apiKey = secretField("apiKey");
// How long a SEF synchronisation runs on the double's clock.
export const SEF_SYNC_MS = 1_500;
// How long sending an invoice to SEF runs: long enough that a page polls it more than once.
export const SEF_SEND_MS = 3_000;
// A buyer PIB whose invoices SEF refuses: the send job fails with SEF's message.
export const SEF_REFUSED_PIB = "109999999";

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
    // A final sales invoice with a buyer PIB is queued for SEF and marked sent; anything else is a
    // refusal in the answer, as the service gives it.
    sendToSef: (input, ctx) => {
      const rows = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES);
      const invoice = rows.get(input.id) ?? ctx.refuse("Invoice not found", 404);
      const refusal = (message: string) => ({ success: false, invoiceId: invoice.id, error: { code: "SEF_NOT_SENDABLE", message } });
      if (invoice.state !== "final") {
        return refusal(`Invoice must be final to be sent to SEF. Current state: ${invoice.state}`);
      }
      if (invoice.direction !== "sales" || !invoice.buyerTin) {
        return refusal("Buyer (TIN) is required for eFaktura.");
      }
      const now = ctx.clock.now().toISOString();
      const refused = invoice.buyerTin === SEF_REFUSED_PIB;
      rows.set(invoice.id, { ...invoice, efakturaStatus: refused ? "failed" : "sent", efakturaSubmittedAt: now, updatedAt: now });
      const jobId = ctx.jobs.add({
        queue: "sef-send",
        organisationId: organisationId(ctx),
        durationMs: SEF_SEND_MS,
        fails: refused,
        output: refused ? { success: false, message: "SEF refused the invoice: the buyer cannot receive e-invoices" } : { success: true, message: "Invoice sent to SEF", entity: { type: "invoice", id: invoice.id } },
      });
      return { accepted: true, jobId };
    },
    getEsirFiscalFormOptions: () => ({ buyerIdentificationCodes: [], buyerOptionalFieldCodes: [] }),
  },
};

// The fiscal device as the back end knows it from the till: the status and PIN answers the till
// reports on the desktop road, the offline POS context, the upload of sales signed offline (one
// invoice per requestId; a repeat answers "duplicate") and the till heartbeat (the last one kept).
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Row } from "../state";
import { sessionHandlers } from "./session";

type Groups = NonNullable<(typeof contract)["_types"]>;

interface KeptStatus extends Row {
  status: Record<string, unknown>;
}
interface OfflineSale extends Row {
  invoiceId: string;
  request: unknown;
  response: unknown;
}
interface Heartbeat extends Row {
  heartbeat: unknown;
}

const STATUS = "reportedSdcStatus";
export const OFFLINE_SALES = "offlineSales";
export const HEARTBEATS = "tillHeartbeats";

function organisationId(ctx: HandlerContext): string {
  return ctx.organisation?.id ?? "none";
}

function sdcTypeOf(ctx: HandlerContext): string | null {
  const settings = ctx.store.collection<Row & { sdcType?: string | null }>("fiscalizationSettings").get(organisationId(ctx));
  return settings ? (settings.sdcType ?? null) : "e-sdc";
}

function pinStatus(status: Record<string, unknown> | undefined) {
  if (!status) {
    return undefined;
  }
  const pick = <T,>(v: unknown, type: string) => (typeof v === type ? (v as T) : undefined);
  return {
    isPinRequired: pick<boolean>(status.isPinRequired, "boolean"),
    auditRequired: pick<boolean>(status.auditRequired, "boolean"),
    sdcDateTime: pick<string>(status.sdcDateTime, "string"),
    uid: pick<string>(status.uid, "string"),
  };
}

export const deviceHandlers: Handlers<Groups> = {
  pos: {
    // A status the till reported wins; without one the device is not configured.
    getSdcStatus: (input, ctx) => {
      const kept = ctx.store.collection<KeptStatus>(STATUS).get(organisationId(ctx));
      if (kept) {
        return { fetchedAt: ctx.clock.now(), reachable: true, status: kept.status };
      }
      return sessionHandlers.pos!.getSdcStatus!(input as never, ctx) as never;
    },
    ingestSdcStatus: (input, ctx) => {
      ctx.store.collection<KeptStatus>(STATUS).set(organisationId(ctx), { id: organisationId(ctx), status: input.status });
      return { fetchedAt: ctx.clock.now(), reachable: true, status: input.status };
    },
    verifySdcPin: (_input, ctx) => ({
      success: false,
      fetchedAt: ctx.clock.now(),
      error: { code: "SDC_NOT_CONFIGURED", message: "No fiscal device is configured for this organization" },
    }),
    ingestSdcPinResult: (input, ctx) => {
      const status = input.status as Record<string, unknown> | undefined;
      if (status) {
        ctx.store.collection<KeptStatus>(STATUS).set(organisationId(ctx), { id: organisationId(ctx), status });
      }
      const success = input.result.Success === true;
      const code = typeof input.result.Message === "string" ? input.result.Message : undefined;
      return {
        success,
        ...(code ? { code } : {}),
        ...(success ? {} : { error: { code: "SDC_PIN_REJECTED", message: `The fiscal device refused the PIN (${code ?? "no code"})` } }),
        fetchedAt: ctx.clock.now(),
        ...(status ? { status: pinStatus(status) } : {}),
      };
    },
    getOfflineFiscalContext: (_input, ctx) => {
      const sdcType = sdcTypeOf(ctx);
      return {
        organizationId: organisationId(ctx),
        userId: ctx.user?.id ?? "",
        cashier: ctx.user?.name ?? "",
        companyId: ctx.organisation?.pib ?? "",
        esirNumber: null,
        effectiveSdcType: sdcType === "v-sdc" ? "v-sdc" : sdcType === null ? null : "e-sdc",
        offlineFiscalCapable: sdcType !== "v-sdc",
      };
    },
    syncOfflineSales: (input, ctx) => {
      const sales = ctx.store.collection<OfflineSale>(OFFLINE_SALES);
      return {
        results: input.sales.map((sale) => {
          const known = sales.get(sale.requestId);
          if (known) {
            return { requestId: sale.requestId, status: "duplicate" as const, invoiceId: known.invoiceId };
          }
          const invoiceId = ctx.store.newId("inv-offline");
          sales.set(sale.requestId, { id: sale.requestId, invoiceId, request: sale.request, response: sale.response });
          return { requestId: sale.requestId, status: "created" as const, invoiceId };
        }),
      };
    },
  },
  telemetry: {
    recordHeartbeat: (input, ctx) => {
      const now = ctx.clock.now();
      ctx.store.collection<Heartbeat>(HEARTBEATS).set(input.installId, { id: input.installId, heartbeat: input });
      return { serverTime: now.toISOString(), clockSkewMs: Date.parse(input.clientTime) - now.getTime() };
    },
  },
};

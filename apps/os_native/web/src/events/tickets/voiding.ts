// Voiding a sold ticket. Inside the desktop program the refund receipt is issued first on the
// organisation's own fiscal device (the back end prepares it, this till posts it and hands the
// device's answer back); a refund that fails leaves the ticket sold. Elsewhere the back end refunds.
import type { SdcTransport } from "../../fiscal/route";
import { acceptLanguage, devicePath, isAllowedDeviceEndpoint } from "../../fiscal/route";
import { DEVICE_REQUEST_ID_LENGTH, deviceOutcome } from "../../fiscal/fiscalize";
import type { CommitTicketFiscalizationInput } from "../../contract/events.tickets";
import { logger } from "../../bridge/logger";

export interface RefundPreparation {
  prepared: boolean;
  reason?: string | undefined;
  endpoint?: string | undefined;
  path?: string | undefined;
  body?: Record<string, unknown> | undefined;
  logId?: string | undefined;
}

export interface VoidDeps {
  prepare(input: { id: string; buyerId: string | null }): Promise<RefundPreparation>;
  commit(input: CommitTicketFiscalizationInput): Promise<{ success: boolean; errorMessage?: string | undefined }>;
  voidTicket(input: { id: string }): Promise<unknown>;
  transport(): SdcTransport | null;
  // The organisation's saved device address: the only non-local address a refund may be posted to.
  savedEndpoint(): Promise<string | null | undefined>;
  locale(): string;
}

export type VoidOutcome = { kind: "buyer-required" } | { kind: "voided" } | { kind: "refund-failed"; message: string } | { kind: "void-failed"; message: string };

const SCOPE = "tickets.void";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
}

// The device path below the endpoint, whatever part of "api/v3" the back end's path carries.
function refundPath(endpoint: string, path: string | undefined): string {
  const rest = (path ?? "").replace(/^\/+/, "").replace(/^api\/v3\//i, "").replace(/^v3\//i, "");
  return devicePath(endpoint, rest === "" ? "invoices" : rest);
}

async function issueRefund(ticketId: string, prepared: RefundPreparation, deps: VoidDeps): Promise<VoidOutcome | null> {
  const saved = await deps.savedEndpoint();
  const endpoint = (prepared.endpoint ?? "").trim() || (saved ?? "").trim();
  const logId = prepared.logId ?? "";
  if (endpoint === "" || logId === "") {
    return { kind: "refund-failed", message: "No SDC endpoint configured for this organization" };
  }
  if (!isAllowedDeviceEndpoint(endpoint, saved)) {
    logger.error(SCOPE, `refund for ticket ${ticketId} names ${endpoint}, which is neither local nor the saved SDC endpoint — not sent`);
    return { kind: "refund-failed", message: `The fiscal device address ${endpoint} is neither local nor the organization's saved SDC endpoint` };
  }
  const transport = deps.transport();
  let outcome: Pick<CommitTicketFiscalizationInput, "response" | "error">;
  try {
    if (!transport) {
      throw new Error("The fiscal device did not answer");
    }
    await transport.configure(endpoint);
    const reply = await transport.request({
      method: "POST",
      path: refundPath(endpoint, prepared.path),
      body: prepared.body,
      requestId: logId.slice(0, DEVICE_REQUEST_ID_LENGTH),
      acceptLanguage: acceptLanguage(deps.locale()),
    });
    const device = deviceOutcome(reply);
    // A 2xx answer without a receipt object is no receipt: it commits as refused.
    outcome = { response: { status: reply.status, ok: "response" in device, body: reply.body, text: reply.text } };
  } catch (error) {
    outcome = { error: { message: errorText(error) || "The fiscal device did not answer" } };
  }
  const committed = await deps.commit({ id: ticketId, logId, ...outcome });
  if (!committed.success) {
    return { kind: "refund-failed", message: committed.errorMessage ?? "" };
  }
  logger.info(SCOPE, `refund receipt for ticket ${ticketId} committed`);
  return null;
}

export async function voidTicket(ticketId: string, buyerId: string | null, deps: VoidDeps): Promise<VoidOutcome> {
  if (deps.transport()) {
    try {
      const prepared = await deps.prepare({ id: ticketId, buyerId });
      if (!prepared.prepared && prepared.reason === "buyer-required") {
        return { kind: "buyer-required" };
      }
      if (prepared.prepared) {
        const failed = await issueRefund(ticketId, prepared, deps);
        if (failed) {
          return failed;
        }
      }
    } catch (error) {
      return { kind: "refund-failed", message: errorText(error) };
    }
  }
  try {
    await deps.voidTicket({ id: ticketId });
    return { kind: "voided" };
  } catch (error) {
    return { kind: "void-failed", message: errorText(error) };
  }
}

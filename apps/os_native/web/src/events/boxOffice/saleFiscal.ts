// The fiscal receipt of a box office sale: all tickets sold in one go on one receipt, prepared by the
// back end, posted by this till to the organisation's own device (only a local or the saved address),
// and handed back. The sale itself is never undone; a failure only warns.
import { logger } from "../../bridge/logger";
import type { CommitTicketFiscalizationInput } from "../../contract/events.tickets";
import { DEVICE_REQUEST_ID_LENGTH, deviceOutcome } from "../../fiscal/fiscalize";
import type { SdcTransport } from "../../fiscal/route";
import { acceptLanguage, devicePath, isAllowedDeviceEndpoint } from "../../fiscal/route";
import type { RefundPreparation } from "../tickets/voiding";

export interface SaleFiscalDeps {
  prepare(input: { id: string; batchTicketIds: string[] }): Promise<RefundPreparation & { logIds?: string[] | undefined }>;
  commit(input: CommitTicketFiscalizationInput): Promise<{ success: boolean; errorMessage?: string | undefined }>;
  transport(): SdcTransport | null;
  savedEndpoint(): Promise<string | null | undefined>;
  locale(): string;
}

const SCOPE = "ticket.fiscal";

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

function receiptPath(endpoint: string, path: string | undefined): string {
  const rest = (path ?? "").replace(/^\/+/, "").replace(/^api\/v3\//i, "").replace(/^v3\//i, "");
  return devicePath(endpoint, rest === "" ? "invoices" : rest);
}

// null when the receipt was signed or nothing was to be signed; otherwise the warning's message.
export async function fiscalizeSale(ticketIds: readonly string[], deps: SaleFiscalDeps): Promise<string | null> {
  const transport = deps.transport();
  if (!transport || ticketIds.length === 0) return null;
  const first = ticketIds[0]!;
  try {
    const prepared = await deps.prepare({ id: first, batchTicketIds: [...ticketIds] });
    if (!prepared.prepared || !prepared.endpoint || !prepared.path || !prepared.body || !prepared.logId) {
      return null;
    }
    const saved = await deps.savedEndpoint();
    if (!isAllowedDeviceEndpoint(prepared.endpoint, saved)) {
      logger.error(SCOPE, `receipt for ticket ${first} names ${prepared.endpoint}, which is neither local nor the saved SDC endpoint — not sent`);
      return `The fiscal device address ${prepared.endpoint} is neither local nor the organization's saved SDC endpoint`;
    }
    let outcome: Pick<CommitTicketFiscalizationInput, "response" | "error">;
    try {
      await transport.configure(prepared.endpoint);
      logger.info(SCOPE, `posting receipt to ${prepared.endpoint}`);
      const reply = await transport.request({
        method: "POST",
        path: receiptPath(prepared.endpoint, prepared.path),
        body: prepared.body,
        requestId: prepared.logId.slice(0, DEVICE_REQUEST_ID_LENGTH),
        acceptLanguage: acceptLanguage(deps.locale()),
      });
      if (!reply.ok) {
        const text = reply.text ?? (reply.body === undefined ? "" : JSON.stringify(reply.body));
        logger.warn(SCOPE, `provider refused with HTTP ${reply.status}`, text.slice(0, 500));
      }
      const device = deviceOutcome(reply);
      outcome = { response: { status: reply.status, ok: "response" in device, body: reply.body, text: reply.text } };
    } catch (error) {
      logger.warn(SCOPE, "provider was not reached");
      outcome = { error: { message: errorText(error) || "The fiscal provider did not answer" } };
    }
    const committed = await deps.commit({ id: first, logId: prepared.logId, ...(prepared.logIds ? { logIds: prepared.logIds } : {}), ...outcome });
    return committed.success ? null : (committed.errorMessage ?? "");
  } catch (error) {
    return errorText(error);
  }
}

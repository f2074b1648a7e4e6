// OfflineCheckIn: admitting tickets from the display's synchronised copy while the server is out of
// reach. Each admission is queued in the outbox and replayed later; a replay that finds the ticket
// already admitted elsewhere ends as a duplicate-admission warning, never as a second admission.
import type { OfflineOutbox, OutboxEntry } from "../../offline/outbox";
import type { ShapeSource } from "../../offline/readModels/source";
import {
  admissionLookupHash,
  isWellFormedToken,
  localVerdict,
  normaliseReferenceCode,
  type CheckInView,
  type LocalSeat,
  type LocalStatus,
  type LocalTicket,
} from "./checkInRules";

export const CHECK_IN_KIND = "events.checkInTicket";
export const OFFLINE_SOURCE = "desktop_scanner_offline";

export interface AdmissionPayload {
  displayId: string;
  token?: string;
  referenceCode?: string;
  confirmManual?: true;
  admittedSource: typeof OFFLINE_SOURCE;
  admittedDevice: string;
  ticketId: string;
  scannedAt: string;
}

type Outbox = Pick<OfflineOutbox, "enqueue" | "list" | "register">;

export interface CheckInCall {
  (input: { displayId: string; token?: string; referenceCode?: string; confirmManual?: boolean; admittedSource: string; admittedDevice: string }): Promise<{ status: string }>;
}

export class OfflineCheckIn {
  constructor(
    private readonly source: ShapeSource,
    private readonly outbox: Outbox,
    private readonly now: () => Date = () => new Date(),
  ) {}

  preloadCheckIn(displayId: string): void {
    this.source.warm("checkin-tickets", { displayId }, true);
    this.source.warm("checkin-seats", { displayId }, true);
    this.source.warm("ticket-statuses", {}, true);
  }

  private async copies(displayId: string) {
    const [tickets, seats, statuses, queued] = await Promise.all([
      this.source.readRows("checkin-tickets", { displayId }),
      this.source.readRows("checkin-seats", { displayId }),
      this.source.readRows("ticket-statuses"),
      this.outbox.list(CHECK_IN_KIND),
    ]);
    const queuedIds = new Set(queued.map((e: OutboxEntry) => String((e.payload as { ticketId?: unknown } | null)?.ticketId ?? "")));
    return { tickets: tickets as unknown as LocalTicket[], seats: seats as unknown as LocalSeat[], statuses: statuses as unknown as LocalStatus[], queuedIds };
  }

  private async admit(view: CheckInView, key: { token: string } | { referenceCode: string }, displayId: string, device: string): Promise<CheckInView> {
    if (view.status !== "valid" || !view.ticketId) return view;
    const at = this.now().toISOString();
    const payload: AdmissionPayload = {
      displayId,
      ...("token" in key ? { token: key.token } : { referenceCode: key.referenceCode, confirmManual: true as const }),
      admittedSource: OFFLINE_SOURCE,
      admittedDevice: device,
      ticketId: view.ticketId,
      scannedAt: at,
    };
    await this.outbox.enqueue(CHECK_IN_KIND, payload);
    return { ...view, status: "admitted", admittedAt: at };
  }

  async checkInTokenOffline(displayId: string, token: string, device: string): Promise<CheckInView> {
    if (!isWellFormedToken(token)) return { status: "invalid_token", offline: true };
    const hash = await admissionLookupHash(token.trim());
    const { tickets, seats, statuses, queuedIds } = await this.copies(displayId);
    const ticket = tickets.find((t) => t.admission_lookup_hash === hash);
    if (!ticket) return { status: "invalid_token", offline: true };
    return this.admit(localVerdict(ticket, displayId, statuses, seats, queuedIds), { token: token.trim() }, displayId, device);
  }

  async lookupReferenceOffline(displayId: string, code: string): Promise<CheckInView> {
    const wanted = normaliseReferenceCode(code);
    const { tickets, seats, statuses, queuedIds } = await this.copies(displayId);
    const ticket = tickets.find((t) => t.reference_code !== null && normaliseReferenceCode(t.reference_code) === wanted);
    if (!ticket) return { status: "not_found", offline: true };
    return localVerdict(ticket, displayId, statuses, seats, queuedIds);
  }

  async checkInReferenceOffline(displayId: string, code: string, device: string): Promise<CheckInView> {
    const view = await this.lookupReferenceOffline(displayId, code);
    return this.admit(view, { referenceCode: normaliseReferenceCode(code) }, displayId, device);
  }

  // The outbox handler replaying queued admissions; onDuplicate shows the warning of a ticket that
  // was admitted on another device meanwhile.
  registerCheckInReplay(call: CheckInCall, onDuplicate: (ticketId: string) => void): void {
    this.outbox.register(
      CHECK_IN_KIND,
      async (payload) => {
      const p = payload as AdmissionPayload;
      const answer = await call({
        displayId: p.displayId,
        ...(p.token !== undefined ? { token: p.token } : {}),
        ...(p.referenceCode !== undefined ? { referenceCode: p.referenceCode } : {}),
        ...(p.confirmManual ? { confirmManual: true } : {}),
        admittedSource: p.admittedSource,
        admittedDevice: p.admittedDevice,
      });
        return answer.status === "already_admitted" ? "conflict" : "done";
      },
      { onConflict: (payload) => onDuplicate((payload as AdmissionPayload).ticketId) },
    );
  }
}

// Check-in rules: the admission token and reference codes, the keyboard scanner's buffer, the
// classification of what a scanner typed, the verdict tones, and the verdict made from the local copy.
import { ADMISSION_TOKEN_PREFIX } from "../tickets/ticketPrinter";
import type { CHECK_IN_STATUSES } from "../../contract/events.tickets";

export type CheckInStatus = (typeof CHECK_IN_STATUSES)[number];
export type Tone = "ok" | "warn" | "error" | "info";

export const STATUS_TONE: Record<CheckInStatus, Tone> = {
  valid: "info",
  admitted: "ok",
  already_admitted: "warn",
  invalid_token: "error",
  not_found: "error",
  voided: "error",
  wrong_display: "error",
  not_sold: "error",
  denied: "error",
  confirm_required: "info",
};

// The label the back end puts before the token when it stores admission_lookup_hash.
export const ADMISSION_LOOKUP_LABEL = "tvk-admission:";

const TOKEN_BODY = /^[A-Za-z0-9]{16,32}$/;

export function isWellFormedToken(text: string): boolean {
  const t = text.trim();
  return t.startsWith(ADMISSION_TOKEN_PREFIX) && TOKEN_BODY.test(t.slice(ADMISSION_TOKEN_PREFIX.length));
}

// The token inside a scanned text (a bare token, or one inside a URL), or null.
export function extractToken(text: string): string | null {
  const t = text.trim();
  const at = t.indexOf(ADMISSION_TOKEN_PREFIX);
  if (at < 0) return null;
  const candidate = t.slice(at).split(/\s/)[0]!;
  return isWellFormedToken(candidate) ? candidate : null;
}

export function normaliseReferenceCode(code: string): string {
  return code.trim().toUpperCase().replace(/\s+/g, "");
}

const escape = (c: string) => c.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// The prefix as a scanner types it through another keyboard layout: each underscore comes out as
// some other punctuation.
const GARBLED_PREFIX = new RegExp(
  [...ADMISSION_TOKEN_PREFIX].map((c) => (c === "_" ? "[^A-Za-z0-9_]" : escape(c))).join(""),
  "i",
);

export type ScanClass = { kind: "token"; token: string } | { kind: "layout" } | { kind: "invalid" };

export function classifyScan(text: string): ScanClass {
  const token = extractToken(text);
  if (token) return { kind: "token", token };
  if (/[\u0400-\u04FF]/.test(text) || GARBLED_PREFIX.test(text)) return { kind: "layout" };
  return { kind: "invalid" };
}

export const SCAN_GAP_MS = 500;
export const SCAN_MIN_LENGTH = 4;
export const SCAN_MAX_LENGTH = 512;

export interface ScanKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  // The press went to a text field, a selection list or an editable element.
  inField: boolean;
  onBody: boolean;
}

export interface ScanKeyResult {
  handled: boolean;
  preventDefault: boolean;
  scan: string | null;
}

const IGNORED: ScanKeyResult = { handled: false, preventDefault: false, scan: null };

// What a keyboard-emulating scanner typed: characters closer than 500 ms apart, ended by Enter or Tab.
export class ScannerBuffer {
  private buffer = "";
  private last = 0;

  press(k: ScanKey, now: number): ScanKeyResult {
    if (k.ctrlKey || k.altKey || k.metaKey) return IGNORED;
    if (k.inField) {
      this.buffer = "";
      return IGNORED;
    }
    if (k.key === "Enter" || k.key === "Tab") {
      const text = this.buffer;
      const fresh = now - this.last <= SCAN_GAP_MS;
      this.buffer = "";
      if (text.length >= SCAN_MIN_LENGTH && fresh) return { handled: true, preventDefault: true, scan: text };
      return IGNORED;
    }
    if ([...k.key].length !== 1) return IGNORED;
    if (now - this.last > SCAN_GAP_MS) this.buffer = "";
    if (this.buffer.length < SCAN_MAX_LENGTH) this.buffer += k.key;
    this.last = now;
    return { handled: true, preventDefault: k.onBody, scan: null };
  }
}

// The same token seen by the camera again within this time only refreshes its sighting.
export const CAMERA_REPEAT_MS = 3000;

export class CameraRepeatFilter {
  private readonly seen = new Map<string, number>();

  accept(token: string, now: number): boolean {
    const last = this.seen.get(token);
    this.seen.set(token, now);
    return last === undefined || now - last > CAMERA_REPEAT_MS;
  }
}

export async function admissionLookupHash(token: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(ADMISSION_LOOKUP_LABEL + token));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Rows of the synchronised copies.
export interface LocalTicket {
  id: string;
  display_id: string;
  seat_id: string;
  status_id: string;
  admitted_at: string | null;
  reference_code: string | null;
  snapshot_event_name: string | null;
  snapshot_section_title: string | null;
  snapshot_location_name?: string | null;
  contact_name: string | null;
  admission_lookup_hash: string | null;
}
export interface LocalSeat {
  id: string;
  seat_row: string;
  seat_number: string;
}
export interface LocalStatus {
  id: string;
  code: string;
}

export interface CheckInView {
  status: CheckInStatus;
  ticketId?: string;
  referenceCode?: string;
  snapshotEventName?: string;
  snapshotSectionTitle?: string | null;
  seatRow?: string;
  seatNumber?: string;
  contactName?: string | null;
  admittedAt?: string | Date | null;
  displayId?: string;
  offline?: boolean;
}

// The verdict from the local copy, tested in this order: no status, another display, voided, not
// sold, already admitted (here or by an admission queued on this device), else valid.
export function localVerdict(
  ticket: LocalTicket,
  displayId: string,
  statuses: readonly LocalStatus[],
  seats: readonly LocalSeat[],
  queuedTicketIds: ReadonlySet<string>,
): CheckInView {
  const seat = seats.find((s) => s.id === ticket.seat_id);
  const result = (status: CheckInStatus): CheckInView => ({
    status,
    ticketId: ticket.id,
    ...(ticket.reference_code ? { referenceCode: ticket.reference_code } : {}),
    ...(ticket.snapshot_event_name ? { snapshotEventName: ticket.snapshot_event_name } : {}),
    snapshotSectionTitle: ticket.snapshot_section_title,
    ...(seat ? { seatRow: seat.seat_row, seatNumber: seat.seat_number } : {}),
    contactName: ticket.contact_name,
    admittedAt: ticket.admitted_at,
    displayId: ticket.display_id,
    offline: true,
  });
  const status = statuses.find((s) => s.id === ticket.status_id);
  if (!status) return result("denied");
  if (ticket.display_id !== displayId) return result("wrong_display");
  if (status.code === "voided" || status.code === "cancelled") return result("voided");
  if (status.code !== "sold") return result("not_sold");
  if (ticket.admitted_at || queuedTicketIds.has(ticket.id)) return result("already_admitted");
  return result("valid");
}

// The seat label of a verdict and of recent scans: section, then "row – number".
export function verdictSeatLabel(v: Pick<CheckInView, "snapshotSectionTitle" | "seatRow" | "seatNumber">): string {
  const seat = v.seatRow || v.seatNumber ? `${v.seatRow ?? ""}–${v.seatNumber ?? ""}` : "";
  return [v.snapshotSectionTitle, seat].filter((s) => s).join(" · ");
}

export const RECENT_KEPT = 12;
export const RECENT_KIOSK = 5;

// The rules of an open document's sheet, kept apart from its screens: which actions it offers, the
// "(missing: …)" labels, the due line and the next step counted on Belgrade calendar dates, and the
// payment form's checks.
import { belgradeDate, isSefSubmitted } from "../list/badges";

export type ProcessingKind = "fiscalization" | "efaktura" | "basic";

export function normaliseKind(kind: string | null | undefined): ProcessingKind {
  return kind === "fiscalization" || kind === "efaktura" ? kind : "basic";
}

export interface OfferInput {
  direction: string;
  processingKind: string | null | undefined;
  state: string;
  online: boolean;
  // This machine's fiscal processor can sign now (offline only).
  offlineReady: boolean;
  // The detail is a queued sale of this till, not a back-end document.
  offlineDetail?: boolean;
  offlineCopyable?: boolean;
  offlineRefundable?: boolean;
  efakturaStatus?: string | null | undefined;
}

export interface Offers {
  fiscalize: boolean;
  fiscalCopy: boolean;
  fiscalRefund: boolean;
  retry: boolean;
  sendToSef: boolean;
  finalize: boolean;
  cancel: boolean;
}

const NONE: Offers = { fiscalize: false, fiscalCopy: false, fiscalRefund: false, retry: false, sendToSef: false, finalize: false, cancel: false };

// Offline only the copy and refund of this till's processor remain, each when the detail allows it;
// a queued sale has no back-end record, so it allows only the refund.
export function offeredActions(input: OfferInput): Offers {
  const kind = normaliseKind(input.processingKind);
  const sales = input.direction !== "purchase";
  const final = input.state === "final";
  const receipt = sales && final && kind === "fiscalization";
  const copyOffline = input.offlineReady && input.offlineCopyable === true;
  const refundOffline = input.offlineReady && input.offlineRefundable === true;
  if (input.offlineDetail) {
    return { ...NONE, fiscalRefund: receipt && refundOffline };
  }
  if (!input.online) {
    return { ...NONE, fiscalCopy: receipt && copyOffline, fiscalRefund: receipt && refundOffline };
  }
  return {
    fiscalize: receipt,
    fiscalCopy: receipt,
    fiscalRefund: receipt,
    retry: receipt,
    sendToSef: sales && final && kind !== "fiscalization",
    finalize: kind === "basic" && input.state === "draft",
    // A document on SEF is cancelled there, not here.
    cancel: kind === "basic" && final && !isSefSubmitted(input.efakturaStatus),
  };
}

export const MISSING_FIELD_LABELS: Readonly<Record<string, string>> = {
  buyerPib: "actionsModal.efaktura.buyerPib",
  payments: "actionsModal.fiscalize.payments",
  transactionType: "actionsModal.fiscalize.transactionType",
  advanceLines: "invoices.advanceAddLineTitle",
  advertisement: "invoices.advertisement",
  referentDocumentNumber: "invoices.referentDocumentNumber",
};

// "Send to SEF (missing: Buyer PIB)": the action's text and the labels of what it misses; a name
// without a label is shown as it came.
export function missingButtonText(action: string, missing: readonly string[], t: (key: string) => string): string {
  const labels = missing.map((name) => (MISSING_FIELD_LABELS[name] ? t(MISSING_FIELD_LABELS[name]!) : name));
  return `${action} (missing: ${labels.join(", ")})`;
}

const DAY_MS = 86_400_000;

function noonOf(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

// A date text stays that date; a moment is read on the Belgrade calendar.
export function calendarDate(value: Date | string): string | null {
  if (typeof value === "string" && /^\d{4}-\d{2}-\d{2}$/.test(value.trim())) {
    return value.trim();
  }
  const at = value instanceof Date ? value : new Date(value);
  return Number.isNaN(at.getTime()) ? null : belgradeDate(at);
}

// Days from today to the due date, each taken at noon of its Belgrade calendar date so that a change
// of daylight-saving time in between moves no day.
export function daysUntil(due: Date | string, now: Date): number | null {
  const day = calendarDate(due);
  const dueNoon = day ? noonOf(day) : null;
  const todayNoon = noonOf(belgradeDate(now));
  return dueNoon === null || todayNoon === null ? null : Math.round((dueNoon - todayNoon) / DAY_MS);
}

export type DueLine = { key: "invoices.detailsDueOnIssue" } | { key: "invoices.detailsDueIn" | "invoices.detailsOverdueBy"; days: number } | { key: "invoices.detailsDueToday" } | null;

export function dueLine(dueDate: string | null | undefined, paymentStatus: string | null | undefined, now: Date): DueLine {
  if (!dueDate) {
    return { key: "invoices.detailsDueOnIssue" };
  }
  if (paymentStatus === "paid") {
    return null;
  }
  const days = daysUntil(dueDate, now);
  if (days === null) {
    return null;
  }
  if (days > 0) {
    return { key: "invoices.detailsDueIn", days };
  }
  return days === 0 ? { key: "invoices.detailsDueToday" } : { key: "invoices.detailsOverdueBy", days: -days };
}

export interface ActivityEvent {
  kind: string;
  at: Date | string;
  actorName: string | null;
  detail: string | null;
}

export interface NextStepInput {
  direction: string;
  state: string;
  processingKind?: string | null | undefined;
  fiscalStatus?: string | null | undefined;
  efakturaStatus?: string | null | undefined;
  paymentStatus?: string | null | undefined;
  dueDate?: string | null | undefined;
  issuedAt: Date | string;
  events: readonly ActivityEvent[];
}

export interface NextStep {
  title: string;
  values?: Record<string, string | number>;
  desc?: string;
  // The description is an event's own detail, shown as it came.
  detail?: string;
  action?: "email" | "reminder";
}

const latest = (events: readonly ActivityEvent[], kinds: readonly string[]) => [...events].reverse().find((e) => kinds.includes(e.kind));
const low = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

// What the document waits for next; the keys are under "invoices.".
export function nextStep(input: NextStepInput, now: Date): NextStep | null {
  if (input.direction === "purchase") {
    return null;
  }
  if (input.state === "draft") {
    return { title: "nextDraftTitle", desc: "nextDraftDesc" };
  }
  if (input.state === "cancelled") {
    return { title: "nextCancelledTitle" };
  }
  const kind = normaliseKind(input.processingKind);
  if (kind === "fiscalization") {
    if (low(input.fiscalStatus) === "failed") {
      const failure = latest(input.events, ["fiscalization_failed"]);
      return failure?.detail ? { title: "nextFiscalFailedTitle", detail: failure.detail } : { title: "nextFiscalFailedTitle", desc: "nextFiscalFailedDesc" };
    }
    // A receipt not yet signed is not done: its actions say what it still needs.
    const signed = ["fiscalized", "success"].includes(low(input.fiscalStatus));
    return signed ? { title: "nextDoneTitle", desc: "nextFiscalDoneDesc" } : null;
  }
  if (kind === "efaktura") {
    const sef = low(input.efakturaStatus);
    const send = latest(input.events, ["sef_sent", "sef_send_failed"]);
    if (send?.kind === "sef_send_failed" || sef === "pending" || sef === "failed") {
      const detail = send?.kind === "sef_send_failed" ? send.detail : null;
      return detail ? { title: "nextSefFailedTitle", detail } : { title: "nextSefFailedTitle", desc: "nextSefFailedDesc" };
    }
    if (sef === "rejected") {
      const detail = latest(input.events, ["sef_rejected"])?.detail;
      return detail ? { title: "nextSefRejectedTitle", detail } : { title: "nextSefRejectedTitle", desc: "nextSefRejectedDesc" };
    }
    if (sef === "cancelled" || sef === "storno") {
      return { title: "nextSefCancelledTitle" };
    }
    if (sef !== "approved" && sef !== "accepted") {
      return { title: "nextSefWaitingTitle", desc: "nextSefWaitingDesc", action: "email" };
    }
  }
  const pay = input.paymentStatus;
  if (pay === "paid" || pay === "overpaid") {
    return { title: "nextPaidTitle" };
  }
  if (pay === "unpaid" || pay === "partially_paid") {
    const due = calendarDate(input.dueDate || input.issuedAt);
    const untilDue = due ? daysUntil(due, now) : null;
    const overdue = untilDue === null ? 0 : -untilDue;
    if (overdue > 0) {
      return { title: "nextOverdueTitle", values: { days: overdue }, desc: "nextOverdueDesc", action: "reminder" };
    }
    return { title: "nextAwaitingPaymentTitle", desc: "nextAwaitingPaymentDesc", values: { date: due ?? "" }, action: "email" };
  }
  return { title: "nextFinalTitle", desc: "nextFinalDesc", action: "email" };
}

// A typed payment amount: "," is a decimal point; null when it is no number or is 0.
export function paymentInput(text: string): number | null {
  const t = text.trim().replace(/\s/g, "").replace(",", ".");
  if (t === "" || !/^-?\d*(\.\d*)?$/.test(t) || t === "-" || t === ".") {
    return null;
  }
  const value = Number(t);
  return Number.isFinite(value) && Math.round(value * 100) !== 0 ? Math.round(value * 100) / 100 : null;
}

// A bank line pays more than the invoice still owes (a rounding of less than half a para is not more).
export function moreThanOwed(lineAmount: string | number, remaining: string | number): boolean {
  return Number(lineAmount) - Number(remaining) > 0.004 + 1e-9;
}

// Something, "@", something, ".", something.
export function plausibleEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

// How a list row's state reads: the type code, the state and SEF badges with their tones, the SEF
// status sets, and the payment badge with overdue judged on the Belgrade calendar date.
import type { Tone } from "../../blocks/parts";

export interface BadgeRow {
  direction: string;
  state: string;
  type: string;
  processingKind?: string | undefined;
  recordKind?: string | undefined;
  fiscalStatus?: string | null | undefined;
  efakturaStatus?: string | null | undefined;
  paymentStatus?: string | null | undefined;
  dueDate?: string | null | undefined;
  issuedAt: Date | string;
}

// A badge: a catalog key (with a prefix to put before it) or a raw text, and its tone.
export interface BadgeSpec {
  key?: string;
  text?: string;
  prefix?: string;
  tone: Tone;
}

const TYPE_LETTERS = ["N", "P", "C", "T", "A"] as const;
// invoice type × transaction type: NS, NR, PS … AR; null outside the table.
export function sdcTypeCode(invoiceType: number | undefined, transactionType: number | undefined): string | null {
  const letter = TYPE_LETTERS[invoiceType ?? 0];
  if (letter === undefined || (transactionType !== 0 && transactionType !== 1 && transactionType !== undefined)) {
    return null;
  }
  return `${letter}${transactionType === 1 ? "R" : "S"}`;
}

export const SEF_STATUS_KEYS: Readonly<Record<string, string>> = {
  new: "sefStatusNew",
  draft: "sefStatusDraft",
  sent: "sefStatusSent",
  sending: "sefStatusSending",
  seen: "sefStatusSeen",
  approved: "sefStatusApproved",
  accepted: "sefStatusApproved",
  rejected: "sefStatusRejected",
  cancelled: "sefStatusCancelled",
  storno: "sefStatusStorno",
  deleted: "sefStatusDeleted",
  mistake: "sefStatusMistake",
  pending: "sefStatusPending",
  failed: "sefStatusFailed",
};

const norm = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

export function sefTone(status: string | null | undefined): Tone {
  const s = norm(status);
  if (s === "approved" || s === "success" || s === "accepted") {
    return "ok";
  }
  if (["rejected", "storno", "cancelled", "deleted", "failed", "mistake"].includes(s)) {
    return "bad";
  }
  return s === "draft" ? "neu" : "info";
}

export const isSefSent = (status: string | null | undefined) => ["sent", "success", "approved"].includes(norm(status));
export const isSefSubmitted = (status: string | null | undefined) => norm(status) !== "" && !["pending", "rejected", "draft", "new", "failed"].includes(norm(status));
export const isSefDecidable = (status: string | null | undefined) => ["new", "seen", "renotified"].includes(norm(status));

// The SEF badge's label: the status's message, or the status with its first letter in upper case.
export function sefLabel(status: string): BadgeSpec {
  const key = SEF_STATUS_KEYS[norm(status)];
  return key ? { key, prefix: "SEF · ", tone: sefTone(status) } : { text: status.charAt(0).toUpperCase() + status.slice(1), prefix: "SEF · ", tone: sefTone(status) };
}

export function isFiscalDocument(row: BadgeRow): boolean {
  return row.processingKind === "fiscalization" || row.recordKind === "fiscal_operation";
}

function stateBadge(state: string, finalTone: Tone): BadgeSpec {
  if (state === "draft") {
    return { key: "badgeDraft", tone: "neu" };
  }
  if (state === "cancelled") {
    return { key: "badgeCancelled", tone: "bad" };
  }
  if (state === "final") {
    return { key: "badgeFinal", tone: finalTone };
  }
  return { text: state, tone: "neu" };
}

export function stateBadges(row: BadgeRow): BadgeSpec[] {
  if (isFiscalDocument(row)) {
    const status = norm(row.fiscalStatus);
    if (status === "fiscalized" || status === "success") {
      return [{ key: "badgeFiscal", tone: "ok" }];
    }
    if (status === "pending") {
      return [{ key: "badgeFiscalPending", tone: "warn" }];
    }
    if (status === "failed") {
      return [{ key: "previewStatusFailed", tone: "bad" }];
    }
    if (status === "") {
      return [stateBadge(row.state, "neu")];
    }
    return [{ text: row.fiscalStatus ?? row.state, tone: "neu" }];
  }
  const out = [stateBadge(row.state, row.processingKind === "basic" ? "ok" : "neu")];
  const sef = row.efakturaStatus?.trim();
  if (row.processingKind === "efaktura") {
    if (sef) {
      out.push(sefLabel(sef));
    } else if (row.state === "final") {
      out.push({ key: "badgeEfaktura", tone: "info" });
    }
  }
  return out;
}

// The calendar date of a moment in Belgrade, year-month-day.
export function belgradeDate(at: Date): string {
  const parts = new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Belgrade", year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(at);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return `${get("year")}-${get("month")}-${get("day")}`;
}

// A due date written as a date stays that date; a moment is read on the Belgrade calendar.
function dueDay(value: Date | string): string | null {
  if (typeof value === "string") {
    const plain = /^(\d{4}-\d{2}-\d{2})$/.exec(value.trim());
    if (plain) {
      return plain[1]!;
    }
  }
  const at = value instanceof Date ? value : new Date(value);
  return Number.isNaN(at.getTime()) ? null : belgradeDate(at);
}

export function isOverdue(row: Pick<BadgeRow, "paymentStatus" | "dueDate" | "issuedAt">, now: Date): boolean {
  if (row.paymentStatus !== "unpaid" && row.paymentStatus !== "partially_paid") {
    return false;
  }
  const due = dueDay(row.dueDate || row.issuedAt);
  return due !== null && due < belgradeDate(now);
}

const PAYMENT_KEYS: Readonly<Record<string, string>> = {
  unpaid: "paymentStatusUnpaid",
  partially_paid: "paymentStatusPartiallyPaid",
  paid: "paymentStatusPaid",
  overpaid: "paymentStatusOverpaid",
};

export function paymentBadge(row: Pick<BadgeRow, "paymentStatus" | "dueDate" | "issuedAt">, now: Date): (BadgeSpec & { overdue: boolean }) | null {
  const status = row.paymentStatus;
  const key = status ? PAYMENT_KEYS[status] : undefined;
  if (!status || !key) {
    return null;
  }
  const overdue = isOverdue(row, now);
  const tone: Tone = status === "paid" ? "ok" : status === "overpaid" ? "info" : overdue ? "bad" : status === "partially_paid" ? "warn" : "neu";
  return { key, tone, overdue };
}

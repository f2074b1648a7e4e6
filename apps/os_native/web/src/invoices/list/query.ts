// What the invoice list asks the back end for: the screen's state turned into the pos.listInvoices
// input, the period presets as calendar dates, and the modes that decide which filters apply.
export type Direction = "sales" | "purchase";
export type DocumentKind = "all" | "invoice" | "proforma" | "credit_note" | "fiscal" | "einvoice" | "advance";
export type DocState = "draft" | "final" | "cancelled";
export type PaymentFilter = "open" | "overdue" | "unpaid" | "partially_paid" | "paid" | "overpaid";
export type SefFilter = "awaiting" | "accepted" | "rejected" | "sent" | "not_sent" | "cancelled" | "storno";
export type PeriodPreset = "this_month" | "last_month" | "last_30_days" | "this_quarter" | "this_year" | "last_year";
export type Period = { preset: PeriodPreset } | { preset: "custom"; from?: string; to?: string } | null;

export const PERIOD_PRESETS: readonly PeriodPreset[] = ["this_month", "last_month", "last_30_days", "this_quarter", "this_year", "last_year"];
export const PAYMENT_FILTERS: readonly PaymentFilter[] = ["open", "overdue", "unpaid", "partially_paid", "paid", "overpaid"];
export const SEF_FILTERS: readonly SefFilter[] = ["awaiting", "accepted", "rejected", "sent", "not_sent", "cancelled", "storno"];
export const DOC_STATES: readonly DocState[] = ["draft", "final", "cancelled"];
export const PAGE_SIZE = 10;

export interface StatusFilter {
  states: DocState[];
  payment: PaymentFilter | null;
  sef: SefFilter | null;
}

export interface ListState {
  page: number;
  pageSize: number;
  search: string;
  direction: Direction | null;
  kind: DocumentKind | null;
  drafts: boolean;
  sort: { id: string; desc: boolean } | null;
  status: StatusFilter;
  period: Period;
  categoryIds: string[];
  pageIntent: "fiscalization" | "invoice";
}

export interface ListInput {
  page: number;
  pageSize: number;
  search?: string;
  direction?: Direction;
  documentKind?: DocumentKind;
  categoryIds?: string[];
  paymentStatus?: PaymentFilter;
  states?: DocState[];
  sefStatus?: SefFilter;
  issuedFrom?: string;
  issuedTo?: string;
  sortBy?: string;
  sortOrder?: "asc" | "desc";
}

// "einvoice" stands for all documents of sales and for no kind of purchases.
export function shownKind(kind: DocumentKind | null, direction: Direction | null): DocumentKind | null {
  if (kind === "einvoice") {
    return direction === "purchase" ? null : "all";
  }
  return kind;
}

export function isFiscalMode(state: Pick<ListState, "pageIntent" | "kind">): boolean {
  return state.pageIntent === "fiscalization" || state.kind === "fiscal" || state.kind === "advance";
}

export function isWireTransferMode(state: Pick<ListState, "pageIntent" | "kind">): boolean {
  return !isFiscalMode(state) && (state.kind === "invoice" || state.kind === "all");
}

const pad = (n: number) => String(n).padStart(2, "0");
export function ymd(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The period's first and last local calendar dates; a custom period keeps its dates, swapped when
// reversed, and is no period without either.
export function periodRange(period: Period, today: Date): { from?: string; to?: string } | null {
  if (!period) {
    return null;
  }
  const y = today.getFullYear();
  const m = today.getMonth();
  const day = (yy: number, mm: number, dd: number) => ymd(new Date(yy, mm, dd));
  switch (period.preset) {
    case "this_month":
      return { from: day(y, m, 1), to: ymd(today) };
    case "last_month":
      return { from: day(y, m - 1, 1), to: day(y, m, 0) };
    case "last_30_days":
      return { from: day(y, m, today.getDate() - 29), to: ymd(today) };
    case "this_quarter":
      return { from: day(y, m - (m % 3), 1), to: ymd(today) };
    case "this_year":
      return { from: day(y, 0, 1), to: ymd(today) };
    case "last_year":
      return { from: day(y - 1, 0, 1), to: day(y - 1, 11, 31) };
    case "custom": {
      const { from, to } = period;
      if (!from && !to) {
        return null;
      }
      if (from && to && from > to) {
        return { from: to, to: from };
      }
      return { ...(from ? { from } : {}), ...(to ? { to } : {}) };
    }
  }
}

export function listInput(state: ListState, today: Date): ListInput {
  const out: ListInput = { page: state.page, pageSize: state.pageSize };
  const search = state.search.trim();
  if (search) {
    out.search = search;
  }
  if (state.direction) {
    out.direction = state.direction;
  }
  const kind = state.drafts ? "all" : shownKind(state.kind, state.direction);
  if (kind) {
    out.documentKind = kind;
  }
  if (state.categoryIds.length > 0) {
    out.categoryIds = [...state.categoryIds];
  }
  if (!isFiscalMode(state)) {
    if (state.status.payment) {
      out.paymentStatus = state.status.payment;
    }
    if (state.drafts) {
      out.states = ["draft"];
    } else if (state.status.states.length > 0) {
      out.states = [...state.status.states];
    }
    if (state.status.sef) {
      out.sefStatus = state.status.sef;
    }
  }
  const range = periodRange(state.period, today);
  if (range?.from) {
    out.issuedFrom = range.from;
  }
  if (range?.to) {
    out.issuedTo = range.to;
  }
  if (state.sort) {
    out.sortBy = state.sort.id;
    out.sortOrder = state.sort.desc ? "desc" : "asc";
  }
  return out;
}

// Issuing an advance from the fiscal form: the request read from the form's fields with its
// refusals, then a draft order (no payment), or the advance sale (AS) made by the back end and, for
// "process", finalized and fiscalized with its receipt, and the order read to see whether it is
// now fully paid.
import type { BlockReason } from "../../fiscal/deviceStatus";
import { clampPercent, lineAmounts, moneyRound, parseNumber, type Payment } from "../money";
import { isAdvanceSale, paymentsAcceptable } from "../payments";
import { FORM_ERROR_ADVANCE_PAYMENT, FORM_ERROR_PAYMENT_SPLIT, type SubmitIntent } from "../record";
import { processInvoice, ProcessFailure, type ProcessDeps } from "./process";

export const FORM_ERROR_ADVANCE_NEEDS_ITEMS = "invoices.formErrorAdvanceNeedsItems";
export const FORM_ERROR_ADVANCE_NEEDS_AMOUNT = "invoices.formErrorAdvanceNeedsAmount";

export interface AdvanceItem {
  productId: string | null;
  itemName: string;
  quantity: number;
  unitPrice: number;
  discountPercent: number | null;
  taxLabel: string;
  gtin: string | null;
}

export interface AdvanceRequest {
  submitIntent: SubmitIntent;
  // An existing order; null makes a new one from the lines.
  orderId: string | null;
  customerId: string | null;
  // The advertisement, which is also the new order's notes.
  advertisement: string | null;
  items: AdvanceItem[];
  payments: Payment[];
  issuedAt: Date;
  buyerIdentificationKind: string | null;
  buyerIdentificationValue: string | null;
}

function field(form: FormData, name: string): string {
  const v = form.get(name);
  return typeof v === "string" ? v : "";
}

const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

// An advance sale of the fiscal form: invoice type 4, sale.
export function isAdvanceForm(form: FormData): boolean {
  return field(form, "processingKind") === "fiscalization" && isAdvanceSale(field(form, "invoiceType"), field(form, "transactionTypeNumeric"));
}

function readItems(form: FormData): AdvanceItem[] {
  const items: AdvanceItem[] = [];
  for (let i = 0; field(form, `items[${i}].itemName`).trim() !== ""; i += 1) {
    const at = (key: string) => field(form, `items[${i}].${key}`);
    const percent = clampPercent(at("discountPercent"));
    items.push({
      productId: orNull(at("productId")),
      itemName: at("itemName"),
      quantity: parseNumber(at("quantity")),
      unitPrice: lineAmounts(0, at("unitPrice"), 0).unitPrice,
      discountPercent: percent > 0 ? percent : null,
      taxLabel: at("tax"),
      gtin: orNull(at("gtin")),
    });
  }
  return items;
}

function readPayments(form: FormData): Payment[] | null {
  const text = field(form, "paymentsJson");
  if (text.trim() === "") {
    return [];
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) {
    return null;
  }
  return parsed
    .map((p: unknown) => {
      const entry = (p ?? {}) as { paymentType?: unknown; amount?: unknown };
      return { paymentType: Math.trunc(parseNumber(entry.paymentType)), amount: moneyRound(parseNumber(entry.amount)) };
    })
    .filter((p) => p.amount > 0);
}

export type AdvanceBuild = { ok: true; request: AdvanceRequest } | { ok: false; error: string };

// The amount field holds what the advance may cover: the chosen order's remaining amount, or the
// lines' total for a new order. Payments above it are refused, not cut down.
export function buildAdvanceRequest(form: FormData, now: () => Date = () => new Date()): AdvanceBuild {
  const payments = readPayments(form);
  if (payments === null) {
    return { ok: false, error: FORM_ERROR_PAYMENT_SPLIT };
  }
  const items = readItems(form);
  if (items.length === 0) {
    return { ok: false, error: FORM_ERROR_ADVANCE_NEEDS_ITEMS };
  }
  const submitIntent: SubmitIntent = field(form, "submitIntent") === "process" ? "process" : "save";
  const orderId = orNull(field(form, "advanceOrderId"));
  // Saving nothing paid on an existing order would only make a copy of it.
  if (payments.length === 0 && (submitIntent === "process" || orderId !== null)) {
    return { ok: false, error: FORM_ERROR_ADVANCE_NEEDS_AMOUNT };
  }
  const cover = moneyRound(parseNumber(field(form, "amount")));
  if (payments.length > 0 && !paymentsAcceptable(cover, payments, true)) {
    return { ok: false, error: FORM_ERROR_ADVANCE_PAYMENT };
  }
  const at = orNull(field(form, "issuedAt"));
  const issued = at ? new Date(at) : now();
  return {
    ok: true,
    request: {
      submitIntent,
      orderId,
      customerId: orNull(field(form, "buyerPartnerId")),
      advertisement: orNull(field(form, "advertisement")),
      items,
      payments,
      issuedAt: Number.isNaN(issued.getTime()) ? now() : issued,
      buyerIdentificationKind: orNull(field(form, "buyerIdentificationKind")),
      buyerIdentificationValue: orNull(field(form, "buyerIdentificationValue")),
    },
  };
}

export interface IssueDeps extends ProcessDeps {
  createAdvanceOrder: (input: { customerId: string | null; notes: string | null; items: AdvanceItem[] }) => Promise<{ id: string }>;
  issueAdvance: (input: {
    orderId?: string;
    order?: { customerId: string | null; notes: string | null; items: AdvanceItem[] };
    payments: Payment[];
    advertisement: string | null;
    issuedAt: string;
    buyerIdentificationKind: string | null;
    buyerIdentificationValue: string | null;
  }) => Promise<{ invoiceId: string; advanceOrderId: string }>;
  getAdvanceOrder: (input: { id: string }) => Promise<{ status: string }>;
  block: () => BlockReason | null;
}

// The advance sale an earlier press made and could not fiscalize; a retry fiscalizes it instead of
// making another.
export interface IssuedAdvance {
  invoiceId: string;
  orderId: string;
}

export type IssueOutcome =
  | { ok: true; kind: "order-created"; orderId: string }
  | { ok: true; kind: "saved"; issued: IssuedAdvance }
  | { ok: true; kind: "fiscalized"; issued: IssuedAdvance; fullyPaid: boolean }
  | { ok: false; pinRequired: true }
  | { ok: false; error: { key?: string; text?: string }; issued?: IssuedAdvance };

function textOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

export async function issueAdvance(request: AdvanceRequest, deps: IssueDeps, earlier: IssuedAdvance | null = null): Promise<IssueOutcome> {
  const processing = request.submitIntent === "process";
  if (request.payments.length === 0 && !earlier) {
    try {
      const order = await deps.createAdvanceOrder({ customerId: request.customerId, notes: request.advertisement, items: request.items });
      return { ok: true, kind: "order-created", orderId: order.id };
    } catch (error) {
      return { ok: false, error: { text: textOf(error) } };
    }
  }
  if (processing) {
    const blocked = deps.block();
    if (blocked === "pin_required") {
      return { ok: false, pinRequired: true };
    }
    if (blocked) {
      return { ok: false, error: { key: `invoices.sdcCreateBlocked.${blocked}` } };
    }
  }
  let issued = earlier;
  if (!issued) {
    try {
      const answer = await deps.issueAdvance({
        ...(request.orderId ? { orderId: request.orderId } : { order: { customerId: request.customerId, notes: request.advertisement, items: request.items } }),
        payments: request.payments,
        advertisement: request.advertisement,
        issuedAt: request.issuedAt.toISOString(),
        buyerIdentificationKind: request.buyerIdentificationKind,
        buyerIdentificationValue: request.buyerIdentificationValue,
      });
      issued = { invoiceId: answer.invoiceId, orderId: answer.advanceOrderId };
    } catch (error) {
      return { ok: false, error: { text: textOf(error) } };
    }
  }
  if (!processing) {
    return { ok: true, kind: "saved", issued };
  }
  try {
    if (!(await processInvoice(issued.invoiceId, true, deps))) {
      return { ok: false, error: {}, issued };
    }
  } catch (error) {
    const failure = error instanceof ProcessFailure && error.key ? { key: error.key } : { text: textOf(error) };
    return { ok: false, error: failure, issued };
  }
  let fullyPaid = false;
  try {
    fullyPaid = (await deps.getAdvanceOrder({ id: issued.orderId })).status === "fully_paid";
  } catch {
    // The advance is signed; the settle offer waits for the order sheet.
  }
  return { ok: true, kind: "fiscalized", issued, fullyPaid };
}

// The advance's payments in the editor's partial mode sum to at most what is left to cover.
export function advanceCover(orderRemaining: number | null, formTotal: number): number {
  return moneyRound(orderRemaining ?? formTotal);
}

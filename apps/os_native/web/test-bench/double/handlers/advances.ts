// Advance orders on the double: an order's lines, its advance sales (AS) as fiscal invoice drafts
// the interface finalizes and fiscalizes, and the two closing drafts of a settle (the advance refund
// AR, then the normal sale NS that references it). Paid amounts and the status follow from the
// linked documents' fiscal state; refusals carry the service's message.
import type { contract } from "../../../src/contract/index";
import type { ADVANCE_ORDER_STATUSES } from "../../../src/contract/pos.catalog";
import type { HandlerContext, Handlers } from "../server";
import type { Row } from "../state";
import { FISCAL_INVOICES, PENDING_FISCALIZATIONS, type FiscalInvoice } from "./fiscal";

type Groups = NonNullable<(typeof contract)["_types"]>;
type Handler = (input: never, ctx: HandlerContext) => unknown;

export const ADVANCE_ORDERS = "advanceOrders";

interface OrderItem {
  id: string;
  advanceOrderId: string;
  productId: string | null;
  itemName: string;
  quantity: string;
  unitPrice: string;
  discountPercent: string | null;
  totalAmount: string;
  taxLabel: string;
  gtin: string | null;
  sortOrder: number;
}

interface OrderRow extends Row {
  organizationId: string;
  customerId: string | null;
  // draft until the first advance is issued, then partially_paid; cancelled once cancelled.
  stored: "draft" | "partially_paid" | "cancelled";
  totalAmount: string;
  notes: string | null;
  itemsLockedAt: string | null;
  userId: string;
  createdAt: string;
  updatedAt: string;
  items: OrderItem[];
}

// How an invoice belongs to an order, kept beside the invoice row (whose record the invoice
// procedures answer as it stands).
interface AdvanceLink extends Row {
  orderId: string;
  sourceDocumentId: string | null;
  sourceDocumentRelation: string | null;
  // An advance refunded on its own from the order sheet.
  refunded: boolean;
}
const ADVANCE_LINKS = "advanceInvoiceLinks";

type LinkedRow = FiscalInvoice & { link: AdvanceLink };

interface ItemInput {
  productId?: string | null | undefined;
  itemName: string;
  quantity: number;
  unitPrice: number;
  discountPercent?: number | null | undefined;
  taxLabel: string;
  gtin?: string | null | undefined;
}

const round2 = (x: number) => Math.round((x + Number.EPSILON) * 100) / 100;
const money = (x: number) => round2(x).toFixed(2);
const fiscalized = (r: Pick<FiscalInvoice, "fiscalStatus">) => r.fiscalStatus === "fiscalized";

function orders(ctx: HandlerContext): Map<string, OrderRow> {
  if (!ctx.organisation) {
    return ctx.fail("FORBIDDEN");
  }
  return ctx.store.collection<OrderRow>(ADVANCE_ORDERS);
}

function orderOf(ctx: HandlerContext, id: string): OrderRow {
  return orders(ctx).get(id) ?? ctx.refuse("Advance order not found", 404);
}

function linkOf(ctx: HandlerContext, id: string): AdvanceLink | undefined {
  return ctx.store.collection<AdvanceLink>(ADVANCE_LINKS).get(id);
}

function linkedOf(ctx: HandlerContext, orderId: string): LinkedRow[] {
  const rows = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES);
  return [...ctx.store.collection<AdvanceLink>(ADVANCE_LINKS).values()]
    .filter((l) => l.orderId === orderId)
    .flatMap((link) => {
      const row = rows.get(link.id);
      return row ? [{ ...row, link }] : [];
    });
}

const isAdvanceSale = (r: Pick<FiscalInvoice, "invoiceType" | "transactionTypeNumeric">) => r.invoiceType === 4 && (r.transactionTypeNumeric ?? 0) === 0;
const isSettlement = (r: { link: AdvanceLink }) => r.link.sourceDocumentRelation === "advance_settlement";

function paidOf(linked: readonly LinkedRow[]): number {
  return round2(linked.filter((r) => isAdvanceSale(r) && fiscalized(r) && !r.link.refunded).reduce((s, r) => s + Number(r.amount), 0));
}

function statusOf(order: OrderRow, linked: readonly LinkedRow[]): (typeof ADVANCE_ORDER_STATUSES)[number] {
  if (order.stored === "cancelled") {
    return "cancelled";
  }
  if (linked.some((r) => isSettlement(r) && fiscalized(r))) {
    return "settled";
  }
  const paid = paidOf(linked);
  const total = Number(order.totalAmount);
  if (total > 0 && paid + 0.005 >= total) {
    return "fully_paid";
  }
  return paid > 0 ? "partially_paid" : order.stored;
}

function view(ctx: HandlerContext, order: OrderRow) {
  const linked = linkedOf(ctx, order.id);
  const paid = paidOf(linked);
  const lastAdvance = linked.filter((r) => isAdvanceSale(r) && fiscalized(r)).at(-1);
  const { stored: _stored, items: _items, ...fields } = order;
  void _stored;
  void _items;
  return {
    ...fields,
    status: statusOf(order, linked),
    advancePaid: paid,
    remaining: round2(Math.max(0, Number(order.totalAmount) - paid)),
    fiscalNumber: lastAdvance?.fiscalNumber ?? null,
  };
}

function detail(ctx: HandlerContext, order: OrderRow) {
  return {
    ...view(ctx, order),
    items: order.items,
    linkedInvoices: linkedOf(ctx, order.id).map((r) => ({
      id: r.id,
      invoiceType: r.invoiceType ?? 0,
      transactionType: r.transactionTypeNumeric ?? 0,
      amount: r.amount,
      state: r.state,
      issuedAt: r.issuedAt,
      sourceDocumentId: r.link.sourceDocumentId,
      sourceDocumentRelation: r.link.sourceDocumentRelation,
      fiscalStatus: r.fiscalStatus ?? null,
      fiscalNumber: r.fiscalNumber ?? null,
    })),
  };
}

function lineTotal(i: ItemInput): number {
  const subtotal = round2(i.quantity * round2(i.unitPrice));
  return round2(Math.max(0, subtotal - round2((subtotal * (i.discountPercent ?? 0)) / 100)));
}

function newOrder(ctx: HandlerContext, input: { customerId?: string | null | undefined; notes?: string | null | undefined; items: ItemInput[] }): OrderRow {
  const now = ctx.clock.now().toISOString();
  const id = ctx.store.newId("adv");
  const items = input.items.map((i, n) => ({
    id: `${id}-item-${n + 1}`,
    advanceOrderId: id,
    productId: i.productId ?? null,
    itemName: i.itemName,
    quantity: String(i.quantity),
    unitPrice: money(i.unitPrice),
    discountPercent: i.discountPercent ? String(i.discountPercent) : null,
    totalAmount: money(lineTotal(i)),
    taxLabel: i.taxLabel,
    gtin: i.gtin ?? null,
    sortOrder: n,
  }));
  const order: OrderRow = {
    id,
    organizationId: (ctx.organisation as { id: string }).id,
    customerId: input.customerId ?? null,
    stored: "draft",
    totalAmount: money(items.reduce((s, i) => s + Number(i.totalAmount), 0)),
    notes: input.notes ?? null,
    itemsLockedAt: null,
    userId: ctx.user?.id ?? "",
    createdAt: now,
    updatedAt: now,
    items,
  };
  orders(ctx).set(id, order);
  return order;
}

// One line per tax label of the order, the amount spread by the labels' shares.
function advanceLines(order: OrderRow, amount: number, invoiceId: string): NonNullable<FiscalInvoice["items"]> {
  const groups = new Map<string, number>();
  for (const i of order.items) {
    groups.set(i.taxLabel, (groups.get(i.taxLabel) ?? 0) + Number(i.totalAmount));
  }
  const sorted = [...groups].sort((a, b) => b[1] - a[1]);
  const total = sorted.reduce((s, [, v]) => s + v, 0);
  const shares = sorted.map(([label, v]) => [label, total > 0 ? round2((v / total) * amount) : 0] as const);
  const residue = round2(amount - shares.reduce((s, [, v]) => s + v, 0));
  return shares
    .map(([label, v], n) => [label, round2(n === 0 ? v + residue : v)] as const)
    .filter(([, v]) => v > 0)
    .map(([label, v], n) => ({ id: `${invoiceId}-item-${n + 1}`, gtin: "", itemName: `Аванс (${label})`, quantity: "1", unitPrice: money(v), totalAmount: money(v), tax: label }));
}

function draftRow(ctx: HandlerContext, order: OrderRow, fields: Partial<FiscalInvoice> & { amount: string }, relation: { sourceDocumentId?: string | null; sourceDocumentRelation?: string } = {}): FiscalInvoice {
  const now = ctx.clock.now().toISOString();
  const id = ctx.store.newId("inv");
  const row: FiscalInvoice = {
    id,
    direction: "sales",
    state: "draft",
    type: "invoice",
    userId: ctx.user?.id ?? "",
    issuedAt: now,
    createdAt: now,
    updatedAt: now,
    transactionType: 0,
    transactionTypeNumeric: 0,
    invoiceType: 4,
    processingKind: "fiscalization",
    cashierTin: ctx.user?.name ?? "",
    ...fields,
  };
  ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).set(id, row);
  ctx.store.collection<AdvanceLink>(ADVANCE_LINKS).set(id, { id, orderId: order.id, sourceDocumentId: relation.sourceDocumentId ?? null, sourceDocumentRelation: relation.sourceDocumentRelation ?? null, refunded: false });
  return row;
}

function openOrRefuse(ctx: HandlerContext, order: OrderRow): void {
  const status = statusOf(order, linkedOf(ctx, order.id));
  if (status === "settled" || status === "cancelled") {
    ctx.refuse(`Advance order is ${status}`);
  }
}

type SortKey = (o: ReturnType<typeof view>) => string | number;
const SORTS: Record<string, SortKey> = {
  createdAt: (o) => o.createdAt,
  status: (o) => o.status,
  totalAmount: (o) => Number(o.totalAmount),
};

export const advanceHandlers: Handlers<Groups> = {
  pos: {
    listAdvanceOrders: (input, ctx) => {
      const needle = (input?.search ?? "").trim().toLowerCase();
      let rows = [...orders(ctx).values()].map((o) => view(ctx, o));
      if (input?.openOnly) {
        rows = rows.filter((o) => o.status !== "settled" && o.status !== "cancelled");
      }
      if (input?.status) {
        rows = rows.filter((o) => o.status === input.status);
      }
      if (input?.customerId) {
        rows = rows.filter((o) => o.customerId === input.customerId);
      }
      if (needle) {
        rows = rows.filter((o) => (o.notes ?? "").toLowerCase().includes(needle) || (o.fiscalNumber ?? "").toLowerCase().includes(needle));
      }
      const key = SORTS[input?.sortBy ?? "createdAt"] ?? SORTS.createdAt!;
      const dir = input?.sortOrder === "asc" ? 1 : -1;
      rows.sort((a, b) => (key(a) < key(b) ? -dir : key(a) > key(b) ? dir : 0));
      const page = input?.page ?? 1;
      const pageSize = input?.pageSize ?? 10;
      return { data: rows.slice((page - 1) * pageSize, page * pageSize), total: rows.length, page, pageSize };
    },
    getAdvanceOrder: (input, ctx) => detail(ctx, orderOf(ctx, input.id)),
    createAdvanceOrder: (input, ctx) => detail(ctx, newOrder(ctx, input)),
    cancelAdvanceOrder: (input, ctx) => {
      const order = orderOf(ctx, input.id);
      const current = view(ctx, order);
      if (current.status === "settled") {
        return ctx.refuse("A settled advance order cannot be cancelled");
      }
      if (current.advancePaid > 0) {
        return ctx.refuse("An advance order with fiscalized advances cannot be cancelled; refund the advances first");
      }
      order.stored = "cancelled";
      order.updatedAt = ctx.clock.now().toISOString();
      return detail(ctx, order);
    },
    issueAdvance: (input, ctx) => {
      const order = input.orderId ? orderOf(ctx, input.orderId) : newOrder(ctx, input.order!);
      openOrRefuse(ctx, order);
      const payments = input.payments.filter((p) => p.amount > 0).map((p) => ({ paymentType: p.paymentType, amount: round2(p.amount) }));
      const amount = round2(payments.reduce((s, p) => s + p.amount, 0));
      const { remaining } = view(ctx, order);
      if (amount <= 0) {
        return ctx.refuse("Advance amount must be greater than zero");
      }
      if (amount > remaining + 0.01) {
        return ctx.refuse(`Advance amount ${money(amount)} exceeds the remaining ${money(remaining)}`);
      }
      const earlier = linkedOf(ctx, order.id).filter((r) => isAdvanceSale(r) && fiscalized(r));
      const last = earlier.at(-1);
      const row = draftRow(ctx, order, {
        amount: money(amount),
        payments,
        advertisement: input.advertisement ?? null,
        ...(input.issuedAt ? { issuedAt: new Date(input.issuedAt).toISOString() } : {}),
        ...(input.buyerIdentificationKind ? { buyerIdentificationKind: input.buyerIdentificationKind } : {}),
        ...(input.buyerIdentificationValue ? { buyerIdentificationValue: input.buyerIdentificationValue } : {}),
        ...(last?.fiscalNumber ? { referentDocumentNumber: last.fiscalNumber, referentDocumentDT: last.fiscalizedAt ?? last.issuedAt } : {}),
      });
      row.items = advanceLines(order, amount, row.id);
      order.stored = "partially_paid";
      order.itemsLockedAt ??= ctx.clock.now().toISOString();
      order.updatedAt = ctx.clock.now().toISOString();
      return { invoiceId: row.id, advanceOrderId: order.id, amount: money(amount), advanceContinuation: earlier.length > 0, referentDocumentNumber: last?.fiscalNumber ?? null };
    },
    // The refund reverses every fiscalized advance; the closing sale carries the order's lines and
    // references the refund once that is fiscalized.
    settleAdvanceOrder: (input, ctx) => {
      const order = orderOf(ctx, input.orderId);
      const linked = linkedOf(ctx, order.id);
      if (statusOf(order, linked) !== "fully_paid") {
        return ctx.refuse("Only a fully paid advance order can be settled");
      }
      if (linked.some((r) => isSettlement(r) && r.state !== "cancelled")) {
        return ctx.refuse("The advance order already has a settlement document");
      }
      const advances = linked.filter((r) => isAdvanceSale(r) && fiscalized(r) && !r.link.refunded);
      const paid = paidOf(linked);
      const last = advances.at(-1);
      const refund = draftRow(ctx, order, {
        amount: money(paid),
        transactionType: 1,
        transactionTypeNumeric: 1,
        payments: advances.flatMap((r) => r.payments ?? []),
        items: advances.flatMap((r) => r.items ?? []).map((i, n) => ({ ...i, id: `refund-${order.id}-${n + 1}` })),
        ...(last?.fiscalNumber ? { referentDocumentNumber: last.fiscalNumber, referentDocumentDT: last.fiscalizedAt ?? last.issuedAt } : {}),
      }, { sourceDocumentId: last?.id ?? null, sourceDocumentRelation: "advance_refund" });
      const settlement = draftRow(ctx, order, {
        amount: order.totalAmount,
        invoiceType: 0,
        payments: [{ paymentType: input.paymentType, amount: Number(order.totalAmount) }],
        items: order.items.map((i) => ({ id: `settle-${i.id}`, gtin: i.gtin ?? "", itemName: i.itemName, quantity: i.quantity, unitPrice: i.unitPrice, totalAmount: i.totalAmount, tax: i.taxLabel })),
      }, { sourceDocumentId: refund.id, sourceDocumentRelation: "advance_settlement" });
      return { advanceOrderId: order.id, refundInvoiceId: refund.id, settlementInvoiceId: settlement.id, amount: order.totalAmount, referentDocumentNumber: last?.fiscalNumber ?? null };
    },
  },
};

// A settlement goes to the device only after its refund, and then references the refund's number.
function settlementReady(ctx: HandlerContext, id: string): void {
  const rows = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES);
  const invoice = rows.get(id);
  const link = linkOf(ctx, id);
  if (!invoice || !link || link.sourceDocumentRelation !== "advance_settlement") {
    return;
  }
  const refund = link.sourceDocumentId ? rows.get(link.sourceDocumentId) : undefined;
  if (!refund || !fiscalized(refund)) {
    ctx.refuse("The advance refund must be fiscalized before the settlement");
  }
  rows.set(id, { ...invoice, referentDocumentNumber: refund.fiscalNumber ?? "", referentDocumentDT: refund.fiscalizedAt ?? refund.issuedAt });
}

function markRefunded(ctx: HandlerContext, id: string): void {
  const invoice = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).get(id);
  const link = linkOf(ctx, id);
  if (invoice && link && isAdvanceSale(invoice)) {
    link.refunded = true;
  }
}

// The fiscal handlers with the order rules around them: the settlement's order, and an advance
// refunded on its own no longer counting as paid.
export function withAdvanceRules(pos: Record<string, Handler | undefined>): Record<string, Handler> {
  const prepare = pos.prepareFiscalization!;
  const fiscalize = pos.fiscalizeInvoice!;
  const commit = pos.commitFiscalization!;
  return {
    prepareFiscalization: ((input: { id: string; refund?: boolean }, ctx: HandlerContext) => {
      if (!input.refund) {
        settlementReady(ctx, input.id);
      }
      return prepare(input as never, ctx);
    }) as Handler,
    fiscalizeInvoice: ((input: { id: string; refund?: boolean }, ctx: HandlerContext) => {
      if (!input.refund) {
        settlementReady(ctx, input.id);
      }
      const answer = fiscalize(input as never, ctx);
      if (input.refund) {
        markRefunded(ctx, input.id);
      }
      return answer;
    }) as Handler,
    commitFiscalization: ((input: { id: string; requestId: string }, ctx: HandlerContext) => {
      const pending = ctx.store.collection<Row & { kind?: string }>(PENDING_FISCALIZATIONS).get(input.requestId);
      const answer = commit(input as never, ctx) as { success?: boolean };
      if (pending?.kind === "refund" && answer.success) {
        markRefunded(ctx, input.id);
      }
      return answer;
    }) as Handler,
  };
}

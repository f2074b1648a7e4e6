// An open document on the double: the actions it allows and what each misses, the SEF decision on a
// purchase (a job), cancel and duplicate (a new draft with no fiscal or SEF data), the timeline and
// its e-mails, payments with the status worked out again after each change, bank lines that may pay
// it, its categories and its other party. The detail organisation holds the documents its tests open.
import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import type { Seed, SeedOrganisation, SeedUser } from "../seeds";
import type { Row, Store } from "../state";
import { FISCAL_INVOICES, type FiscalInvoice } from "./fiscal";
import { PARTNER_ROWS } from "./partners";
import { termRefs } from "./taxonomy";

type Groups = NonNullable<(typeof contract)["_types"]>;

export const DETAIL_ORGANISATION = "org-detail";
export const DETAIL_TOKEN = "test-detail-token";
// How long a SEF decision on a purchase runs on the double's clock.
export const SEF_DECISION_MS = 1_000;

const organisation: SeedOrganisation = { id: DETAIL_ORGANISATION, name: "Detalj Faktura d.o.o.", pib: "107777750", features: ["platform", "pos", "efaktura", "invoice_fiscalization", "events", "ai", "manager"] };
const user: SeedUser = { id: "user-detail", name: "Dejan Detaljić", email: "detail@test.torvik.local", token: DETAIL_TOKEN, role: "owner", organisationId: DETAIL_ORGANISATION };
// The offline tests point their device at this machine's processor without the other tests' pages
// reading it.
export const DETAIL_OFFLINE_ORGANISATION = "org-detail-offline";
export const DETAIL_OFFLINE_TOKEN = "test-detail-offline-token";
const offlineOrganisation: SeedOrganisation = { ...organisation, id: DETAIL_OFFLINE_ORGANISATION, name: "Detalj Kasa d.o.o.", pib: "107777751" };
const offlineUser: SeedUser = { id: "user-detail-offline", name: "Dara Kasić", email: "detail-offline@test.torvik.local", token: DETAIL_OFFLINE_TOKEN, role: "owner", organisationId: DETAIL_OFFLINE_ORGANISATION };

type DetailInvoice = FiscalInvoice & { supplierName?: string; paymentStatus?: "unpaid" | "partially_paid" | "paid" | "overpaid" | null; paidAmount?: string };

// The buyer's name and address as the timeline gives them; the invoice detail carries neither.
interface BuyerRow extends Row {
  name: string;
  email: string | null;
}
const BUYERS = "invoiceBuyers";

interface PaymentRow extends Row {
  invoiceId: string;
  amount: string;
  paidOn: string;
  method: string;
  reference: string | null;
  note: string | null;
  bankTransactionId: string | null;
  createdAt: string;
}

interface EventRow extends Row {
  invoiceId: string;
  kind: string;
  at: string;
  actorName: string | null;
  detail: string | null;
}

const PAYMENTS = "invoicePayments";
// Stored fiscal operations (copies and refunds) of the organisation's receipts.
const OPERATIONS = "fiscalOperationRows";

interface OperationRow extends Row {
  invoiceId: string;
  sdcOperationType: string;
  status: string;
  amount: string;
  referentDocumentNumber: string | null;
  referentDocumentDT: string | null;
  fiscalNumber: string | null;
  fiscalJournal?: string;
  fiscalizedAt: string | null;
  invoiceCounterExtension: string | null;
  invoiceType: number;
  transactionType: number;
  sdcTypeCode: string | null;
  sourceFiscalRowId: string | null;
  createdAt: string;
  updatedAt: string;
}
const EVENTS = "invoiceEvents";

const cents = (amount: string | number) => Math.round(Number(amount) * 100);
const money = (c: number) => (c / 100).toFixed(2);

function rows(ctx: HandlerContext) {
  if (!ctx.organisation) {
    return ctx.fail("FORBIDDEN");
  }
  return ctx.store.collection<DetailInvoice>(FISCAL_INVOICES);
}

function invoiceOf(ctx: HandlerContext, id: string): DetailInvoice {
  return rows(ctx).get(id) ?? ctx.refuse("Invoice not found", 404);
}

// Receipts and credit notes are not followed for payment.
const tracked = (i: DetailInvoice) => i.processingKind !== "fiscalization" && i.type !== "credit_note" && i.state !== "draft";
const fiscalized = (i: DetailInvoice) => i.fiscalStatus === "fiscalized" || i.fiscalStatus === "success";
const sefSubmitted = (s: string | undefined) => {
  const v = (s ?? "").trim().toLowerCase();
  return v !== "" && !["pending", "rejected", "draft", "new", "failed"].includes(v);
};

function paymentsOf(ctx: HandlerContext, invoiceId: string): PaymentRow[] {
  return [...ctx.store.collection<PaymentRow>(PAYMENTS).values()].filter((p) => p.invoiceId === invoiceId).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
}

function statusOf(due: number, paid: number): "unpaid" | "partially_paid" | "paid" | "overpaid" {
  return paid === 0 ? "unpaid" : paid < due ? "partially_paid" : paid === due ? "paid" : "overpaid";
}

function addEvent(ctx: HandlerContext, invoiceId: string, kind: string, detail: string | null): void {
  const at = ctx.clock.now().toISOString();
  const id = ctx.store.newId("event");
  ctx.store.collection<EventRow>(EVENTS).set(id, { id, invoiceId, kind, at, actorName: ctx.user?.name ?? null, detail });
}

// The payment state, written back on the invoice so that its detail and the list agree.
function paymentState(ctx: HandlerContext, invoice: DetailInvoice) {
  const list = paymentsOf(ctx, invoice.id);
  const due = cents(invoice.amount);
  const paid = list.reduce((s, p) => s + cents(p.amount), 0);
  const status = tracked(invoice) ? statusOf(due, paid) : null;
  if (status) {
    rows(ctx).set(invoice.id, { ...invoice, paymentStatus: status, paidAmount: money(paid) });
  }
  const today = ctx.clock.now().toISOString().slice(0, 10);
  const dueDate = invoice.dueDate ?? null;
  return {
    invoiceId: invoice.id,
    amountDue: money(due),
    paidAmount: money(paid),
    remaining: money(due - paid),
    paymentStatus: status,
    dueDate,
    overdue: (status === "unpaid" || status === "partially_paid") && (dueDate ?? invoice.issuedAt.slice(0, 10)) < today,
    payments: list.map(({ invoiceId: _i, ...p }) => p),
  };
}

type Check = { ok: true } | { ok: false; missingFields: string[] };
const ok: Check = { ok: true };
const no = (missingFields: string[] = []): Check => ({ ok: false, missingFields });

function actionsOf(invoice: DetailInvoice) {
  const receipt = invoice.processingKind === "fiscalization";
  const sales = invoice.direction === "sales";
  const missingFiscal = [...((invoice.payments ?? []).some((p) => p.amount > 0) ? [] : ["payments"]), ...(invoice.transactionTypeNumeric === undefined ? ["transactionType"] : [])];
  return {
    sendToSef: !sales || receipt ? no() : invoice.buyerTin ? ok : no(["buyerPib"]),
    fiscalize: !receipt || !sales || fiscalized(invoice) ? no() : missingFiscal.length ? no(missingFiscal) : ok,
    fiscalCopy: receipt && fiscalized(invoice) ? ok : no(),
    fiscalRefund: receipt && fiscalized(invoice) && invoice.transactionType === 0 ? ok : no(),
    settleAdvance: no(),
    advanceOrderId: null,
    justSave: { ok: true as const },
  };
}

function seedDetailRows(store: Store): void {
  const invoices = store.collection<DetailInvoice>(FISCAL_INVOICES);
  const at = "2026-03-01T09:00:00.000Z";
  const base = { userId: "user-detail", issuedAt: at, createdAt: at, updatedAt: at, transactionType: 0, currency: "RSD" };
  const item = (id: string, name: string, quantity: string, unitPrice: string, tax = "A") => ({ id, gtin: "", itemName: name, quantity, unitPrice, totalAmount: (Number(quantity) * Number(unitPrice)).toFixed(2), tax, unit: "kom" });
  const put = (row: DetailInvoice) => invoices.set(row.id, row);
  // A receipt whose fiscalization still misses its payments and transaction type.
  put({ ...base, id: "det-receipt-open", direction: "sales", state: "final", type: "receipt", amount: "480.00", processingKind: "fiscalization", items: [item("det-l1", "Espreso", "2", "240.00")] });
  // A signed receipt of this organisation.
  put({
    ...base,
    id: "det-receipt-signed",
    direction: "sales",
    state: "final",
    type: "receipt",
    amount: "360.00",
    processingKind: "fiscalization",
    transactionTypeNumeric: 0,
    invoiceType: 0,
    payments: [{ paymentType: 1, amount: 360 }],
    fiscalNumber: "DETA1234-DETA1234-5",
    fiscalStatus: "fiscalized",
    fiscalizedAt: at,
    sdcType: "e-sdc",
    fiscalRequestId: "det-request-5",
    fiscalJournal: "============ FISKALNI RAČUN ============\nDETA1234-DETA1234-5\nUkupan iznos:            360,00\n======== KRAJ FISKALNOG RAČUNA =========",
    items: [item("det-l2", "Čaj", "3", "120.00")],
  });
  store.collection<OperationRow>(OPERATIONS).set("det-op-refund", {
    id: "det-op-refund",
    invoiceId: "det-receipt-signed",
    sdcOperationType: "refund",
    status: "fiscalized",
    amount: "360.00",
    referentDocumentNumber: "DETA1234-DETA1234-5",
    referentDocumentDT: at,
    fiscalNumber: "DETA1234-DETA1234-6",
    fiscalJournal: "========== FISKALNI RAČUN REFUNDACIJA ==========\nDETA1234-DETA1234-6\nUkupan iznos:           -360,00",
    fiscalizedAt: "2026-03-01T10:15:30.000Z",
    invoiceCounterExtension: "NR",
    invoiceType: 0,
    transactionType: 1,
    sdcTypeCode: "NR",
    sourceFiscalRowId: null,
    createdAt: at,
    updatedAt: at,
  });
  // A purchase the organisation still has to decide on in SEF.
  put({ ...base, id: "det-purchase", direction: "purchase", state: "final", type: "invoice", amount: "8400.00", processingKind: "efaktura", supplierTin: "105550123", supplierName: "Beta Trade d.o.o.", documentNumber: "UF-88/2026", efakturaStatus: "ReNotified", dueDate: "2026-03-20", items: [item("det-l3", "Kancelarijski papir", "20", "420.00")] });
  // Plain sales invoices followed for payment; the first is due the day before the double's today.
  const plain = (id: string, number: string, amount: string, dueDate: string, buyer: string, tin: string, extra: Partial<DetailInvoice> = {}) =>
    put({ ...base, id, direction: "sales", state: "final", type: "invoice", amount, processingKind: "basic", documentNumber: number, buyerTin: tin, dueDate, paymentStatus: "unpaid", paidAmount: "0.00", items: [item(`${id}-l`, "Konsultantske usluge", "1", amount)], ...extra });
  const buyers = store.collection<BuyerRow>(BUYERS);
  for (const id of ["det-pay", "det-bank", "det-mail", "det-copy", "det-cancel"]) {
    buyers.set(id, { id, name: id === "det-bank" ? "Treći d.o.o." : "Alfa d.o.o.", email: id === "det-bank" ? null : "racuni@alfa.rs" });
  }
  plain("det-pay", "2026-0101", "1200.00", "2026-03-04", "Alfa d.o.o.", "101234569");
  plain("det-bank", "2026-0102", "4800.00", "2026-03-20", "Treći d.o.o.", "106000003");
  plain("det-mail", "2026-0103", "2500.00", "2026-03-01", "Alfa d.o.o.", "101234569");
  plain("det-copy", "2026-0104", "900.00", "2026-03-20", "Alfa d.o.o.", "101234569", { fiscalNumber: "DETA1234-DETA1234-9", fiscalStatus: "fiscalized", efakturaStatus: "Sent", efakturaSubmittedAt: at });
  plain("det-cancel", "2026-0105", "700.00", "2026-03-20", "Delta Servis d.o.o.", "106000002");

  // One statement in RSD with a line paying the bank invoice by its number, one of the same amount
  // with no reference, and one paying more than is owed.
  store.collection("bankInvoices").set("det-bank", { id: "det-bank", documentNumber: "2026-0102", direction: "sales", partnerName: "Treći d.o.o.", issuedAt: at, amount: "4800.00", paidAmount: "0.00" });
  store.collection("bankStatements").set("det-statement", {
    id: "det-statement",
    bankAccountId: "det-account",
    fileName: "izvod-detalj-7.xml",
    statementNumber: "7",
    statementDate: "2026-03-05",
    accountNumber: "160000000024681338",
    accountLabel: "Tekući račun",
    currency: "RSD",
    status: "ok",
    createdAt: at,
  });
  const line = (id: string, position: number, amount: string, extra: Record<string, unknown>) =>
    store.collection("bankStatementLines").set(id, {
      id,
      statementId: "det-statement",
      position,
      direction: "in",
      amount,
      bookingDate: "2026-03-05",
      valueDate: "2026-03-05",
      counterpartyName: "Treći d.o.o.",
      counterpartyAccount: "205-0000000000123-45",
      paymentCode: "289",
      purpose: null,
      debitReference: null,
      creditReference: null,
      bankReference: null,
      matchStatus: "unmatched",
      matchSource: null,
      matchedInvoice: null,
      pays: null,
      suggest: [],
      ...extra,
    });
  line("det-line-ref", 1, "4800.00", { purpose: "Uplata po fakturi 2026-0102", creditReference: "2026-0102" });
  line("det-line-more", 2, "5000.00", { purpose: "Avans i faktura" });
  line("det-line-other", 3, "150.00", { counterpartyName: "Nepoznat", purpose: "Članarina" });
}

export function withInvoiceDetail(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    organisations: [...seed.organisations, organisation, offlineOrganisation],
    users: [...seed.users, user, offlineUser],
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      if (organisationId === DETAIL_ORGANISATION) {
        seedDetailRows(store);
      }
    },
  };
}

type LineRow = Record<string, unknown> & { id: string; statementId: string; direction: string; amount: string; matchStatus: string; creditReference: string | null; purpose: string | null };

function lineRefOf(ctx: HandlerContext, l: LineRow) {
  const s: Record<string, unknown> = ctx.store.collection<Row & Record<string, unknown>>("bankStatements").get(l.statementId) ?? {};
  return { statementId: l.statementId, statementNumber: String(s.statementNumber ?? ""), statementDate: String(s.statementDate ?? ""), accountNumber: String(s.accountNumber ?? ""), accountLabel: (s.accountLabel as string | null) ?? null };
}

const LINE_FIELDS = ["id", "position", "direction", "amount", "bookingDate", "valueDate", "counterpartyName", "counterpartyAccount", "paymentCode", "purpose", "debitReference", "creditReference", "bankReference", "matchStatus", "matchSource"] as const;

export const invoiceDetailHandlers: Handlers<Groups> = {
  pos: {
    getInvoiceActions: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      if (invoice.state === "draft") {
        return ctx.refuse("Actions are read for final documents only");
      }
      return actionsOf(invoice);
    },
    // A refund of a signed receipt may be copied; a copy is not copied again.
    getFiscalInvoiceRow: (input, ctx) => {
      if (!ctx.organisation) {
        return ctx.fail("FORBIDDEN");
      }
      const row = ctx.store.collection<OperationRow>(OPERATIONS).get(input.id) ?? ctx.refuse("Fiscal record not found", 404);
      return { ...row, actions: { copy: row.sdcOperationType === "refund" ? ok : no(), copyRefund: no() } };
    },
    acceptPurchaseInvoice: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const status = (invoice.efakturaStatus ?? "").toLowerCase();
      if (invoice.direction !== "purchase" || !["new", "seen", "renotified"].includes(status)) {
        return ctx.refuse("This invoice cannot be decided on SEF");
      }
      const comment = (input.comment ?? "").trim();
      if (!input.accepted && comment === "") {
        return ctx.refuse("A comment is required to reject an invoice");
      }
      rows(ctx).set(invoice.id, { ...invoice, efakturaStatus: input.accepted ? "Approved" : "Rejected", updatedAt: ctx.clock.now().toISOString() });
      addEvent(ctx, invoice.id, input.accepted ? "sef_approved" : "sef_rejected", comment || null);
      const jobId = ctx.jobs.add({ queue: "sef-decision", organisationId: ctx.organisation!.id, durationMs: SEF_DECISION_MS, output: { success: true, message: input.accepted ? "Accepted" : "Rejected" } });
      return { accepted: true, jobId };
    },
    cancelInvoice: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const refuse = (message: string) => ({ success: false, invoiceId: invoice.id, error: { code: "NOT_CANCELLABLE", message } });
      if (invoice.state !== "final") {
        return refuse(`Invoice must be final to be cancelled. Current state: ${invoice.state}`);
      }
      if (sefSubmitted(invoice.efakturaStatus)) {
        return refuse("Invoice was submitted to SEF and is cancelled there");
      }
      rows(ctx).set(invoice.id, { ...invoice, state: "cancelled", updatedAt: ctx.clock.now().toISOString() });
      addEvent(ctx, invoice.id, "cancelled", null);
      return { success: true, invoiceId: invoice.id };
    },
    // The copy keeps the parties, lines and payments meant; nothing signed or sent comes with it.
    duplicateInvoice: (input, ctx) => {
      const source = invoiceOf(ctx, input.id);
      const now = ctx.clock.now().toISOString();
      const {
        fiscalNumber: _fn,
        fiscalQrCode: _fq,
        fiscalJournal: _fj,
        fiscalStatus: _fs,
        fiscalRequestId: _fr,
        fiscalizedAt: _fa,
        sdcType: _st,
        efakturaStatus: _es,
        efakturaSubmittedAt: _ea,
        documentNumber: _dn,
        paymentStatus: _ps,
        paidAmount: _pa,
        externalRef: _er,
        ...kept
      } = source;
      const id = ctx.store.newId("inv");
      const copy: DetailInvoice = { ...kept, id, state: "draft", issuedAt: now, createdAt: now, updatedAt: now, items: (source.items ?? []).map((i, n) => ({ ...i, id: `${id}-${n + 1}` })) };
      rows(ctx).set(id, copy);
      const { id: cid, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, processingKind } = copy;
      return { id: cid, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, ...(processingKind ? { processingKind } : {}) };
    },
    getInvoiceActivity: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const stored = [...ctx.store.collection<EventRow>(EVENTS).values()].filter((e) => e.invoiceId === invoice.id);
      const payments = paymentsOf(ctx, invoice.id).map((p) => ({ kind: "payment", at: p.createdAt, actorName: null, detail: p.amount }));
      const own = [
        { kind: "created", at: invoice.createdAt, actorName: null, detail: null },
        ...(invoice.state !== "draft" ? [{ kind: "finalized", at: invoice.issuedAt, actorName: null, detail: null }] : []),
        ...(invoice.fiscalizedAt ? [{ kind: "fiscalized", at: invoice.fiscalizedAt, actorName: null, detail: invoice.fiscalNumber ?? null }] : []),
        ...(invoice.efakturaSubmittedAt ? [{ kind: "sef_sent", at: invoice.efakturaSubmittedAt, actorName: null, detail: "4711" }] : []),
      ];
      const events = [...own, ...payments, ...stored.map(({ id: _i, invoiceId: _v, ...e }) => e)].sort((a, b) => a.at.localeCompare(b.at));
      const buyer = ctx.store.collection<BuyerRow>(BUYERS).get(invoice.id);
      return { events: events as never, buyer: { name: buyer?.name ?? null, email: buyer?.email ?? null }, emailEnabled: true };
    },
    sendInvoiceEmail: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      addEvent(ctx, invoice.id, input.kind === "reminder" ? "reminder_sent" : "emailed", input.to);
      return { to: input.to, sentAt: ctx.clock.now().toISOString() };
    },
    listInvoicePayments: (input, ctx) => paymentState(ctx, invoiceOf(ctx, input.id)),
    addInvoicePayment: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      if (!tracked(invoice)) {
        return ctx.refuse("Payments are not tracked for this document");
      }
      const id = ctx.store.newId("payment");
      ctx.store.collection<PaymentRow>(PAYMENTS).set(id, {
        id,
        invoiceId: invoice.id,
        amount: Number(input.amount).toFixed(2),
        paidOn: input.paidOn,
        method: input.method,
        reference: input.reference ?? null,
        note: input.note ?? null,
        bankTransactionId: null,
        createdAt: ctx.clock.now().toISOString(),
      });
      return paymentState(ctx, invoice);
    },
    deleteInvoicePayment: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const payments = ctx.store.collection<PaymentRow>(PAYMENTS);
      const row = payments.get(input.paymentId);
      if (!row || row.invoiceId !== invoice.id) {
        return ctx.refuse("Payment not found", 404);
      }
      payments.delete(row.id);
      return paymentState(ctx, invoice);
    },
    getInvoiceCounterparty: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const supplier = invoice.direction === "purchase";
      const tin = (supplier ? invoice.supplierTin : invoice.buyerTin) ?? null;
      const buyer = ctx.store.collection<BuyerRow>(BUYERS).get(invoice.id);
      const name = (supplier ? invoice.supplierName : buyer?.name) ?? null;
      const existing = tin ? [...ctx.store.collection<Row & { tin?: string | null }>(PARTNER_ROWS).values()].find((p) => p.tin === tin) : undefined;
      return {
        role: supplier ? ("supplier" as const) : ("customer" as const),
        tin,
        name,
        companyId: null,
        address: null,
        email: supplier ? null : (buyer?.email ?? null),
        existingPartnerId: existing?.id ?? null,
        sources: { document: Boolean(tin || name), register: false },
      };
    },
  },
  banking: {
    // Unmatched lines of the invoice's direction: its number in the reference first, then its amount.
    suggestBankTransactionsForInvoice: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.invoiceId);
      const direction = invoice.direction === "purchase" ? ("out" as const) : ("in" as const);
      const remaining = cents(invoice.amount) - paymentsOf(ctx, invoice.id).reduce((s, p) => s + cents(p.amount), 0);
      const items = [...ctx.store.collection<LineRow>("bankStatementLines").values()]
        .filter((l) => l.matchStatus === "unmatched" && l.direction === direction)
        .flatMap((l) => {
          const reason = invoice.documentNumber && (l.creditReference === invoice.documentNumber || (l.purpose ?? "").includes(invoice.documentNumber)) ? "reference" : cents(l.amount) === remaining ? "amount" : null;
          return reason ? [{ ...Object.fromEntries(LINE_FIELDS.map((k) => [k, l[k] ?? null])), statement: lineRefOf(ctx, l), reason }] : [];
        });
      return { direction, items: items as never };
    },
  },
  taxonomy: {
    setEntityTerms: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.entityId);
      const ids = [...new Set(input.termIds)];
      const known = termRefs(ctx, ids);
      if (known.length !== ids.length) {
        return ctx.refuse("Unknown category");
      }
      rows(ctx).set(invoice.id, { ...invoice, categoryIds: ids });
      return { entityType: "invoice" as const, entityId: invoice.id, terms: known };
    },
  },
};

// A final document's buyer TIN and transaction type may still be completed before it is sent or
// fiscalized, in the detail organisation (the others keep the refusal their tests expect).
export function withFinalCompletion(update: (input: never, ctx: HandlerContext) => unknown) {
  return (input: { id: string; buyerTin?: string | null | undefined; transactionTypeNumeric?: number | undefined }, ctx: HandlerContext) => {
    const invoice = ctx.organisation?.id === DETAIL_ORGANISATION ? invoiceOf(ctx, input.id) : null;
    if (!invoice || invoice.state === "draft") {
      return update(input as never, ctx);
    }
    const patch: Partial<DetailInvoice> = {};
    if (input.buyerTin) {
      patch.buyerTin = input.buyerTin;
    }
    if (input.transactionTypeNumeric !== undefined) {
      patch.transactionTypeNumeric = input.transactionTypeNumeric;
    }
    const next = { ...invoice, ...patch, updatedAt: ctx.clock.now().toISOString() };
    rows(ctx).set(invoice.id, next);
    const { id, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, processingKind } = next;
    return { id, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, ...(processingKind ? { processingKind } : {}) };
  };
}

// Matching a line from the invoice also records it among the invoice's payments.
export function withDetailMatching(match: (input: { id: string; invoiceId: string }, ctx: HandlerContext) => unknown) {
  return (input: { id: string; invoiceId: string }, ctx: HandlerContext) => {
    const answer = match(input, ctx) as { amount?: string };
    const invoice = ctx.organisation ? ctx.store.collection<DetailInvoice>(FISCAL_INVOICES).get(input.invoiceId) : undefined;
    if (invoice && tracked(invoice) && answer.amount) {
      const id = ctx.store.newId("payment");
      ctx.store.collection<PaymentRow>(PAYMENTS).set(id, {
        id,
        invoiceId: invoice.id,
        amount: Number(answer.amount).toFixed(2),
        paidOn: ctx.clock.now().toISOString().slice(0, 10),
        method: "bank_transfer",
        reference: null,
        note: null,
        bankTransactionId: input.id,
        createdAt: ctx.clock.now().toISOString(),
      });
      paymentState(ctx, invoice);
    }
    return answer;
  };
}

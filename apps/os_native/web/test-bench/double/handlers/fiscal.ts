// Fiscalization on the double: the organisation's device settings, invoices with their fiscal fields,
// the desktop road (a prepared request stays pending until exactly one commit; a repeated commit of
// it answers the first commit's answer and changes nothing) and the server road (a queued job on the
// double's clock, the receipt signed by the "server" at once).
import { randomUUID } from "node:crypto";

import type { contract } from "../../../src/contract/index";
import type { z } from "../../../src/contract/schema";
import type { InvoiceInput as InvoiceInputSchema } from "../../../src/contract/pos.invoices";
import type { HandlerContext, Handlers } from "../server";
import type { Seed } from "../seeds";
import type { Row, Store } from "../state";
import { termRefs } from "./taxonomy";

type Groups = NonNullable<(typeof contract)["_types"]>;

export interface FiscalInvoice extends Row {
  direction: string;
  state: string;
  type: string;
  amount: string;
  userId: string;
  issuedAt: string;
  createdAt: string;
  updatedAt: string;
  transactionType: number;
  advertisement?: string | null;
  fiscalNumber?: string;
  fiscalQrCode?: string;
  fiscalJournal?: string;
  fiscalStatus?: string;
  fiscalRequestId?: string;
  fiscalizedAt?: string;
  sdcType?: string;
  processingKind?: string;
  externalRef?: string;
  cashierTin?: string;
  buyerTin?: string;
  buyerIdentificationKind?: string;
  buyerIdentificationValue?: string;
  invoiceType?: number;
  transactionTypeNumeric?: number;
  referentDocumentNumber?: string;
  referentDocumentDT?: string;
  discountPercent?: string | null;
  payments?: { paymentType: number; amount: number }[];
  // The category terms the invoice is filed under.
  categoryIds?: string[];
  items?: { id: string; gtin: string; itemName: string; quantity: string; unitPrice: string; totalAmount: string; tax: string; discountPercent?: string | null; unit?: string | null }[];
  // Plain and e-invoicing documents.
  currency?: string;
  dueDate?: string | null;
  supplierTin?: string;
  documentNumber?: string;
  efakturaStatus?: string;
  efakturaSubmittedAt?: string;
}

// Where a document comes from (a credit note's invoice), kept beside the rows: the invoice detail
// does not carry it.
export const INVOICE_SOURCES = "invoiceSources";
export interface InvoiceSource extends Row {
  sourceDocumentId: string;
  sourceDocumentRelation: string;
}

interface Pending extends Row {
  invoiceId: string;
  logId: string;
  kind: "sale" | "copy" | "refund" | "copy refund";
  commits: number;
  answer?: Record<string, unknown>;
}

interface DeviceSettings extends Row {
  sdcType: string | null;
  apiEndpoint: string | null;
  environment: string | null;
  restrictedPaymentTypes?: boolean;
  // Only the certificate's name and whether secrets are stored: the double keeps no secret.
  certificateFileName?: string | null;
  hasPassword?: boolean;
  hasPak?: boolean;
}

// What the double reads from any uploaded certificate.
const FROM_CERT = {
  certificateVsdcUrlFromCert: "https://vsdc.sandbox.taxcore.online",
  certificateTaxCoreApiUrlFromCert: "https://api.sandbox.taxcore.online",
  certificateSubjectFromCert: "CN=Test d.o.o., O=Test d.o.o., C=RS",
};

export const FISCAL_INVOICES = "fiscalInvoiceRecords";
export const PENDING_FISCALIZATIONS = "pendingFiscalizations";
const PENDING = PENDING_FISCALIZATIONS;
const SETTINGS = "fiscalizationSettings";
// How long a queued fiscalization runs on the double's clock.
export const FISCAL_JOB_MS = 4_000;

// A final sales receipt not yet fiscalized, two lines of 150.00 at the 20 % rate.
export const UNFISCALIZED_INVOICE_ID = "inv-fiscal-1";

function seedFiscalRows(store: Store): void {
  const at = "2026-03-01T09:00:00.000Z";
  store.collection<FiscalInvoice>(FISCAL_INVOICES).set(UNFISCALIZED_INVOICE_ID, {
    id: UNFISCALIZED_INVOICE_ID,
    direction: "sales",
    state: "final",
    type: "invoice",
    amount: "300.00",
    userId: "user-owner",
    issuedAt: at,
    createdAt: at,
    updatedAt: at,
    transactionType: 0,
    advertisement: "Hvala na poseti!",
  });
}

export function withFiscalRows(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      seedFiscalRows(store);
    },
  };
}

// The run command's till: this machine's own fiscal processor as the organisation's E-SDC, and
// products carrying the labels the processor gets from the TaxCore double (A 20 %, B 10 %), so that
// each signs at its own rate.
export const DEMO_ESDC = "http://127.0.0.1:8989";

export function withDemoTill(seed: Seed): Seed {
  const setup = seed.setup;
  return {
    ...seed,
    setup: (organisationId, store) => {
      setup?.(organisationId, store);
      store.collection<DeviceSettings>(SETTINGS).set(organisationId, { id: organisationId, sdcType: "e-sdc", apiEndpoint: DEMO_ESDC, environment: "sandbox" });
      const at = "2026-03-05 14:07:09+01";
      for (const [id, code, name, price, sefTax, label] of [
        ["prod-demo-1", 11, "Kafa domaća", "180.00", "20", "A"],
        ["prod-demo-2", 12, "Kifla", "60.00", "10", "B"],
        ["prod-demo-3", 13, "Dnevne novine", "100.00", "10", "B"],
      ] as const) {
        store.collection("products").set(id, { id, type: "product", name, price, sef_tax: sefTax, fiscal_tax: label, code, gtin: "", unit: "kom", created_at: at, updated_at: at });
      }
    },
  };
}

function settingsOf(ctx: HandlerContext): DeviceSettings {
  const id = ctx.organisation?.id ?? "none";
  return ctx.store.collection<DeviceSettings>(SETTINGS).get(id) ?? { id, sdcType: "e-sdc", apiEndpoint: null, environment: "sandbox" };
}

function settingsView(s: DeviceSettings) {
  const hasCertificate = Boolean(s.certificateFileName);
  return {
    sdcType: s.sdcType,
    apiEndpoint: s.apiEndpoint,
    environment: s.environment,
    hasCertificate,
    restrictedPaymentTypes: s.restrictedPaymentTypes === true,
    certificateFileName: s.certificateFileName ?? null,
    certificatePasswordMasked: hasCertificate && s.hasPassword ? "\u2022\u2022\u2022\u2022\u2022\u2022" : null,
    certificatePakMasked: hasCertificate && s.hasPak ? "\u2022\u2022\u2022\u2022" : null,
    ...(hasCertificate ? { ...FROM_CERT, endpointFromCertificate: true } : {}),
  };
}

function invoiceOf(ctx: HandlerContext, id: string): FiscalInvoice {
  if (!ctx.organisation) {
    return ctx.fail("FORBIDDEN");
  }
  const invoice = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).get(id);
  return invoice ?? ctx.refuse("Invoice not found", 404);
}

function kindOf(input: { copy?: boolean | undefined; refund?: boolean | undefined; copyRefund?: boolean | undefined }): Pending["kind"] {
  return input.copyRefund ? "copy refund" : input.copy ? "copy" : input.refund ? "refund" : "sale";
}

// A sale needs a final, unsigned invoice; a copy or refund needs a signed one.
function checkFiscalizable(ctx: HandlerContext, invoice: FiscalInvoice, kind: Pending["kind"]): void {
  if (invoice.state !== "final") {
    ctx.refuse("Only a final invoice can be fiscalized");
  }
  const signed = invoice.fiscalStatus === "fiscalized";
  if (kind === "sale" && signed) {
    ctx.refuse("Invoice is already fiscalized", 409);
  }
  if (kind !== "sale" && !signed) {
    ctx.refuse("Invoice is not fiscalized yet", 409);
  }
}

const INVOICE_TYPE_NAMES = ["Normal", "Proforma", "Copy", "Training", "Advance"];
const PAYMENT_TYPE_NAMES = ["Other", "Cash", "Card", "Check", "WireTransfer", "Voucher", "MobileMoney"];

// The device's request form of the invoice: its own lines, payments and cashier; a seeded invoice
// without lines is one line per 150.00 at the rate labelled "Ђ".
function invoiceRequest(invoice: FiscalInvoice, kind: Pending["kind"]): Record<string, unknown> {
  const amount = Number(invoice.amount);
  if (invoice.items && invoice.items.length > 0) {
    const refund = kind === "refund" || kind === "copy refund";
    const buyerId = invoice.buyerIdentificationKind && invoice.buyerIdentificationValue ? `${invoice.buyerIdentificationKind}:${invoice.buyerIdentificationValue}` : undefined;
    return {
      invoiceType: kind.startsWith("copy") ? "Copy" : INVOICE_TYPE_NAMES[invoice.invoiceType ?? 0] ?? "Normal",
      transactionType: refund || invoice.transactionTypeNumeric === 1 ? "Refund" : "Sale",
      cashier: invoice.cashierTin ?? "",
      ...(buyerId ? { buyerId } : {}),
      ...(invoice.referentDocumentNumber ? { referentDocumentNumber: invoice.referentDocumentNumber, referentDocumentDT: invoice.referentDocumentDT } : {}),
      payment: (invoice.payments ?? [{ paymentType: 1, amount }]).map((p) => ({ amount: p.amount, paymentType: PAYMENT_TYPE_NAMES[p.paymentType] ?? "Other" })),
      items: invoice.items.map((i) => ({
        name: i.itemName,
        ...(i.gtin ? { gtin: i.gtin } : {}),
        quantity: Number(i.quantity),
        unitPrice: Number(i.unitPrice),
        labels: [i.tax],
        totalAmount: Number(i.totalAmount),
      })),
    };
  }
  return {
    invoiceType: kind.startsWith("copy") ? "Copy" : "Normal",
    transactionType: kind === "refund" || kind === "copy refund" ? "Refund" : "Sale",
    cashier: "Olivera",
    payment: [{ amount, paymentType: "Cash" }],
    items: [{ name: "Kafa espreso", gtin: "8600000000011", quantity: amount / 150, unitPrice: 150, labels: ["\u0402"], totalAmount: amount }],
  };
}

function qrDataUrl(qr: unknown): string | undefined {
  if (typeof qr !== "string" || qr === "") {
    return undefined;
  }
  return qr.startsWith("data:") ? qr : `data:image/gif;base64,${qr}`;
}

function signedFields(ctx: HandlerContext, fields: { number: string; journal?: string | undefined; qr?: string | undefined; requestId: string; sdcType: string }): Partial<FiscalInvoice> {
  const at = ctx.clock.now().toISOString();
  const out: Partial<FiscalInvoice> = { fiscalNumber: fields.number, fiscalStatus: "fiscalized", fiscalRequestId: fields.requestId, fiscalizedAt: at, sdcType: fields.sdcType, updatedAt: at };
  if (fields.journal !== undefined) {
    out.fiscalJournal = fields.journal;
  }
  if (fields.qr !== undefined) {
    out.fiscalQrCode = fields.qr;
  }
  return out;
}

function update(ctx: HandlerContext, invoice: FiscalInvoice, patch: Partial<FiscalInvoice>): void {
  ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).set(invoice.id, { ...invoice, ...patch, id: invoice.id });
}

// The server road: signed at once by the "server"; the job reports it once its time has passed.
function queueFiscalization(ctx: HandlerContext, invoice: FiscalInvoice, kind: Pending["kind"]): { accepted: true; jobId: string } {
  const settings = settingsOf(ctx);
  const requestId = randomUUID().replace(/-/g, "");
  if (kind === "sale") {
    const number = `SRVSDC01-SRVSDC01-${ctx.store.newId("n").slice(2)}`;
    const journal = ["============ ФИСКАЛНИ РАЧУН ============", `ПФР број рачуна: ${number}`, "======== КРАЈ ФИСКАЛНОГ РАЧУНА ========="].join("\r\n");
    update(ctx, invoice, signedFields(ctx, { number, journal, qr: qrDataUrl(Buffer.from(`qr:${number}`).toString("base64")), requestId, sdcType: settings.sdcType ?? "v-sdc" }));
  }
  const jobId = ctx.jobs.add({
    queue: "fiscalization",
    organisationId: (ctx.organisation as { id: string }).id,
    durationMs: FISCAL_JOB_MS,
    output: { success: true, message: "Invoice fiscalized", entity: { type: "invoice", id: invoice.id } },
  });
  return { accepted: true, jobId };
}

type InvoiceInput = z.output<typeof InvoiceInputSchema>;

const money = (v: unknown) => Number(v).toFixed(2);

// A draft from the form's record; the amounts kept as the service keeps them, decimal text.
function draftOf(ctx: HandlerContext, id: string, input: InvoiceInput, created: string): FiscalInvoice {
  const now = ctx.clock.now().toISOString();
  const at = (v: unknown) => (v instanceof Date ? v.toISOString() : typeof v === "string" ? v : undefined);
  const row: FiscalInvoice = {
    id,
    direction: input.direction ?? "sales",
    state: "draft",
    type: input.type,
    amount: money(input.amount),
    userId: input.userId ?? ctx.user?.id ?? "",
    issuedAt: at(input.issuedAt) ?? now,
    createdAt: created,
    updatedAt: now,
    transactionType: input.transactionTypeNumeric ?? 0,
    transactionTypeNumeric: input.transactionTypeNumeric ?? 0,
    invoiceType: input.invoiceType ?? 0,
    processingKind: input.processingKind ?? "basic",
    advertisement: input.advertisement ?? null,
  };
  const optional = { currency: input.currency, supplierTin: input.supplierTin, cashierTin: input.cashierTin, buyerTin: input.buyerTin, buyerIdentificationKind: input.buyerIdentificationKind, buyerIdentificationValue: input.buyerIdentificationValue, referentDocumentNumber: input.referentDocumentNumber, externalRef: input.externalRef };
  for (const [k, v] of Object.entries(optional)) {
    if (typeof v === "string" && v !== "") {
      (row as Record<string, unknown>)[k] = v;
    }
  }
  const referentAt = at(input.referentDocumentDT);
  if (referentAt) {
    row.referentDocumentDT = referentAt;
  }
  if (input.discountPercent !== undefined && input.discountPercent !== null && input.discountPercent !== "") {
    row.discountPercent = money(input.discountPercent);
  }
  if (input.dueDate !== undefined) {
    row.dueDate = input.dueDate ? String(input.dueDate).slice(0, 10) : null;
  }
  if (input.categoryIds) {
    row.categoryIds = [...new Set(input.categoryIds)];
  }
  if (input.payments) {
    row.payments = input.payments.map((p) => ({ paymentType: p.paymentType, amount: p.amount }));
  }
  row.items = (input.items ?? []).map((i, n) => ({
    id: `${id}-item-${n + 1}`,
    gtin: i.gtin,
    itemName: i.itemName,
    quantity: String(i.quantity),
    unitPrice: money(i.unitPrice),
    totalAmount: money(i.totalAmount),
    tax: i.tax,
    ...(i.discountPercent !== undefined && i.discountPercent !== null && i.discountPercent !== "" ? { discountPercent: String(i.discountPercent) } : {}),
    ...(i.unit ? { unit: i.unit } : {}),
  }));
  return row;
}

function header(invoice: FiscalInvoice) {
  const { id, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, processingKind } = invoice;
  return { id, direction, state, type, amount, userId, issuedAt, createdAt, updatedAt, transactionType, ...(processingKind ? { processingKind } : {}) };
}

export const fiscalHandlers: Handlers<Groups> = {
  settings: {
    getFiscalizationSettings: (_input, ctx) => settingsView(settingsOf(ctx)),
    updateFiscalizationSettings: (input, ctx) => {
      const current = settingsOf(ctx);
      const next: DeviceSettings = {
        ...current,
        sdcType: input.sdcType ?? current.sdcType,
        apiEndpoint: input.apiEndpoint === undefined ? current.apiEndpoint : input.apiEndpoint,
        environment: input.environment ?? current.environment,
        restrictedPaymentTypes: input.restrictedPaymentTypes ?? current.restrictedPaymentTypes ?? false,
      };
      if (input.clearCertificate) {
        next.certificateFileName = null;
        next.hasPassword = false;
        next.hasPak = false;
      }
      if (input.certificateBase64 !== undefined) {
        next.certificateFileName = input.certificateFileName ?? "certificate.pfx";
        next.hasPassword = Boolean(input.certificatePassword);
      }
      if (input.certificatePak) {
        next.hasPak = true;
      }
      ctx.store.collection<DeviceSettings>(SETTINGS).set(next.id, next);
      return settingsView(next);
    },
  },
  pos: {
    getInvoice: (input, ctx) => {
      const { categoryIds, ...invoice } = invoiceOf(ctx, input.id);
      return { ...invoice, categories: termRefs(ctx, categoryIds ?? []) };
    },
    // The same externalRef answers the invoice it made first, with existing true.
    createInvoice: (input, ctx) => {
      if (!ctx.organisation) {
        return ctx.fail("FORBIDDEN");
      }
      const rows = ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES);
      if (input.externalRef) {
        const first = [...rows.values()].find((r) => r.externalRef === input.externalRef);
        if (first) {
          return { ...header(first), externalRef: first.externalRef ?? null, existing: true };
        }
      }
      const row = draftOf(ctx, ctx.store.newId("inv"), input, ctx.clock.now().toISOString());
      rows.set(row.id, row);
      if (input.sourceDocumentId && input.sourceDocumentRelation) {
        ctx.store.collection<InvoiceSource>(INVOICE_SOURCES).set(row.id, { id: row.id, sourceDocumentId: input.sourceDocumentId, sourceDocumentRelation: input.sourceDocumentRelation });
      }
      return { ...header(row), externalRef: row.externalRef ?? null, existing: false };
    },
    updateInvoice: (input, ctx) => {
      const current = invoiceOf(ctx, input.id);
      if (current.state !== "draft") {
        return ctx.refuse(`Invoice must be draft to be changed. Current state: ${current.state}`);
      }
      const { id, ...fields } = input;
      // What the update does not name stays as it was: its categories and the caller's own reference.
      const row = draftOf(ctx, id, { ...fields, categoryIds: fields.categoryIds ?? current.categoryIds, externalRef: fields.externalRef ?? current.externalRef }, current.createdAt);
      ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).set(id, row);
      return header(row);
    },
    finalizeInvoice: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      if (invoice.state !== "draft") {
        return ctx.refuse(`Invoice must be draft to be finalized. Current state: ${invoice.state}`);
      }
      const kind = input.processingKind ?? invoice.processingKind ?? "basic";
      // Plain and e-invoicing documents are numbered YYYY-NNNN when they become final.
      const year = ctx.clock.now().getUTCFullYear();
      const numbered = [...ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).values()].filter((r) => r.documentNumber?.startsWith(`${year}-`)).length;
      update(ctx, invoice, {
        state: "final",
        updatedAt: ctx.clock.now().toISOString(),
        processingKind: kind,
        ...(kind === "fiscalization" ? {} : { documentNumber: `${year}-${String(numbered + 1).padStart(4, "0")}` }),
      });
      return { success: true, invoiceId: invoice.id };
    },
    // Signed sales receipts whose number contains the search.
    searchReferentFiscalInvoices: (input, ctx) => {
      if (!ctx.organisation) {
        return ctx.fail("FORBIDDEN");
      }
      const needle = (input.search ?? "").trim().toUpperCase();
      const found = [...ctx.store.collection<FiscalInvoice>(FISCAL_INVOICES).values()].filter(
        (r) =>
          r.fiscalStatus === "fiscalized" &&
          r.id !== input.excludeInvoiceId &&
          (input.referentKind !== "advance_sale" || r.invoiceType === 4) &&
          (r.fiscalNumber ?? "").toUpperCase().includes(needle),
      );
      const page = input.page ?? 1;
      const pageSize = input.pageSize ?? 15;
      const data = found.slice((page - 1) * pageSize, page * pageSize).map((r) => ({ invoiceId: r.id, fiscalInvoiceNumber: r.fiscalNumber ?? "", sdcDateTime: r.fiscalizedAt ?? r.issuedAt, issuedAt: r.issuedAt, amount: r.amount }));
      return { data, total: found.length, page, pageSize };
    },
    prepareFiscalization: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const kind = kindOf(input);
      checkFiscalizable(ctx, invoice, kind);
      const settings = settingsOf(ctx);
      // At most 32 characters: the device replays by the id it is sent.
      const requestId = randomUUID().replace(/-/g, "");
      const logId = ctx.store.newId("fiscal-log");
      ctx.store.collection<Pending>(PENDING).set(requestId, { id: requestId, invoiceId: invoice.id, logId, kind, commits: 0 });
      return {
        prepared: true,
        invoiceId: invoice.id,
        requestId,
        logId,
        sdcType: settings.sdcType ?? "e-sdc",
        endpoint: settings.apiEndpoint,
        invoiceRequest: invoiceRequest(invoice, kind),
      };
    },
    commitFiscalization: (input, ctx) => {
      const pending = ctx.store.collection<Pending>(PENDING).get(input.requestId);
      if (!pending || pending.invoiceId !== input.id || pending.logId !== input.logId) {
        return ctx.refuse("No pending fiscalization for this request", 409);
      }
      pending.commits += 1;
      if (pending.answer) {
        return pending.answer as never;
      }
      if ((input.response === undefined) === (input.error === undefined)) {
        return ctx.refuse("Send exactly one of response and error");
      }
      const invoice = invoiceOf(ctx, input.id);
      const sdcType = settingsOf(ctx).sdcType ?? "e-sdc";
      let answer: Record<string, unknown>;
      if (input.response) {
        const number = typeof input.response.invoiceNumber === "string" ? input.response.invoiceNumber : "";
        const qr = qrDataUrl(input.response.verificationQRCode);
        if (pending.kind === "sale") {
          const journal = typeof input.response.journal === "string" ? input.response.journal : undefined;
          update(ctx, invoice, signedFields(ctx, { number, journal, qr, requestId: input.requestId, sdcType }));
        }
        answer = { success: true, invoiceId: invoice.id, fiscalNumber: number, fiscalQrCode: qr ?? null, sdcType, fiscalizedAt: ctx.clock.now().toISOString() };
      } else {
        if (pending.kind === "sale") {
          update(ctx, invoice, { fiscalStatus: "failed", updatedAt: ctx.clock.now().toISOString() });
        }
        const error = input.error as { code?: string | undefined; message: string };
        answer = { success: false, invoiceId: invoice.id, error: { code: error.code ?? "SDC_ERROR", message: error.message } };
      }
      pending.answer = answer;
      return answer as never;
    },
    fiscalizeInvoice: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      const kind = kindOf(input);
      checkFiscalizable(ctx, invoice, kind);
      return queueFiscalization(ctx, invoice, kind);
    },
    retryFiscalization: (input, ctx) => {
      const invoice = invoiceOf(ctx, input.id);
      checkFiscalizable(ctx, invoice, "sale");
      return queueFiscalization(ctx, invoice, "sale");
    },
  },
};

// For tests: how often each prepared request was committed.
export function commitCounts(store: Store): Record<string, number> {
  return Object.fromEntries([...store.collection<Pending>(PENDING).values()].map((p) => [p.id, p.commits]));
}

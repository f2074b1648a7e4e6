// The real table's entries through the client: requests built from their paths and methods, answers
// decoded by their output records (dates, decimal texts, unknown and missing fields), error entries.
import { describe, expect, it } from "vitest";

import { createClient, type FetchLike } from "./client";
import { ContractError, OutputValidationError, OUTPUT_MISMATCH } from "./errors";
import { contract } from "./index";
import { requestCases } from "./testing/requestTable";

const BASE = "https://backend.example/api";

interface Sent {
  url: string;
  init: RequestInit;
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

function recorder(answer: () => Response) {
  const sent: Sent[] = [];
  const fetch: FetchLike = async (url, init) => {
    sent.push({ url, init });
    return answer();
  };
  return { sent, fetch, client: createClient(contract, { baseUrl: BASE, getToken: () => "tok-1", getLocale: () => "sr", fetch }) };
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("the call did not fail");
}

describe("the client's request table against the real entries", () => {
  const cases = requestCases.filter((c) => contract.procedures.has(c.id));

  it("covers the six procedures it copies", () => {
    expect(new Set(cases.map((c) => c.id))).toEqual(
      new Set(["pos.getInvoice", "subscriptions.toggleOrganizationFeature", "pos.duplicateInvoice", "pos.listInvoices", "settings.createBankAccount", "engagements.list"]),
    );
  });

  it("sends a website's confirmName in the DELETE body", async () => {
    const { sent, client } = recorder(() => json(200, { ok: true }));
    await client.websites.deleteSite({ siteId: "site 1", confirmName: "Moj sajt" });
    const [{ url, init }] = sent as [Sent];
    expect([init.method, url, init.body]).toEqual(["DELETE", `${BASE}/websites/mine/site%201`, '{"confirmName":"Moj sajt"}']);
  });

  it.each(cases)("$name ($id)", async ({ id, input, method, path, body }) => {
    const { sent, client } = recorder(() => json(200, {}));
    await client.call(id, input).catch(() => undefined);
    const [{ url, init }] = sent as [Sent];
    expect([init.method, url, init.body]).toEqual([method, `${BASE}${path}`, body]);
    expect((init.headers as Record<string, string>)["content-type"]).toBe(body === undefined ? undefined : "application/json");
  });
});

describe("error entries of the real table", () => {
  it.each([
    {
      name: "a 409 without a record on createBankAccount is its defined CONFLICT",
      id: "settings.createBankAccount",
      input: { accountNumber: "1" },
      answer: () => json(409, { code: "X", extra: 1 }),
      expected: { code: "CONFLICT", status: 409, message: "This account is already added.", defined: true },
    },
    {
      name: "a bank account's NOT_FOUND record with no message gets the procedure's",
      id: "settings.setDefaultBankAccount",
      input: { id: "b1" },
      answer: () => json(404, { defined: true, code: "NOT_FOUND", status: 404, message: "" }),
      expected: { code: "NOT_FOUND", status: 404, message: "Bank account not found.", defined: true },
    },
    {
      name: "a statement's NOT_FOUND record claiming defined false is defined, with its message",
      id: "banking.getBankStatement",
      input: { id: "s1" },
      answer: () => json(404, { defined: false, code: "NOT_FOUND", status: 404, message: "Bank statement not found." }),
      expected: { code: "NOT_FOUND", status: 404, message: "Bank statement not found.", defined: true },
    },
    {
      name: "a 404 without a record on a banking line is its defined NOT_FOUND",
      id: "banking.matchBankTransaction",
      input: { id: "l1", invoiceId: "inv-1" },
      answer: () => new Response("", { status: 404 }),
      expected: { code: "NOT_FOUND", status: 404, message: "Statement line not found.", defined: true },
    },
    {
      name: "a bank's refusal of a card payment is defined on the payment procedures",
      id: "payments.capturePayment",
      input: { id: "pay-1" },
      answer: () => json(502, { defined: true, code: "BANK_ERROR", status: 502, message: "" }),
      expected: { code: "BANK_ERROR", status: 502, message: "The bank rejected the request.", defined: true },
    },
    {
      name: "BAD_REQUEST is not in the map of the payment list",
      id: "payments.listPayments",
      input: {},
      answer: () => json(400, { defined: true, code: "BAD_REQUEST", status: 400, message: "Invalid payment request." }),
      expected: { code: "BAD_REQUEST", status: 400, message: "Invalid payment request.", defined: false },
    },
    {
      name: "an engagement's CONFLICT carries the service's message, defined on create",
      id: "engagements.create",
      input: { customerId: "c1", type: "project", name: "Sajt", startDate: "2025-03-01" },
      answer: () => json(409, { defined: true, code: "CONFLICT", status: 409, message: "The customer is archived." }),
      expected: { code: "CONFLICT", status: 409, message: "The customer is archived.", defined: true },
    },
    {
      name: "a refusal whose form is left open is an error record outside the map",
      id: "organizations.setActiveOrganization",
      input: { organizationId: "org-x" },
      answer: () => json(400, { defined: false, code: "BAD_REQUEST", status: 400, message: "Not your organization." }),
      expected: { code: "BAD_REQUEST", status: 400, message: "Not your organization.", defined: false },
    },
  ])("$name", async ({ id, input, answer, expected }) => {
    const { client } = recorder(answer);
    const error = (await failure(client.call(id, input))) as ContractError;
    expect(error).toBeInstanceOf(ContractError);
    expect({ code: error.code, status: error.status, message: error.message, defined: error.defined }).toEqual(expected);
  });
});

// One answer per record family: the paths of its date-times and decimal texts, and a required field.
const T = "2025-03-01T09:30:00.000Z";
const invoice = {
  id: "inv-1",
  direction: "sales",
  state: "final",
  type: "invoice",
  amount: "1234.50",
  userId: "user-owner",
  issuedAt: T,
  createdAt: T,
  updatedAt: T,
  transactionType: 0,
  currency: "RSD",
  payments: [{ paymentType: 3, amount: 1234.5 }],
  items: [{ id: "l1", gtin: "", itemName: "Usluga", quantity: "1", unitPrice: "1234.50", totalAmount: "1234.50", tax: "Đ", discountPercent: null, unit: "kom", margin: 2 }],
  fiscalizedAt: T,
  efakturaDetails: { status: "Sent", lastModifiedUtc: "2025-03-01T10:00:00Z", mystery: true },
  dueDate: "2025-03-15",
  paymentStatus: "partially_paid",
  paidAmount: "200.00",
};

const families: {
  family: string;
  id: string;
  input: unknown;
  body: Record<string, unknown>;
  dates: string[];
  decimals: string[];
  required: string;
}[] = [
  {
    family: "an invoice with its payments",
    id: "pos.getInvoice",
    input: { id: "inv-1" },
    body: invoice,
    dates: ["issuedAt", "fiscalizedAt", "updatedAt"],
    decimals: ["amount", "paidAmount", "items.0.unitPrice"],
    required: "transactionType",
  },
  {
    family: "an invoice's payment state",
    id: "pos.listInvoicePayments",
    input: { id: "inv-1" },
    body: {
      invoiceId: "inv-1",
      amountDue: "1234.50",
      paidAmount: "200.00",
      remaining: "1034.50",
      paymentStatus: "partially_paid",
      dueDate: null,
      overdue: false,
      payments: [{ id: "p1", amount: "200.00", paidOn: "2025-03-02", method: "cash", reference: null, note: null, bankTransactionId: null, createdAt: T }],
    },
    dates: [],
    decimals: ["remaining", "payments.0.amount"],
    required: "overdue",
  },
  {
    family: "a fiscal record",
    id: "pos.getFiscalInvoiceRow",
    input: { id: "fr-1" },
    body: {
      id: "fr-1",
      invoiceId: "inv-1",
      status: "fiscalized",
      amount: "1234.50",
      fiscalNumber: "ABCD1234-ABCD1234-17",
      fiscalizedAt: T,
      referentDocumentDT: null,
      invoiceType: 0,
      actions: { copy: { ok: true }, copyRefund: { ok: false, missingFields: ["buyerId"] } },
      createdAt: T,
      updatedAt: T,
    },
    dates: ["fiscalizedAt", "createdAt"],
    decimals: ["amount"],
    required: "invoiceId",
  },
  {
    family: "a job status",
    id: "jobs.getStatus",
    input: { jobId: "job-1" },
    body: { id: "job-1", queue: "fiscalize", state: "completed", output: { success: true, entity: { type: "invoice", id: "inv-1" }, extra: 1 }, result: { any: ["thing"] }, completedOn: T },
    dates: [],
    decimals: [],
    required: "state",
  },
  {
    family: "a product",
    id: "pos.getProduct",
    input: { id: "prod-1" },
    body: { id: "prod-1", type: "physical", name: "Kafa", price: "12.35", sefTax: "20", fiscalTax: "Đ", code: 7, gtin: null, unit: "kom", createdAt: T, updatedAt: T },
    dates: ["createdAt", "updatedAt"],
    decimals: ["price"],
    required: "code",
  },
  {
    family: "a business partner",
    id: "settings.getBusinessPartner",
    input: { id: "bp-1" },
    body: { id: "bp-1", organizationId: "org-test", roles: ["customer"], name: "Kupac d.o.o.", tin: "100000024", companyId: "07654321", sefRegistered: null, sefRegisteredCheckedAt: T, sefAutoAcceptMaxAmount: 1500.5, createdAt: T, updatedAt: T },
    dates: ["sefRegisteredCheckedAt", "createdAt"],
    decimals: [],
    required: "roles",
  },
  {
    family: "the fiscalization settings",
    id: "settings.getFiscalizationSettings",
    input: {},
    body: { sdcType: "e-sdc", apiEndpoint: "http://192.168.1.20:8989", hasCertificate: true, certificatePasswordMasked: "••••1234", restrictedPaymentTypes: false },
    dates: [],
    decimals: [],
    required: "",
  },
  {
    family: "a bank statement with its lines",
    id: "banking.getBankStatement",
    input: { id: "bs-1" },
    body: {
      id: "bs-1",
      bankAccountId: "ba-1",
      accountNumber: "160000000000000111",
      bankName: "Banca Intesa",
      accountLabel: null,
      statementNumber: "12",
      statementDate: "2025-03-01",
      currency: "RSD",
      openingBalance: "1000.00",
      closingBalance: "2234.50",
      totalDebit: "0.00",
      totalCredit: "1234.50",
      format: "pdf",
      source: "upload",
      fileName: "izvod-12.pdf",
      status: "reviewed",
      issues: [],
      transactionCount: 1,
      matchedCount: 0,
      unmatchedCount: 1,
      continuity: { gap: { from: 10, to: 11 }, openingMismatch: null },
      createdAt: T,
      transactions: [
        {
          id: "l1",
          position: 1,
          direction: "in",
          amount: "1234.50",
          bookingDate: "2025-03-01",
          valueDate: null,
          counterpartyName: "Kupac d.o.o.",
          counterpartyAccount: null,
          paymentCode: "289",
          purpose: "Faktura 7",
          debitReference: null,
          creditReference: "97 7",
          bankReference: null,
          matchStatus: "unmatched",
          matchSource: null,
          matchedInvoice: null,
          suggestions: [{ invoiceId: "inv-1", documentNumber: "7", partnerName: "Kupac d.o.o.", issuedAt: T, remaining: "1234.50", reason: "reference", score: 9 }],
        },
      ],
    },
    dates: ["createdAt", "transactions.0.suggestions.0.issuedAt"],
    decimals: ["closingBalance", "transactions.0.amount", "transactions.0.suggestions.0.remaining"],
    required: "continuity",
  },
  {
    family: "an engagement with its periods",
    id: "engagements.get",
    input: { id: "e-1" },
    body: {
      engagement: {
        id: "e-1",
        customerId: "c1",
        customerName: "Kupac d.o.o.",
        categoryId: null,
        categoryName: null,
        categoryColor: null,
        type: "recurring",
        name: "Održavanje",
        description: null,
        status: "active",
        ownerUserId: "user-owner",
        ownerName: "Olivera Vlasnik",
        startDate: "2025-01-01",
        endDate: null,
        contractRef: null,
        billingModel: "periodic",
        billingPeriod: "monthly",
        currency: "RSD",
        baseAmount: 1500000,
        quantity: null,
        includedMinutes: 600,
        overageRate: 300000,
        nextBillingDate: "2025-04-01",
        renewalDate: null,
        autoRenew: true,
        invoiceItemId: null,
        invoiceItemName: null,
        archivedAt: null,
        createdAt: T,
        updatedAt: "2025-03-01 09:30:00",
        openTasks: 2,
        monthlyValue: 1500000,
      },
      taskCounts: { todo: 1, in_progress: 1 },
      usage: { windowStart: "2025-03-01", windowEnd: "2025-03-31", usedMinutes: 120, includedMinutes: 600 },
      periods: [
        {
          id: "p-1",
          periodStart: "2025-02-01",
          periodEnd: "2025-02-28",
          usageStart: null,
          usageEnd: null,
          status: "invoiced",
          invoiceId: "inv-1",
          invoiceState: "draft",
          invoiceAmount: "15000.00",
          baseAmount: 1500000,
          includedMinutes: 600,
          usedMinutes: 700,
          overageMinutes: 100,
          extraAmount: 500000,
          createdAt: T,
        },
      ],
      unbilledMinutes: 120,
    },
    dates: ["engagement.createdAt", "engagement.updatedAt", "periods.0.createdAt"],
    decimals: ["periods.0.invoiceAmount"],
    required: "unbilledMinutes",
  },
  {
    family: "a page of the term tree",
    id: "taxonomy.listTerms",
    input: { scope: "category" },
    body: {
      data: [
        { id: "t1", organizationId: "org-test", scope: "category", parentId: null, name: "Usluge", slug: "usluge", description: null, color: "#0a0", sortOrder: 0, archivedAt: null, createdAt: T, updatedAt: T, depth: 0, path: "Usluge", usageCount: 3 },
        { id: "t2", organizationId: "org-test", scope: "category", parentId: "t1", name: "Web", slug: "web", description: null, color: null, sortOrder: 1, archivedAt: T, createdAt: T, updatedAt: T, depth: 1, path: "Usluge / Web", usageCount: 0 },
      ],
      total: 2,
      page: 1,
      pageSize: 500,
    },
    dates: ["data.0.createdAt", "data.1.archivedAt"],
    decimals: [],
    required: "pageSize",
  },
  {
    family: "a heartbeat answer",
    id: "telemetry.recordHeartbeat",
    input: {
      installId: "inst-123",
      appVersion: "1.4.0",
      platform: "windows",
      clientTime: T,
      sync: { lastSuccessAt: null, failingTasks: [] },
      outbox: { pending: 0, pendingSales: 0, maxSaleAttempts: 0, oldestPendingSaleAt: null, lastSaleError: null },
      fiscalDevice: null,
      errors: { sinceStart: 0, lastMessage: null },
      lastCrash: null,
    },
    body: { serverTime: T, clockSkewMs: -1250 },
    dates: [],
    decimals: [],
    required: "clockSkewMs",
  },
  {
    family: "a ticket",
    id: "events.getEvTicket",
    input: { id: "tk-1" },
    body: {
      id: "tk-1",
      displayId: "d1",
      seatId: "s1",
      sectionId: "sec-1",
      seatRow: "A",
      seatNumber: "7",
      soldByUserId: "user-owner",
      customerId: null,
      contactName: "Ana Anić",
      contactEmail: null,
      contactPhone: null,
      paymentTypeId: "pt-1",
      statusId: "st-sold",
      statusCode: "sold",
      statusLabel: "Prodata",
      unitPrice: "1500.00",
      quantity: 1,
      discountAmount: "150.00",
      discountPercent: "10",
      discountCode: "PROMO10",
      discountSource: "promo",
      isGratis: false,
      discountId: "dc-1",
      discountSnapshot: { type: "percent", value: "10" },
      totalAmount: "1350.00",
      currency: "RSD",
      snapshotEventName: "Hamlet",
      snapshotDisplayStartTime: "2025-03-08T19:00:00.000Z",
      snapshotLocationName: "Velika scena",
      snapshotSectionTitle: "Parter",
      snapshotPresentation: { genre: "Drama", durationMinutes: 150, sectionNotes: { Parter: { line1: "Ulaz 2" } }, unknownStyle: 1 },
      referenceCode: "K7Q2",
      issuedAt: T,
      admittedAt: null,
      admittedSource: null,
      admittedDevice: null,
      createdAt: T,
      updatedAt: T,
    },
    dates: ["snapshotDisplayStartTime", "issuedAt"],
    decimals: ["unitPrice", "discountAmount", "totalAmount"],
    required: "statusCode",
  },
  {
    family: "a check-in result",
    id: "events.checkInTicket",
    input: { displayId: "d1", token: "tok-abc" },
    body: {
      status: "already_admitted",
      ticketId: "tk-1",
      referenceCode: "K7Q2",
      snapshotEventName: "Hamlet",
      seatRow: "A",
      seatNumber: "7",
      displayId: "d1",
      snapshotDisplayStartTime: "2025-03-08T19:00:00.000Z",
      contactName: null,
      snapshotPresentation: null,
      admittedAt: "2025-03-08T18:40:12.000Z",
    },
    dates: ["snapshotDisplayStartTime", "admittedAt"],
    decimals: [],
    required: "status",
  },
];

const at = (value: unknown, path: string): unknown =>
  path.split(".").reduce<unknown>((v, key) => (v as Record<string, unknown> | undefined)?.[key], value);

describe("decoding one answer of each record family", () => {
  it.each(families)("$family: dates decoded, decimal texts kept, unknown fields dropped", async ({ id, input, body, dates, decimals }) => {
    const { client } = recorder(() => json(200, { ...body, unknownField: "x" }));
    const out = (await client.call(id, input)) as Record<string, unknown>;
    for (const path of dates) {
      expect(at(out, path), path).toEqual(new Date(at(body, path) as string));
    }
    for (const path of decimals) {
      expect(at(out, path), path).toBe(at(body, path));
    }
    expect("unknownField" in out).toBe(false);
  });

  it("drops unknown fields inside nested records and keeps free maps whole", async () => {
    const { client } = recorder(() => json(200, invoice));
    const out = await client.pos.getInvoice({ id: "inv-1" });
    expect(out.items?.[0]).not.toHaveProperty("margin");
    expect(out.efakturaDetails).toEqual({ status: "Sent", lastModifiedUtc: new Date("2025-03-01T10:00:00Z") });
    const job = recorder(() => json(200, families.find((f) => f.id === "jobs.getStatus")?.body));
    expect((await job.client.jobs.getStatus({ jobId: "job-1" }))?.result).toEqual({ any: ["thing"] });
  });

  it.each(families.filter((f) => f.required !== ""))("$family: an answer without $required is refused", async ({ id, input, body, required }) => {
    const { [required]: _gone, ...rest } = body;
    const { client } = recorder(() => json(200, rest));
    const error = await failure(client.call(id, input));
    expect(error).toBeInstanceOf(OutputValidationError);
    expect((error as OutputValidationError).message).toBe(OUTPUT_MISMATCH);
    expect((error as OutputValidationError).issues.map((i) => i.path)).toContainEqual([required]);
  });

  it("reads an unknown job as null and a failed commit without its fiscal number as a failure", async () => {
    expect(await recorder(() => json(200, null)).client.jobs.getStatus({ jobId: "job-x" })).toBeNull();
    const commit = recorder(() => json(200, { success: false, invoiceId: "inv-1", error: { code: "SDC_HTTP_500", message: "Device error" } }));
    const out = await commit.client.pos.commitFiscalization({ id: "inv-1", requestId: "r1", logId: "l1", error: { code: "SDC_HTTP_500", message: "x" } });
    expect(out).toEqual({ success: false, invoiceId: "inv-1", error: { code: "SDC_HTTP_500", message: "Device error" } });
  });

  it("reads a ticket's presentation without the fields it does not name, and a bare check-in outcome", async () => {
    const ticket = families.find((f) => f.id === "events.getEvTicket")?.body as Record<string, unknown>;
    const { client } = recorder(() => json(200, ticket));
    const out = await client.events.getEvTicket({ id: "tk-1" });
    expect(out.snapshotPresentation).toEqual({ genre: "Drama", durationMinutes: 150, sectionNotes: { Parter: { line1: "Ulaz 2" } } });
    expect("admissionToken" in out).toBe(false);
    const bare = recorder(() => json(200, { status: "not_found" }));
    expect(await bare.client.events.lookupTicket({ displayId: "d1", referenceCode: "X" })).toEqual({ status: "not_found" });
    const unknown = recorder(() => json(200, { status: "maybe" }));
    expect(await failure(unknown.client.events.lookupTicket({ displayId: "d1", referenceCode: "X" }))).toBeInstanceOf(OutputValidationError);
  });

  it("keeps the heartbeat's server time as text", async () => {
    const { client } = recorder(() => json(200, { serverTime: T, clockSkewMs: -1250 }));
    const input = families.find((f) => f.id === "telemetry.recordHeartbeat")?.input as Parameters<typeof client.telemetry.recordHeartbeat>[0];
    expect(await client.telemetry.recordHeartbeat(input)).toEqual({ serverTime: T, clockSkewMs: -1250 });
  });

  it("keeps a lenient date-time that does not parse as the text the service sent", async () => {
    const body = families.find((f) => f.id === "engagements.get")?.body as { engagement: Record<string, unknown> };
    const { client } = recorder(() => json(200, { ...body, engagement: { ...body.engagement, updatedAt: "yesterday", archivedAt: "31.01.2025" } }));
    const out = await client.engagements.get({ id: "e-1" });
    expect([out.engagement.updatedAt, out.engagement.archivedAt, out.engagement.createdAt]).toEqual(["yesterday", "31.01.2025", new Date(T)]);
  });

  it("refuses an invoice whose date-time does not parse, with the notation's message", async () => {
    const { client } = recorder(() => json(200, { ...invoice, issuedAt: "31.01.2025" }));
    const error = (await failure(client.pos.getInvoice({ id: "inv-1" }))) as OutputValidationError;
    expect(error.issues.map((i) => [i.path, i.message])).toEqual([[["issuedAt"], "Invalid date format"]]);
  });

  it("refuses a settings answer that is missing the secret's flag", async () => {
    const { client } = recorder(() => json(200, { domain: "mg.example.rs", apiKeyMasked: "••••abcd", usesDefaultCheckoutTemplate: true }));
    const error = await failure(client.settings.getMailgunSettings({}));
    expect((error as OutputValidationError).issues.map((i) => i.path)).toContainEqual(["hasApiKey"]);
  });
});

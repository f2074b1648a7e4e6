// The fiscal device (the organisation's E-SDC, or the authority's V-SDC reached by the service),
// fiscalization, fiscal copy and refund records, offline sales and the fiscal code books (group
// "pos"), and the state of queued jobs ("jobs"). The device's own request and answer records travel
// as maps, passed through unchecked.
import { proc } from "./dsl";
import { always, any, bool, dateTime, decimalText, list, map, num, obj, oneOf, text, whole, type Infer, type InferInput } from "./schema";
import { accepted, ActionCheck, page, SDC_TYPES } from "./shared";

export const SdcCallError = obj({ code: text(), message: text(), title: text().optional() });

const optionalText = () => text().optional();
const optionalBool = () => bool().optional();

// The fields of the device's status answer.
export const SdcStatusSnapshot = obj({
  fetchedAt: dateTime(),
  reachable: optionalBool(),
  error: SdcCallError.optional(),
  status: obj({
    cardConnected: optionalBool(),
    isPinRequired: optionalBool(),
    auditRequired: optionalBool(),
    sdcDateTime: optionalText(),
    lastInvoiceNumber: optionalText(),
    protocolVersion: optionalText(),
    secureElementVersion: optionalText(),
    hardwareVersion: optionalText(),
    softwareVersion: optionalText(),
    deviceSerialNumber: optionalText(),
    make: optionalText(),
    model: optionalText(),
    uid: optionalText(),
    taxCoreApi: optionalText(),
    mssc: list(text()).optional(),
    gsc: list(text()).optional(),
    supportedLanguages: list(text()).optional(),
    currentTaxRates: any().optional(),
    allTaxRates: any().optional(),
  }).optional(),
});

export const SdcEnvironmentSnapshot = obj({
  fetchedAt: dateTime(),
  reachable: optionalBool(),
  error: SdcCallError.optional(),
  environment: obj({
    organizationName: optionalText(),
    serverTimeZone: optionalText(),
    street: optionalText(),
    city: optionalText(),
    country: optionalText(),
    environmentName: optionalText(),
    logo: optionalText(),
    ntpServer: optionalText(),
    supportedLanguages: list(text()).optional(),
    endpoints: any().optional(),
  }),
});

export const SdcPinResult = obj({
  success: bool(),
  // The device's four-digit answer.
  code: optionalText(),
  error: SdcCallError.optional(),
  fetchedAt: dateTime(),
  status: obj({
    isPinRequired: optionalBool(),
    auditRequired: optionalBool(),
    sdcDateTime: optionalText(),
    uid: optionalText(),
  }).optional(),
});

export const FiscalizeRequest = obj({
  id: text(),
  sdcType: oneOf(...SDC_TYPES).optional(),
  pin: optionalText(),
  // A copy, a refund or a copy of a refund of the document instead of the sale.
  copy: optionalBool(),
  refund: optionalBool(),
  copyRefund: optionalBool(),
  // The fiscal record the copy or refund refers to.
  copyOperationId: optionalText(),
  sourceOperationId: optionalText(),
});

const nullableText = () => text().nullable().optional();

// One fiscal operation of a document.
export const FiscalRecord = obj({
  id: text(),
  invoiceId: text(),
  status: text(),
  amount: decimalText(),
  sdcOperationType: nullableText(),
  referentDocumentNumber: nullableText(),
  fiscalNumber: nullableText(),
  invoiceCounterExtension: nullableText(),
  sdcTypeCode: nullableText(),
  sourceFiscalRowId: nullableText(),
  referentDocumentDT: dateTime().nullable().optional(),
  fiscalizedAt: dateTime().nullable().optional(),
  fiscalJournal: optionalText(),
  fiscalQrCode: optionalText(),
  invoiceType: num().nullable().optional(),
  transactionType: num().nullable().optional(),
  actions: obj({ copy: ActionCheck.optional(), copyRefund: ActionCheck.optional() }).optional(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const FiscalCodebookEntry = obj({ code: text(), labelSr: text(), labelEn: text() });

const textOrNull = () => text().nullable();

// The data of the A4 receipt rendering.
export const FiscalReceiptDocument = obj({
  fiscalInvoiceId: textOrNull(),
  header: obj({
    tin: textOrNull(),
    companyName: textOrNull(),
    storeName: textOrNull(),
    address: textOrNull(),
    city: textOrNull(),
    cashier: textOrNull(),
    buyerId: textOrNull(),
    buyerCostCenterId: textOrNull(),
    esirNumber: textOrNull(),
    referentDocumentNumber: textOrNull(),
    referentDocumentDT: textOrNull(),
  }),
  invoiceType: num(),
  transactionType: num(),
  items: list(
    obj({
      ordinal: num(),
      name: text(),
      gtin: textOrNull(),
      taxLabel: textOrNull(),
      unitPrice: decimalText(),
      quantity: decimalText(),
      total: decimalText(),
    }),
  ),
  totalAmount: decimalText(),
  payments: list(obj({ paymentType: num(), amount: num() })),
  taxItems: list(obj({ label: text(), categoryName: text(), rate: num(), amount: num() })),
  totalTax: num(),
  meta: obj({ sdcDateTime: textOrNull(), fiscalNumber: textOrNull(), invoiceCounter: textOrNull() }),
  qrCode: textOrNull(),
  verificationUrl: textOrNull(),
  additionalText: textOrNull(),
});

export const JOB_STATES = ["created", "retry", "active", "completed", "failed", "cancelled"] as const;

// null when the job is unknown (or another organisation's).
export const JobStatus = obj({
  id: text(),
  // The background queue that ran it.
  queue: text(),
  state: oneOf(...JOB_STATES),
  output: obj({
    success: optionalBool(),
    code: optionalText(),
    message: optionalText(),
    // The record the job produced.
    entity: obj({ type: text(), id: text() }).optional(),
  }).optional(),
  result: any().optional(),
  startedOn: optionalText(),
  completedOn: optionalText(),
}).nullable();

const deviceChoice = obj({ sdcType: oneOf(...SDC_TYPES).optional(), apiEndpoint: optionalText() });
const byId = obj({ id: text() });
const RECEIPTS = ["invoice screens", "receipt screens"];
const DEVICE = ["fiscal device status", "fiscal device PIN"];
const OFFLINE = ["offline fiscalization"];

export const jobsProcs = {
  getStatus: proc({
    method: "GET",
    path: "/:jobId",
    input: obj({ jobId: text() }),
    output: JobStatus,
    summary: "State of a queued background job",
    callers: ["invoice screens"],
  }),
} as const;

export const posFiscalProcs = {
  getJobStatus: proc({
    method: "GET",
    path: "/jobs/:jobId",
    input: obj({ jobId: text() }),
    output: obj({ state: text(), result: any(), output: any().optional(), error: optionalText() }).nullable(),
    summary: "State of a queued job (older form)",
    callers: [],
  }),
  getSdcStatus: proc({
    method: "GET",
    path: "/sdc/status",
    // Without input: the saved fiscalization settings.
    input: deviceChoice.optional(),
    output: SdcStatusSnapshot,
    summary: "Ask the fiscal device for its status and keep a snapshot",
    callers: DEVICE,
  }),
  ingestSdcStatus: proc({
    method: "POST",
    path: "/sdc/status/ingest",
    input: obj({ status: map(any()) }),
    output: SdcStatusSnapshot,
    summary: "Store a status the till read itself",
    callers: DEVICE,
  }),
  getSdcEnvironmentParameters: proc({
    method: "GET",
    path: "/sdc/environment-parameters",
    input: deviceChoice.optional(),
    output: SdcEnvironmentSnapshot,
    summary: "Ask the device for its environment parameters",
    callers: DEVICE,
  }),
  verifySdcPin: proc({
    method: "POST",
    path: "/sdc/verify-pin",
    input: deviceChoice.extend({ pin: text().min(1) }),
    output: SdcPinResult,
    summary: "Enter the PIN on the fiscal device",
    callers: DEVICE,
  }),
  ingestSdcPinResult: proc({
    method: "POST",
    path: "/sdc/verify-pin/ingest",
    input: obj({ result: map(any()), status: map(any()).optional() }),
    output: SdcPinResult,
    summary: "Store a PIN entry the till made itself",
    callers: DEVICE,
  }),
  getOfflineFiscalContext: proc({
    method: "GET",
    path: "/offline-fiscal/context",
    input: obj({}),
    output: obj({
      organizationId: text(),
      userId: text(),
      cashier: text(),
      companyId: text(),
      esirNumber: text().nullable(),
      effectiveSdcType: oneOf("e-sdc", "v-sdc").nullable(),
      offlineFiscalCapable: bool(),
    }),
    summary: "Attribution data for offline fiscalization",
    callers: OFFLINE,
  }),
  syncOfflineSales: proc({
    method: "POST",
    path: "/offline-fiscal/sales/sync",
    input: obj({
      sales: list(
        obj({
          requestId: text(),
          organizationId: text().nullish(),
          // The invoice request that was signed, and the signed result.
          request: map(any()),
          response: map(any()),
          createdAt: text(),
          userId: text().nullable(),
          sourceInvoiceId: text().nullish(),
        }),
      ),
    }),
    // One per sale; "duplicate" counts as delivered.
    output: obj({
      results: list(
        obj({
          requestId: text(),
          status: oneOf("created", "duplicate", "error"),
          invoiceId: optionalText(),
          error: optionalText(),
        }),
      ),
    }),
    summary: "Upload sales signed offline on the desktop",
    callers: OFFLINE,
  }),
  getEsirFiscalFormOptions: proc({
    method: "GET",
    path: "/esir/fiscal-form-options",
    input: obj({}),
    output: obj({ buyerIdentificationCodes: list(FiscalCodebookEntry), buyerOptionalFieldCodes: list(FiscalCodebookEntry) }),
    summary: "Buyer identification code books",
    callers: RECEIPTS,
  }),
  searchReferentFiscalInvoices: proc({
    method: "GET",
    path: "/invoices/referent-lookup",
    input: obj({
      // Part of a fiscal invoice number.
      search: optionalText(),
      page: whole().min(1).optional(),
      pageSize: whole().min(1).max(50).optional(),
      excludeInvoiceId: optionalText(),
      referentKind: oneOf("all", "advance_sale").optional(),
    }),
    output: page(
      obj({
        invoiceId: text(),
        fiscalInvoiceNumber: text(),
        sdcDateTime: dateTime(),
        issuedAt: dateTime(),
        amount: decimalText(),
      }),
    ),
    summary: "Find fiscalized invoices to refer to",
    callers: RECEIPTS,
  }),
  getFiscalReceiptDocument: proc({
    method: "GET",
    path: "/invoices/{id}/receipt-document",
    input: byId,
    output: FiscalReceiptDocument,
    summary: "Structured fiscal receipt for A4 rendering",
    callers: RECEIPTS,
  }),
  fiscalizeInvoice: proc({
    method: "POST",
    path: "/invoices/:id/fiscalize",
    input: FiscalizeRequest,
    output: accepted,
    summary: "Fiscalize through the service (queued)",
    callers: RECEIPTS,
  }),
  prepareFiscalization: proc({
    method: "POST",
    path: "/invoices/:id/fiscalize/prepare",
    input: FiscalizeRequest,
    output: obj({
      prepared: always(true),
      invoiceId: text(),
      requestId: text(),
      logId: text(),
      sdcType: text(),
      endpoint: text().nullable().optional(),
      // The body for the device's invoice endpoint.
      invoiceRequest: map(any()),
    }),
    summary: "Build the request for a till-local device",
    callers: RECEIPTS,
  }),
  commitFiscalization: proc({
    method: "POST",
    path: "/invoices/:id/fiscalize/commit",
    input: obj({
      id: text(),
      requestId: text(),
      logId: text(),
      response: map(any()).optional(),
      // Why there is no answer: "SDC_UNREACHABLE", "SDC_HTTP_" and the status, or another code.
      error: obj({ code: optionalText(), message: text() }).optional(),
    }),
    // A recorded failure carries no fiscal number or QR code.
    output: obj({
      success: bool(),
      invoiceId: text(),
      fiscalNumber: text().nullish(),
      fiscalQrCode: text().nullish(),
      sdcType: optionalText(),
      fiscalizedAt: dateTime().optional(),
      error: obj({ code: text(), message: text() }).optional(),
    }),
    summary: "Store the device's answer to a prepared request",
    callers: RECEIPTS,
  }),
  getFiscalInvoiceRow: proc({
    method: "GET",
    path: "/fiscal-invoices/:id",
    input: byId,
    output: FiscalRecord,
    summary: "One fiscal operation record",
    callers: RECEIPTS,
  }),
  getFiscalStatus: proc({
    method: "GET",
    path: "/invoices/:id/fiscal-status",
    input: byId,
    output: obj({
      fiscalStatus: optionalText(),
      fiscalNumber: optionalText(),
      fiscalEnuCode: optionalText(),
      fiscalQrCode: optionalText(),
      fiscalJournal: optionalText(),
      sdcType: optionalText(),
      fiscalRequestId: optionalText(),
      fiscalizedAt: dateTime().optional(),
    }),
    summary: "Fiscal state of an invoice",
    callers: [],
  }),
  retryFiscalization: proc({
    method: "POST",
    path: "/invoices/:id/retry-fiscalize",
    input: obj({ id: text(), sdcType: oneOf(...SDC_TYPES).optional(), pin: optionalText() }),
    output: accepted,
    summary: "Fiscalize a failed invoice again (queued)",
    callers: RECEIPTS,
  }),
  getFiscalQrCode: proc({
    method: "GET",
    path: "/invoices/:id/fiscal-qr",
    input: byId,
    output: obj({ qrCode: optionalText(), fiscalNumber: optionalText(), fiscalEnuCode: optionalText() }),
    summary: "QR data of a fiscalized invoice",
    callers: [],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type SdcCallError = Infer<typeof SdcCallError>;
export type SdcStatusSnapshot = Infer<typeof SdcStatusSnapshot>;
export type SdcEnvironmentSnapshot = Infer<typeof SdcEnvironmentSnapshot>;
export type SdcPinResult = Infer<typeof SdcPinResult>;
export type FiscalizeRequest = InferInput<typeof FiscalizeRequest>;
export type FiscalRecord = Infer<typeof FiscalRecord>;
export type FiscalCodebookEntry = Infer<typeof FiscalCodebookEntry>;
export type FiscalReceiptDocument = Infer<typeof FiscalReceiptDocument>;
export type JobStatus = Infer<typeof JobStatus>;

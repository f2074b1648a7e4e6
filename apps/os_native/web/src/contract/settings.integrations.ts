// The organisation's integration settings (e-invoicing, the issuing software's data, the fiscal
// device and its certificate, file storage, the seat-map embed kit, the card gateway, the outside
// fiscal provider, mail, ticket printing, the seat map's look) and its API keys (group "settings").
// Secrets are write-only: answers carry has<Name> and <name>Masked; an update that omits the secret
// or sends the masked text back keeps it, and null clears it.
import { proc } from "./dsl";
import { bool, dateTime, list, map, num, obj, oneOf, text, whole, type z, type Infer } from "./schema";
import { accepted, SDC_TYPES, SeatMapConfig, secret, TicketPrintSettings } from "./shared";

const nullableText = () => text().nullable().optional();

export const EfakturaSettings = obj({
  // SEF's API base address.
  baseUrl: nullableText(),
  ...secret("apiKey"),
  webhookUrl: nullableText(),
});

// The values printed on every fiscal receipt as the issuing software.
export const EsirProductInfo = obj({
  manufacturer: text(),
  productName: text(),
  productType: text(),
  esirNumber: text().nullable(),
  accreditationNumber: text().nullable(),
  softwareVersion: text().nullable(),
  supportEmail: text(),
  supportPhone: text(),
  documentationUrl: text(),
});

export const FiscalizationSettings = obj({
  sdcType: nullableText(),
  apiEndpoint: nullableText(),
  environment: nullableText(),
  hasCertificate: bool().optional(),
  certificateFileName: nullableText(),
  certificatePasswordMasked: nullableText(),
  certificatePakMasked: nullableText(),
  // Read from the uploaded certificate.
  certificateVsdcUrlFromCert: nullableText(),
  certificateTaxCoreApiUrlFromCert: nullableText(),
  certificateSubjectFromCert: nullableText(),
  // The endpoint is the one the certificate names.
  endpointFromCertificate: bool().optional(),
  envEnvironmentName: nullableText(),
  restrictedPaymentTypes: bool().optional(),
});

// The access key pair is never answered.
export const StorageSettings = obj({
  provider: oneOf("local", "s3").nullable().optional(),
  bucket: nullableText(),
  region: nullableText(),
  endpoint: nullableText(),
  basePath: nullableText(),
  maxStorageBytes: num().nullable().optional(),
  configured: bool(),
  // The service can create a storage bucket for the organisation.
  canAutoProvision: bool(),
});

export const EmbedKitSettings = obj({
  siteKey: nullableText(),
  // Web origins allowed to use the site key.
  allowedOrigins: list(text()),
  ...secret("sessionSecret"),
  returnUrl: nullableText(),
});

export const MsuSettings = obj({
  // The gateway's API and hosted payment page addresses.
  apiUrl: nullableText(),
  hppUrl: nullableText(),
  merchant: nullableText(),
  merchantUser: nullableText(),
  ...secret("merchantPassword"),
  ...secret("secretKey"),
  returnUrl: nullableText(),
});

export const BadiSettings = obj({
  enabled: bool(),
  baseUrl: nullableText(),
  // The address is one that only the till reaches.
  isLocalApi: bool(),
  ...secret("authToken"),
  clientId: nullableText(),
  storeId: nullableText(),
  ticketSku: num().nullable().optional(),
  // Tax label to SKU.
  ticketSkuByFiscalTax: map(num()).nullable().optional(),
  defaultPayment: oneOf("cash", "card").nullable().optional(),
  requestTimeoutMs: num().nullable().optional(),
});

export const MailgunSettings = obj({
  domain: nullableText(),
  fromEmail: nullableText(),
  region: oneOf("us", "eu").nullable().optional(),
  baseUrl: nullableText(),
  ...secret("apiKey"),
  // The organisation's own ticket purchase e-mail.
  checkoutEmailSubject: nullableText(),
  checkoutEmailHtml: nullableText(),
  checkoutEmailText: nullableText(),
  usesDefaultCheckoutTemplate: bool(),
});

export const ApiKey = obj({
  id: text(),
  name: text(),
  // The first characters of the key, for recognising it.
  keyPrefix: text(),
  createdAt: dateTime(),
  createdBy: obj({ id: text(), name: text(), email: text() }),
  lastUsedAt: dateTime().nullable(),
  expiresAt: dateTime().nullable(),
  revokedAt: dateTime().nullable(),
});

const empty = obj({});
const secretInput = () => text().nullish();

const read = <const O extends z.ZodType>(path: string, output: O, summary: string, callers: readonly string[]) =>
  proc({ method: "GET", path, input: empty, output, summary, callers });

export const settingsIntegrationProcs = {
  getEfakturaSettings: read("/efaktura", EfakturaSettings, "E-invoicing settings", ["e-invoicing settings"]),
  updateEfakturaSettings: proc({
    method: "POST",
    path: "/efaktura",
    input: obj({ baseUrl: nullableText(), apiKey: secretInput() }),
    output: EfakturaSettings.omit({ webhookUrl: true }),
    summary: "Change the e-invoicing settings",
    callers: ["e-invoicing settings"],
  }),
  syncSef: proc({
    method: "POST",
    path: "/efaktura/sync",
    // status: a SEF status to limit to.
    input: obj({ dateFrom: text().min(1), dateTo: text().min(1), status: text().nullish() }),
    output: accepted,
    summary: "Fetch sales and purchase invoices from SEF for a period (queued)",
    callers: ["e-invoicing settings"],
  }),
  getEsirProductInfo: read("/esir-product-info", EsirProductInfo, "The issuing software's data", ["shell", "receipt screens"]),
  getFiscalizationSettings: read("/fiscalization", FiscalizationSettings, "Fiscal device settings", [
    "fiscalization settings",
    "fiscal device status",
    "receipt screens",
  ]),
  updateFiscalizationSettings: proc({
    method: "POST",
    path: "/fiscalization",
    input: obj({
      sdcType: oneOf(...SDC_TYPES).optional(),
      apiEndpoint: text().nullish(),
      environment: oneOf("sandbox", "production").optional(),
      // A certificate upload: the file, its name, password and PAK.
      certificateBase64: text().optional(),
      certificateFileName: text().optional(),
      certificatePassword: text().optional(),
      certificatePak: text().optional(),
      clearCertificate: bool().optional(),
      restrictedPaymentTypes: bool().optional(),
    }),
    output: FiscalizationSettings,
    summary: "Change them, upload or clear the certificate",
    callers: ["fiscalization settings"],
  }),
  provisionOrganizationStorage: proc({
    method: "POST",
    path: "/storage/provision",
    // A repeated call changes nothing.
    input: empty,
    output: StorageSettings,
    summary: "Create the organisation's own storage bucket",
    callers: ["storage settings"],
  }),
  getStorageSettings: read("/storage", StorageSettings, "File storage settings", ["storage settings"]),
  updateStorageSettings: proc({
    method: "POST",
    path: "/storage",
    input: obj({
      provider: oneOf("local", "s3").optional(),
      // bucket, region and endpoint for "s3"; basePath for "local".
      bucket: text().nullish(),
      region: text().nullish(),
      endpoint: text().nullish(),
      basePath: text().nullish(),
      accessKeyId: secretInput(),
      secretAccessKey: secretInput(),
      maxStorageBytes: num().nullish(),
    }),
    output: StorageSettings,
    summary: "Change the file storage settings",
    callers: ["storage settings"],
  }),
  getSdkSettings: read("/sdk", EmbedKitSettings, "Embed kit settings", ["ticketing settings", "box office"]),
  updateSdkSettings: proc({
    method: "POST",
    path: "/sdk",
    input: obj({
      siteKey: text().nullish(),
      allowedOrigins: list(text()).optional(),
      sessionSecret: secretInput(),
      returnUrl: text().nullish(),
    }),
    output: EmbedKitSettings,
    summary: "Change the embed kit settings",
    callers: ["ticketing settings"],
  }),
  getMsuSettings: read("/msu", MsuSettings, "Card gateway settings", ["ticketing settings", "box office"]),
  updateMsuSettings: proc({
    method: "POST",
    path: "/msu",
    input: obj({
      apiUrl: text().nullish(),
      hppUrl: text().nullish(),
      merchant: text().nullish(),
      merchantUser: text().nullish(),
      merchantPassword: secretInput(),
      secretKey: secretInput(),
      returnUrl: text().nullish(),
    }),
    output: MsuSettings,
    summary: "Change the card gateway settings",
    callers: ["ticketing settings"],
  }),
  getBadiSettings: read("/badi", BadiSettings, "Badi provider settings", ["fiscal provider settings", "box office"]),
  getBadiTaxLabelUsage: read(
    "/badi/tax-labels",
    obj({
      labels: list(obj({ label: text(), eventCount: whole(), priceZoneCount: whole() })),
      hasUnlabelledEvents: bool(),
    }),
    "Tax labels used by events and price zones",
    ["fiscal provider settings"],
  ),
  updateBadiSettings: proc({
    method: "POST",
    path: "/badi",
    input: obj({
      enabled: bool().optional(),
      baseUrl: text().nullish(),
      authToken: secretInput(),
      clientId: text().nullish(),
      storeId: text().nullish(),
      ticketSku: num().nullish(),
      ticketSkuByFiscalTax: map(num()).nullish(),
      defaultPayment: oneOf("cash", "card").nullish(),
      requestTimeoutMs: num().nullish(),
    }),
    output: BadiSettings,
    summary: "Change Badi settings",
    callers: ["fiscal provider settings"],
  }),
  getMailgunSettings: read("/mailgun", MailgunSettings, "Mail service settings", ["mail settings"]),
  updateMailgunSettings: proc({
    method: "POST",
    path: "/mailgun",
    input: obj({
      domain: text().nullish(),
      fromEmail: text().nullish(),
      region: oneOf("us", "eu").nullish(),
      baseUrl: text().nullish(),
      apiKey: secretInput(),
      checkoutEmailSubject: text().nullish(),
      checkoutEmailHtml: text().nullish(),
      checkoutEmailText: text().nullish(),
    }),
    output: MailgunSettings,
    summary: "Change the mail service settings",
    callers: ["mail settings"],
  }),
  getEvTicketPrintSettings: read("/ticket-print/settings", TicketPrintSettings, "Ticket print settings", [
    "ticketing settings",
    "box office",
    "ticket detail",
  ]),
  updateEvTicketPrintSettings: proc({
    method: "PUT",
    path: "/ticket-print/settings",
    input: TicketPrintSettings,
    output: TicketPrintSettings,
    summary: "Change the ticket print settings",
    callers: ["ticketing settings"],
  }),
  getEvSeatMapConfig: read("/events/seat-map-config", SeatMapConfig, "Seat map colours and shapes", [
    "ticketing settings",
    "seat map",
  ]),
  updateEvSeatMapConfig: proc({
    method: "PUT",
    path: "/events/seat-map-config",
    input: SeatMapConfig,
    output: SeatMapConfig,
    summary: "Change the seat map's colours and shapes",
    callers: ["ticketing settings"],
  }),
  listApiKeys: read("/api-keys", obj({ items: list(ApiKey) }), "The organisation's API keys", ["api keys"]),
  createApiKey: proc({
    method: "POST",
    path: "/api-keys",
    // null or absent: the key never expires.
    input: obj({ name: text().trim().min(1).max(100), expiresInDays: whole().min(1).max(3650).nullish() }),
    // The whole key, answered this once only.
    output: ApiKey.extend({ key: text() }),
    summary: "Issue an API key",
    callers: ["api keys"],
  }),
  revokeApiKey: proc({
    method: "POST",
    path: "/api-keys/{id}/revoke",
    input: obj({ id: text().min(1) }),
    output: ApiKey,
    errors: { NOT_FOUND: { status: 404, message: "API key not found." } },
    summary: "Revoke an API key",
    callers: ["api keys"],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type EfakturaSettings = Infer<typeof EfakturaSettings>;
export type EsirProductInfo = Infer<typeof EsirProductInfo>;
export type FiscalizationSettings = Infer<typeof FiscalizationSettings>;
export type StorageSettings = Infer<typeof StorageSettings>;
export type EmbedKitSettings = Infer<typeof EmbedKitSettings>;
export type MsuSettings = Infer<typeof MsuSettings>;
export type BadiSettings = Infer<typeof BadiSettings>;
export type MailgunSettings = Infer<typeof MailgunSettings>;
export type ApiKey = Infer<typeof ApiKey>;

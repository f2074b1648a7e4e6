// Records and answer forms that several groups of the contract share. Procedure modules import them
// from here and never from each other, so the modules stay free of cycles.
import {
  always,
  bool,
  dateTime,
  dateTimeText,
  decimalText,
  either,
  list,
  num,
  numericText,
  obj,
  oneOf,
  text,
  whole,
  z,
  type Infer,
  type InferInput,
} from "./schema";

// ---- Lists ----------------------------------------------------------------------------------------

export const ListFilter = obj({
  column: text(),
  operator: oneOf("equals", "contains", "startsWith", "endsWith", "gt", "gte", "lt", "lte", "in", "between"),
  value: either(text(), num(), list(text()), list(num())),
  dataType: oneOf("string", "number", "date", "enum", "boolean"),
});

// The fields of a paged list query, spread into the inputs that add their own filters.
export const listQueryFields = {
  page: numericText(whole().min(1)).optional(),
  pageSize: numericText(whole().min(1).max(100)).optional(),
  sortBy: text().optional(),
  sortOrder: oneOf("asc", "desc").optional(),
  search: text().optional(),
  filters: list(ListFilter).optional(),
};
export const ListQuery = obj(listQueryFields);

// {data, total, page, pageSize}, with any fields a list adds (sums, roleCounts).
export const page = <T extends z.ZodType, S extends z.ZodRawShape = Record<never, never>>(item: T, extra?: S) =>
  obj({ data: list(item), total: num(), page: num(), pageSize: num(), ...(extra ?? ({} as S)) });

// {items, total}: lists paged by limit and offset.
export const limitOffset = <T extends z.ZodType>(item: T) => obj({ items: list(item), total: num() });

// ---- Recurring answer forms ------------------------------------------------------------------------

// An expected refusal: a successful answer with ok false and the reason the interface switches on.
export const refusal = <const R extends readonly [string, ...string[]], S extends z.ZodRawShape = Record<never, never>>(
  reasons: R,
  extra?: S,
) => obj({ ok: always(false), reason: oneOf(...reasons), ...(extra ?? ({} as S)) });

// ok true with the result fields, or one of the refusal forms, tried in this order.
export const okUnion = <S extends z.ZodRawShape, const F extends readonly [z.ZodType, ...z.ZodType[]]>(okShape: S, ...refusals: F) =>
  z.union([obj({ ok: always(true), ...okShape }), ...refusals]);

// Work the service queued; the caller polls jobs.getStatus.
export const accepted = obj({ accepted: always(true), jobId: text() });

export const deleteAnswer = obj({ success: bool(), id: text() });
export const successTrue = obj({ success: always(true) });

type SecretShape<N extends string> = { [K in `has${Capitalize<N>}`]: z.ZodBoolean } & {
  [K in `${N}Masked`]: z.ZodOptional<z.ZodNullable<z.ZodString>>;
};

// A write-only secret as a settings answer carries it: has<Name> and <name>Masked, never the secret.
export function secret<const N extends string>(name: N): SecretShape<N> {
  return {
    [`has${name.charAt(0).toUpperCase()}${name.slice(1)}`]: bool(),
    [`${name}Masked`]: text().nullable().optional(),
  } as unknown as SecretShape<N>;
}

// Whether an action is open, or the fields that block it.
export const ActionCheck = either(obj({ ok: always(true) }), obj({ ok: always(false), missingFields: list(text()) }));

// ---- Common value rules of the service ------------------------------------------------------------

export const EMAIL_MESSAGE = "Please enter a valid email address";
// An e-mail address; rules written before it (trim) run first.
export const email = (base: z.ZodString = z.string(), message = EMAIL_MESSAGE) => base.email(message);

export const CURRENCIES = ["RSD", "EUR", "USD", "CHF", "GBP"] as const;
export const UNITS = ["kom", "kg", "g", "l", "ml", "m", "m2", "m3", "h", "dan", "par", "pak"] as const;
// Empty text or one of the units.
export const unit = () => either(always(""), oneOf(...UNITS));

// ---- Records reused across Parts ------------------------------------------------------------------

// A category term as attached to a record.
export const TermRef = obj({ id: text(), name: text(), slug: text(), color: text().nullable(), path: text() });

export const paymentLine = obj({ paymentType: num(), amount: num() });

export const SefDocumentStatus = obj({
  status: text().optional(),
  comment: text().nullable().optional(),
  version: num().optional(),
  cirStatus: text().nullable().optional(),
  invoiceId: num().nullable().optional(),
  globUniqId: text().nullable().optional(),
  cirInvoiceId: text().nullable().optional(),
  cancelComment: text().nullable().optional(),
  stornoComment: text().nullable().optional(),
  lastModifiedUtc: either(dateTime(), text()).nullable().optional(),
  cirSettledAmount: num().nullable().optional(),
  factoringContractNumber: text().nullable().optional(),
  vatNumberFactoringCompany: text().nullable().optional(),
  salesInvoiceId: num().nullable().optional(),
  purchaseInvoiceId: num().nullable().optional(),
});

export const PAYMENT_STATUSES = ["unpaid", "partially_paid", "paid", "overpaid"] as const;

// Payment tracking carried by invoice records.
export const invoicePaymentFields = {
  dueDate: text().nullable().optional(),
  paymentStatus: oneOf(...PAYMENT_STATUSES).nullable().optional(),
  paidAmount: decimalText().optional(),
};

export const invoiceHeaderFields = {
  id: text(),
  direction: text(),
  state: text(),
  type: text(),
  amount: decimalText(),
  userId: text(),
  issuedAt: dateTime(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
  transactionType: num(),
  processingKind: text().optional(),
};
export const InvoiceHeader = obj(invoiceHeaderFields);

// A row of the invoice list: a document, or a fiscal copy or refund operation of one.
export const InvoiceListItem = obj({
  ...invoiceHeaderFields,
  currency: text().optional(),
  userName: text().nullable().optional(),
  buyerTin: text().nullable().optional(),
  buyerName: text().nullable().optional(),
  supplierTin: text().nullable().optional(),
  supplierName: text().nullable().optional(),
  documentNumber: text().nullable().optional(),
  externalRef: text().nullable().optional(),
  sefDocumentType: text().nullable().optional(),
  invoiceType: num().optional(),
  payments: list(paymentLine).nullable().optional(),
  sefInvoiceId: num().nullable().optional(),
  fiscalNumber: text().nullable().optional(),
  fiscalEnuCode: text().nullable().optional(),
  fiscalSignature: text().nullable().optional(),
  fiscalQrCode: text().nullable().optional(),
  sdcType: text().nullable().optional(),
  fiscalRequestId: text().nullable().optional(),
  fiscalStatus: text().nullable().optional(),
  efakturaStatus: text().nullable().optional(),
  fiscalizedAt: dateTime().nullable().optional(),
  efakturaSubmittedAt: dateTime().nullable().optional(),
  efakturaDetails: SefDocumentStatus.nullable().optional(),
  recordKind: oneOf("invoice", "fiscal_operation").optional(),
  fiscalRowId: text().optional(),
  operationType: oneOf("copy", "refund", "copy_refund").nullable().optional(),
  sdcTypeCode: text().nullable().optional(),
  invoiceCounterExtension: text().nullable().optional(),
  sourceInvoiceId: text().nullable().optional(),
  categories: list(TermRef).optional(),
  ...invoicePaymentFields,
});

export const SDC_TYPES = ["v-sdc", "e-sdc"] as const;

// ---- Seat map look (read by the seat map viewer, edited on the ticketing settings page) ----------

export const COLOUR_MESSAGE = "Expected a #rrggbb colour";
const colour = () => text().regex(/^#[0-9a-fA-F]{6}$/, COLOUR_MESSAGE);
const seatShape = () => oneOf("circle", "square", "rounded", "diamond");

// State keys in this order: available, reserved, reservedByMe, sold.
export const SeatMapConfig = obj({
  available: colour(),
  reserved: colour(),
  reservedByMe: colour(),
  sold: colour(),
  shapes: obj({ available: seatShape(), reserved: seatShape(), reservedByMe: seatShape(), sold: seatShape() }),
});

// ---- Ticket template and print settings --------------------------------------------------------------

const rotation = () => z.union([z.literal(0), z.literal(90), z.literal(180), z.literal(270)]);
const bit = () => z.union([z.literal(0), z.literal(1)]);
const position = () => whole().min(0).max(9999);

export const TicketPrintOptions = obj({
  sensorMode: oneOf("bline", "gap").optional(),
  blineMm: num().min(0).max(10).optional(),
  offsetMm: num().min(-10).max(10).optional(),
  offsetXMm: num().min(-50).max(50).optional(),
  offsetYMm: num().min(-50).max(50).optional(),
  density: whole().min(0).max(15).optional(),
  speedIps: whole().min(1).max(12).optional(),
  copies: whole().min(1).max(10).optional(),
  contentRotation: rotation().optional(),
  direction: bit().optional(),
  mirror: bit().optional(),
  referenceXDots: whole().min(0).max(9999).optional(),
  referenceYDots: whole().min(0).max(9999).optional(),
  feedOffsetMm: num().min(-50).max(50).optional(),
  textEncoding: oneOf("bitmap", "unicode").optional(),
  initCommands: list(text()).optional(),
});

export const TicketTextElement = obj({
  id: text().min(1),
  type: always("text"),
  x: position(),
  y: position(),
  field: text().min(1),
  font: oneOf("0", "1", "2", "3", "4", "5", "6", "7", "8"),
  rotation: rotation(),
  xMul: whole().min(1).max(10),
  yMul: whole().min(1).max(10),
  text: text().optional(),
  prefix: text().optional(),
  suffix: text().optional(),
  fallbackText: text().optional(),
  maxWidthDots: whole().min(8).max(9999).optional(),
  truncate: bool().optional(),
  ellipsis: bool().optional(),
  overflow: oneOf("shrink", "truncate", "wrap").optional(),
  maxLines: whole().min(2).max(5).optional(),
});

export const TicketQrElement = obj({
  id: text().min(1),
  type: always("qrcode"),
  x: position(),
  y: position(),
  field: text().min(1),
  rotation: rotation(),
  fallbackText: text().optional(),
  ecc: oneOf("L", "M", "Q", "H"),
  cellWidth: whole().min(1).max(10),
  mode: oneOf("A", "M"),
  maxWidthDots: whole().min(8).max(9999).optional(),
});

export const TicketTemplate = obj({
  version: always(1),
  coordinateUnit: oneOf("dots", "mm").optional(),
  label: obj({ widthMm: num().min(0.01).max(300), heightMm: num().min(0.01).max(300) }),
  layout: obj({
    referenceImageFileId: text().min(1).optional(),
    referenceImageRotation: rotation().optional(),
  }).optional(),
  printOptions: TicketPrintOptions.optional(),
  seatLabelPattern: text().optional(),
  elements: list(either(TicketTextElement, TicketQrElement)).min(1).max(200),
});

export const PRINTER_PROFILE_MESSAGE = "Invalid printer profile for targetMode";

export const PrinterProfile = obj({
  version: always(1),
  targetMode: oneOf("systemQueue", "network"),
  printerLanguage: oneOf("tspl", "escpos").optional(),
  escposWidthDots: z.union([z.literal(384), z.literal(576)]).optional(),
  systemQueue: obj({ printerName: text().min(1), isDefaultHint: bool().optional() }).optional(),
  network: obj({
    host: text().min(1),
    port: whole().min(1).max(65535),
    connectTimeoutMs: whole().min(500).max(30000).optional(),
    writeTimeoutMs: whole().min(500).max(60000).optional(),
  }).optional(),
  lastSeenPrinters: list(
    obj({ name: text(), isDefault: bool().optional(), connectionType: oneOf("usb", "network", "unknown").optional() }),
  ).optional(),
}).refine((p) => (p.targetMode === "systemQueue" ? p.systemQueue !== undefined : p.network !== undefined), {
  message: PRINTER_PROFILE_MESSAGE,
});

export const TicketPrintSettings = obj({
  version: always(1),
  printerProfile: PrinterProfile.nullable(),
  ticketTemplate: TicketTemplate.nullable(),
  seatingNoteText: text().optional(),
});

// ---- Event ticketing: records the venue, pricing, ticket and embed-kit procedures share ------------

// Printed and shown details of an event or performance; sectionNotes is keyed by section title.
export const EventPresentation = obj({
  genre: text().optional(),
  isPremiere: bool().optional(),
  author: text().optional(),
  seasonLabel: text().optional(),
  durationMinutes: whole().min(1).optional(),
  doorsOpenMinutes: whole().min(0).optional(),
  sceneLabel: text().optional(),
  priceTierLabel: text().optional(),
  eyebrowLeft: text().optional(),
  eyebrowRight: text().optional(),
  unnumberedSeating: bool().optional(),
  sectionNotes: z.record(z.string(), obj({ line1: text().optional(), line2: text().optional() })).optional(),
});

export const VenueMapCanvas = obj({
  version: always(1),
  width: num().min(1),
  height: num().min(1),
  name: text().optional(),
});

// A section's place on the venue map.
export const SectionMapV1 = obj({
  x: num(),
  y: num(),
  rotation: num().optional(),
  label: obj({ x: num(), y: num() }).optional(),
  seats: list(obj({ seatId: text(), x: num(), y: num(), radius: num().min(0) })),
});

export const eventItemFields = {
  id: text(),
  name: text(),
  description: text().nullable(),
  // The tax label of ticket receipts.
  fiscalTaxLabel: text().nullable(),
  archived: bool(),
  onlineSale: bool(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
};
export const EventItem = obj(eventItemFields);

export const DISPLAY_STATUSES = ["draft", "active", "closed"] as const;

// A performance: one event at a location and a start time; tickets are sold per performance.
export const evDisplayFields = {
  id: text(),
  eventId: text(),
  locationId: text(),
  startTime: dateTime(),
  capacitySnapshot: num().nullable(),
  salesStartTime: dateTime().nullable(),
  salesEndTime: dateTime().nullable(),
  status: oneOf(...DISPLAY_STATUSES),
  presentation: EventPresentation.nullable(),
  onlineSale: bool(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
};
export const EvDisplay = obj(evDisplayFields);

// Every seat of a performance with its price: the override when there is one, else the zone's.
export const pricingGridSeatFields = {
  seatId: text(),
  sectionId: text(),
  seatRow: text(),
  seatNumber: text(),
  zoneId: text().nullable(),
  zoneName: text().nullable(),
  basePrice: decimalText().nullable(),
  overridePrice: decimalText().nullable(),
  effectivePrice: decimalText(),
  currency: text(),
};
export const PricingGridSeat = obj(pricingGridSeatFields);

export const AvailabilitySeat = obj({
  ...pricingGridSeatFields,
  availability: oneOf("available", "reserved", "sold"),
  reservationId: text().nullable(),
  holdLineId: text().nullable(),
  reservedUntil: dateTimeText().nullable(),
  // The hold belongs to the caller.
  heldByMe: bool(),
  reservationHolderName: text().nullable(),
  reservationHolderEmail: text().nullable(),
  reservationHolderPhone: text().nullable(),
  ticketId: text().nullable(),
  ticketStatusCode: text().nullable(),
  ticketContactName: text().nullable(),
  ticketContactEmail: text().nullable(),
  ticketContactPhone: text().nullable(),
});

// One held seat.
export const SeatHold = obj({ id: text(), displayId: text(), seatId: text(), reservationId: text(), reservedUntil: dateTime() });

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type ListFilter = InferInput<typeof ListFilter>;
export type ListQuery = InferInput<typeof ListQuery>;
export type ActionCheck = Infer<typeof ActionCheck>;
export type TermRef = Infer<typeof TermRef>;
export type SefDocumentStatus = Infer<typeof SefDocumentStatus>;
export type InvoiceHeader = Infer<typeof InvoiceHeader>;
export type InvoiceListItem = Infer<typeof InvoiceListItem>;
export type SeatMapConfig = Infer<typeof SeatMapConfig>;
export type TicketPrintOptions = Infer<typeof TicketPrintOptions>;
export type TicketTextElement = Infer<typeof TicketTextElement>;
export type TicketQrElement = Infer<typeof TicketQrElement>;
export type TicketTemplate = Infer<typeof TicketTemplate>;
export type PrinterProfile = Infer<typeof PrinterProfile>;
export type TicketPrintSettings = Infer<typeof TicketPrintSettings>;
export type EventPresentation = Infer<typeof EventPresentation>;
export type VenueMapCanvas = Infer<typeof VenueMapCanvas>;
export type SectionMapV1 = Infer<typeof SectionMapV1>;
export type EventItem = Infer<typeof EventItem>;
export type EvDisplay = Infer<typeof EvDisplay>;
export type PricingGridSeat = Infer<typeof PricingGridSeat>;
export type AvailabilitySeat = Infer<typeof AvailabilitySeat>;
export type SeatHold = Infer<typeof SeatHold>;

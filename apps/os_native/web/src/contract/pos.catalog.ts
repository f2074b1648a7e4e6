// The product catalogue, advance orders (paid before delivery, settled through advance-sale,
// advance-refund and normal-sale fiscal documents) and the sales reports (group "pos").
import { proc } from "./dsl";
import { bool, dateTime, decimalText, list, num, numericText, obj, oneOf, text, whole, z, type Infer, type InferInput } from "./schema";
import { deleteAnswer, listQueryFields, page, unit } from "./shared";

export const PRICE_MESSAGE = "Price must be a valid non-negative number";

// The service rounds the price half up to two decimals and stores it as decimal text.
const price = () =>
  z.union([num(), text()]).refine((v) => {
    const n = typeof v === "number" ? v : v.trim() === "" ? Number.NaN : Number(v);
    return Number.isFinite(n) && n >= 0;
  }, PRICE_MESSAGE);

const productInputFields = {
  type: oneOf("physical", "digital", "service"),
  name: text().min(1, "Name is required"),
  price: price(),
  // The VAT category for e-invoicing: "", "0", "10", "20" (rates in percent) or another category text.
  sefTax: text().optional(),
  // The fiscal tax label.
  fiscalTax: text().optional(),
  // Absent: the next free code.
  code: whole().min(1, "Code must be positive").nullish(),
  gtin: text().optional(),
  unit: unit().optional(),
};
export const ProductInput = obj(productInputFields);

export const Product = obj({
  id: text(),
  type: text(),
  name: text(),
  price: decimalText(),
  sefTax: text().nullable(),
  fiscalTax: text().nullable(),
  code: num(),
  gtin: text().nullable(),
  unit: text().nullable(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const AdvanceOrderItemInput = obj({
  productId: text().nullish(),
  itemName: text().min(1),
  quantity: numericText(num().min(0)),
  unitPrice: numericText(num().min(0)),
  discountPercent: numericText(num()).nullish(),
  taxLabel: text().min(1),
  gtin: text().nullish(),
});

export const ADVANCE_ORDER_STATUSES = ["draft", "partially_paid", "fully_paid", "settled", "cancelled"] as const;

const advanceOrderFields = {
  id: text(),
  organizationId: text(),
  customerId: text().nullable(),
  status: oneOf(...ADVANCE_ORDER_STATUSES),
  totalAmount: decimalText(),
  notes: text().nullable(),
  // Set when the first advance was fiscalized; items no longer change.
  itemsLockedAt: dateTime().nullable(),
  userId: text(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
  advancePaid: num(),
  remaining: num(),
  fiscalNumber: text().nullable().optional(),
};
export const AdvanceOrder = obj(advanceOrderFields);

export const AdvanceOrderItem = obj({
  id: text(),
  advanceOrderId: text(),
  productId: text().nullable(),
  itemName: text(),
  quantity: decimalText(),
  unitPrice: decimalText(),
  discountPercent: text().nullable(),
  totalAmount: decimalText(),
  taxLabel: text(),
  gtin: text().nullable(),
  sortOrder: num(),
});

export const AdvanceLinkedInvoice = obj({
  id: text(),
  invoiceType: num().nullable(),
  transactionType: num(),
  amount: decimalText(),
  state: text(),
  issuedAt: dateTime(),
  sourceDocumentId: text().nullable(),
  sourceDocumentRelation: text().nullable(),
  fiscalStatus: text().nullable(),
  fiscalNumber: text().nullable(),
});

// The order with its items and its advance-sale, advance-refund and normal-sale documents.
export const AdvanceOrderDetail = obj({
  ...advanceOrderFields,
  items: list(AdvanceOrderItem),
  linkedInvoices: list(AdvanceLinkedInvoice),
});

export const DashboardSummary = obj({
  receivables: obj({ openAmount: num(), openCount: num(), overdueCount: num(), oldestOverdueDays: num().nullable() }),
  issued: obj({ total: num(), last30Days: num() }),
  sefUnsent: obj({ count: num(), documentNumbers: list(text()), firstInvoiceId: text().nullable(), lastError: text().nullable() }),
  sefRejected: obj({
    count: num(),
    latest: obj({ invoiceId: text(), documentNumber: text().nullable(), comment: text().nullable() }).nullable(),
  }),
  fiscalCertificate: obj({ validTo: dateTime(), daysLeft: num() }).nullable(),
  sefStatusCheck: obj({ checkedAt: dateTime().nullable(), error: text().nullable() }).nullable().optional(),
});

export const PeriodicReportOptions = obj({
  printByDays: bool(),
  amountsByPaymentMethod: bool(),
  printSoldProducts: bool(),
  splitByDate: bool(),
  splitByPaymentMethod: bool(),
  groupVatReport: bool(),
});

export const PeriodicReport = obj({
  totals: obj({
    invoiceCount: num(),
    grossTotal: num(),
    netTotal: num(),
    vatTotal: num(),
    saleCount: num().optional(),
    refundCount: num().optional(),
    salesTotal: num().optional(),
    refundTotal: num().optional(),
  }),
  byDay: list(obj({ date: text(), invoiceCount: num(), total: num() })),
  byPaymentMethod: list(obj({ paymentType: num(), total: num() })),
  soldProducts: list(obj({ itemName: text(), quantity: num(), total: num() })),
  vatGroups: list(obj({ rate: num(), net: num(), vat: num(), gross: num() })),
});

// "true", "false", "1" and "0" read as the booleans.
const flagText = () =>
  z.preprocess((v) => (v === "true" || v === "1" ? true : v === "false" || v === "0" ? false : v), bool()) as unknown as z.ZodType<
    boolean,
    boolean | "true" | "false" | "1" | "0"
  >;

export const ISSUE_ADVANCE_MESSAGE = "Exactly one of orderId and order is required";

const byId = obj({ id: text() });
const PRODUCTS = ["products", "articles"];
const ADVANCES = ["receipt screens", "advance orders"];

export const posCatalogProcs = {
  listProducts: proc({
    method: "GET",
    path: "/products",
    input: obj(listQueryFields).optional(),
    output: page(Product),
    summary: "Page through products",
    callers: PRODUCTS,
  }),
  createProduct: proc({ method: "POST", path: "/products", input: ProductInput, output: Product, summary: "Create a product", callers: PRODUCTS }),
  getProduct: proc({ method: "GET", path: "/products/:id", input: byId, output: Product, summary: "One product", callers: [] }),
  // The whole input record, as for a create.
  updateProduct: proc({
    method: "PUT",
    path: "/products/:id",
    input: obj({ id: text(), ...productInputFields }),
    output: Product,
    summary: "Change a product",
    callers: PRODUCTS,
  }),
  deleteProduct: proc({ method: "DELETE", path: "/products/:id", input: byId, output: deleteAnswer, summary: "Delete a product", callers: PRODUCTS }),
  getNextProductCode: proc({
    method: "GET",
    path: "/products/next-code",
    input: obj({}).optional(),
    output: obj({ code: num() }),
    summary: "The code a new product gets when none is entered",
    callers: PRODUCTS,
  }),
  importProducts: proc({
    method: "POST",
    path: "/products/import",
    input: obj({
      rows: list(
        obj({
          code: whole().min(0),
          name: text().min(1),
          price: num().min(0),
          fiscalTax: text().nullish(),
          gtin: text().nullish(),
          unit: text().nullish(),
          type: text().nullish(),
        }),
      ).max(500),
    }),
    output: obj({ created: num(), updated: num(), errors: list(obj({ code: num(), message: text() })) }),
    summary: "Create or update products from parsed CSV rows",
    callers: PRODUCTS,
  }),
  listAdvanceOrders: proc({
    method: "GET",
    path: "/advance-orders",
    input: obj({
      ...listQueryFields,
      status: oneOf(...ADVANCE_ORDER_STATUSES).optional(),
      customerId: text().optional(),
      openOnly: flagText().optional(),
    }).optional(),
    output: page(AdvanceOrder),
    summary: "Page through advance orders",
    callers: ADVANCES,
  }),
  getAdvanceOrder: proc({
    method: "GET",
    path: "/advance-orders/:id",
    input: byId,
    output: AdvanceOrderDetail,
    summary: "One order with items and documents",
    callers: ADVANCES,
  }),
  createAdvanceOrder: proc({
    method: "POST",
    path: "/advance-orders",
    input: obj({ customerId: text().nullish(), notes: text().nullish(), items: list(AdvanceOrderItemInput).min(1) }),
    output: AdvanceOrderDetail,
    summary: "Create an order (status draft)",
    callers: ADVANCES,
  }),
  updateAdvanceOrder: proc({
    method: "PATCH",
    path: "/advance-orders/:id",
    // Item changes are refused once the order is locked.
    input: obj({ id: text(), notes: text().nullish(), items: list(AdvanceOrderItemInput).optional() }),
    output: AdvanceOrderDetail,
    summary: "Change notes or items",
    callers: [],
  }),
  cancelAdvanceOrder: proc({
    method: "POST",
    path: "/advance-orders/:id/cancel",
    input: byId,
    output: AdvanceOrderDetail,
    summary: "Cancel an order",
    callers: ADVANCES,
  }),
  issueAdvance: proc({
    method: "POST",
    path: "/advance-orders/issue-advance",
    input: obj({
      orderId: text().nullish(),
      order: obj({ customerId: text().nullish(), notes: text().nullish(), items: list(AdvanceOrderItemInput).min(1) }).nullish(),
      payments: list(obj({ paymentType: numericText(whole()), amount: numericText(num().min(0)) })).min(1),
      advertisement: text().nullish(),
      issuedAt: text().nullish(),
      buyerIdentificationKind: text().nullish(),
      buyerIdentificationValue: text().nullish(),
    }).refine((v) => (v.orderId != null) !== (v.order != null), { message: ISSUE_ADVANCE_MESSAGE, path: ["orderId"] }),
    output: obj({
      invoiceId: text(),
      advanceOrderId: text(),
      amount: decimalText(),
      // A later advance of the same order.
      advanceContinuation: bool(),
      referentDocumentNumber: text().nullable(),
    }),
    summary: "Create a draft advance sale (AS)",
    callers: ADVANCES,
  }),
  settleAdvanceOrder: proc({
    method: "POST",
    path: "/advance-orders/:orderId/settle",
    input: obj({ orderId: text(), paymentType: numericText(whole()) }),
    output: obj({
      advanceOrderId: text(),
      refundInvoiceId: text(),
      settlementInvoiceId: text(),
      amount: decimalText(),
      referentDocumentNumber: text().nullable(),
    }),
    summary: "Create the closing refund (AR) and sale (NS) drafts",
    callers: ADVANCES,
  }),
  getInvoiceReportChart: proc({
    method: "GET",
    path: "/reports/invoice-chart",
    input: obj({ dateFrom: dateTime(), dateTo: dateTime(), invoiceTypes: list(num()).optional() }),
    output: obj({ series: list(obj({ date: text(), invoiceType: num(), total: num() })), invoiceTypes: list(num()) }),
    summary: "Daily fiscalized sales by invoice type",
    callers: ["sales report", "dashboard"],
  }),
  getDashboardSummary: proc({
    method: "GET",
    path: "/reports/dashboard-summary",
    output: DashboardSummary,
    summary: "Receivables and items that need attention",
    callers: ["dashboard"],
  }),
  getPeriodicReport: proc({
    method: "POST",
    path: "/reports/periodic",
    input: obj({
      dateFrom: dateTime(),
      dateTo: dateTime(),
      invoiceTypes: list(num()),
      cashierTins: list(text()).optional(),
      options: PeriodicReportOptions,
    }),
    output: PeriodicReport,
    summary: "Aggregated report for a period",
    callers: ["sales report"],
  }),
  listCashiers: proc({
    method: "GET",
    path: "/reports/cashiers",
    input: obj({}).optional(),
    output: list(obj({ userId: text(), cashierTin: text().nullable(), name: text().nullable() })),
    summary: "Cashiers who issued invoices",
    callers: ["sales report"],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type ProductInput = InferInput<typeof ProductInput>;
export type Product = Infer<typeof Product>;
export type AdvanceOrderItemInput = InferInput<typeof AdvanceOrderItemInput>;
export type AdvanceOrder = Infer<typeof AdvanceOrder>;
export type AdvanceOrderItem = Infer<typeof AdvanceOrderItem>;
export type AdvanceLinkedInvoice = Infer<typeof AdvanceLinkedInvoice>;
export type AdvanceOrderDetail = Infer<typeof AdvanceOrderDetail>;
export type DashboardSummary = Infer<typeof DashboardSummary>;
export type PeriodicReportOptions = InferInput<typeof PeriodicReportOptions>;
export type PeriodicReport = Infer<typeof PeriodicReport>;

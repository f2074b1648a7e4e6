// Price zones and seat price overrides of a performance, the organisation's ticket payment types,
// discounts and promo codes, ticket statuses, and the seat grids that join seats, prices and
// availability (group "events"). Prices are decimal text; a price input takes a number or a text.
import { proc } from "./dsl";
import { bool, dateTime, decimalInput, decimalText, list, num, obj, oneOf, text, whole, type Infer, type InferInput } from "./schema";
import { AvailabilitySeat, deleteAnswer, PricingGridSeat } from "./shared";

export const EvPriceZone = obj({
  id: text(),
  displayId: text(),
  // null for a zone tied to no one section.
  sectionId: text().nullable(),
  name: text(),
  basePrice: decimalText(),
  fiscalTaxLabel: text().nullable(),
  currency: text(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvSeatPriceOverride = obj({
  id: text(),
  displayId: text(),
  seatId: text(),
  price: decimalText(),
  currency: text(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvPaymentType = obj({
  id: text(),
  name: text(),
  sortOrder: num(),
  // The fiscal payment type (0 to 6) used when the ticket is fiscalized.
  fiscalPaymentType: num().nullable(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvDiscountRule = obj({
  minSubtotal: decimalText().optional(),
  applicableZoneIds: list(text()).optional(),
  usageLimit: whole().min(1).optional(),
  perUserLimit: whole().min(1).optional(),
});
// The same rule as an input, where the amount may be a number.
const discountRuleInput = obj({ ...EvDiscountRule.shape, minSubtotal: decimalInput().optional() });

export const DISCOUNT_MODES = ["promo", "automatic"] as const;

export const EvDiscount = obj({
  id: text(),
  // The scope; both null for the whole organisation.
  eventId: text().nullable(),
  displayId: text().nullable(),
  // promo: applies when its code is entered; automatic: by itself.
  mode: oneOf(...DISCOUNT_MODES),
  type: oneOf("percent", "fixed"),
  code: text().nullable(),
  value: decimalText(),
  active: bool(),
  priority: num(),
  startsAt: dateTime().nullable(),
  endsAt: dateTime().nullable(),
  usageCount: num(),
  usageLimit: num().nullable(),
  perUserLimit: num().nullable(),
  maxDiscountAmount: decimalText().nullable(),
  minSubtotal: decimalText().nullable(),
  rule: EvDiscountRule.nullable(),
  createdAt: dateTime(),
  updatedAt: dateTime(),
});

export const EvTicketStatus = obj({ id: text(), code: text(), label: text() });

const paymentTypeFields = {
  name: text().min(1),
  sortOrder: num().optional(),
  fiscalPaymentType: whole().min(0).max(6).nullish(),
};
export const EvPaymentTypeInput = obj(paymentTypeFields);

// What a discount's update may change; its mode, type, code, value and scope stay.
const discountChangeFields = {
  active: bool().optional(),
  priority: num().optional(),
  startsAt: dateTime().nullish(),
  endsAt: dateTime().nullish(),
  usageLimit: whole().min(1).nullish(),
  perUserLimit: whole().min(1).nullish(),
  maxDiscountAmount: decimalInput().nullish(),
  minSubtotal: decimalInput().nullish(),
  rule: discountRuleInput.optional(),
};

const PERFORMANCE = ["performances"];
const byId = obj({ id: text() });
const byDisplay = obj({ displayId: text() });

export const eventsPricingProcs = {
  listEvPriceZones: proc({ method: "GET", path: "/price-zones", input: byDisplay, output: list(EvPriceZone), summary: "Price zones of a performance", callers: PERFORMANCE }),
  createEvPriceZone: proc({
    method: "POST",
    path: "/price-zones",
    input: obj({
      displayId: text(),
      sectionId: text().nullish(),
      name: text().min(1),
      basePrice: decimalInput(),
      fiscalTaxLabel: text().max(16).nullish(),
      currency: text().min(1).optional(),
    }),
    output: EvPriceZone,
    summary: "Create a price zone",
    callers: [],
  }),
  updateEvPriceZone: proc({
    method: "PUT",
    path: "/price-zones/{id}",
    input: obj({
      id: text(),
      name: text().min(1).optional(),
      basePrice: decimalInput().optional(),
      fiscalTaxLabel: text().max(16).nullish(),
      currency: text().min(1).optional(),
    }),
    output: EvPriceZone,
    summary: "Change a price zone",
    callers: [],
  }),
  deleteEvPriceZone: proc({ method: "DELETE", path: "/price-zones/{id}", input: byId, output: deleteAnswer, summary: "Delete a price zone", callers: [] }),
  saveEvPriceZoneGroup: proc({
    method: "POST",
    path: "/price-zones/group",
    // One price for every section in scopes (a null scope: a zone tied to no section); the service
    // adds, changes and removes the group's zones so that there is one per scope.
    input: obj({
      displayId: text(),
      zoneIds: list(text()).default([]),
      scopes: list(text().nullable()).min(1),
      name: text().min(1),
      basePrice: decimalInput(),
      fiscalTaxLabel: text().max(16).nullish(),
      currency: text().min(1).optional(),
    }),
    output: list(EvPriceZone),
    summary: "Set one price for several sections",
    callers: PERFORMANCE,
  }),
  deleteEvPriceZones: proc({
    method: "POST",
    path: "/price-zones/delete",
    input: obj({ ids: list(text()).min(1) }),
    output: obj({ success: bool(), ids: list(text()) }),
    summary: "Delete several price zones",
    callers: PERFORMANCE,
  }),
  listEvSeatPriceOverrides: proc({
    method: "GET",
    path: "/seat-price-overrides",
    input: byDisplay,
    output: list(EvSeatPriceOverride),
    summary: "Seat prices of a performance",
    callers: [],
  }),
  upsertEvSeatPriceOverride: proc({
    method: "PUT",
    path: "/seat-price-overrides",
    input: obj({ displayId: text(), seatId: text(), price: decimalInput(), currency: text().min(1).optional() }),
    output: EvSeatPriceOverride,
    summary: "Set a seat's own price",
    callers: [],
  }),
  deleteEvSeatPriceOverride: proc({
    method: "DELETE",
    path: "/seat-price-overrides/{id}",
    input: byId,
    output: deleteAnswer,
    summary: "Remove a seat's own price",
    callers: [],
  }),
  listEvPaymentTypes: proc({
    method: "GET",
    path: "/payment-types",
    input: obj({}).optional(),
    output: list(EvPaymentType),
    summary: "The organisation's ticket payment types",
    callers: ["box office", "fiscal provider settings"],
  }),
  createEvPaymentType: proc({ method: "POST", path: "/payment-types", input: EvPaymentTypeInput, output: EvPaymentType, summary: "Create a payment type", callers: [] }),
  updateEvPaymentType: proc({
    method: "PUT",
    path: "/payment-types/{id}",
    input: obj({ id: text(), ...EvPaymentTypeInput.partial().shape }),
    output: EvPaymentType,
    summary: "Change a payment type",
    callers: ["fiscal provider settings"],
  }),
  deleteEvPaymentType: proc({ method: "DELETE", path: "/payment-types/{id}", input: byId, output: deleteAnswer, summary: "Delete a payment type", callers: [] }),
  listEvDiscounts: proc({
    method: "GET",
    path: "/discounts",
    input: obj({
      eventId: text().optional(),
      displayId: text().optional(),
      mode: oneOf(...DISCOUNT_MODES).optional(),
      active: bool().optional(),
    }).optional(),
    output: list(EvDiscount),
    summary: "Discounts, filtered",
    callers: [],
  }),
  createEvDiscount: proc({
    method: "POST",
    path: "/discounts",
    input: obj({
      eventId: text(),
      displayId: text().nullish(),
      mode: oneOf(...DISCOUNT_MODES),
      type: oneOf("percent", "fixed"),
      code: text().nullish(),
      value: decimalInput(),
      ...discountChangeFields,
    }),
    output: EvDiscount,
    summary: "Create a discount",
    callers: [],
  }),
  updateEvDiscount: proc({
    method: "PUT",
    path: "/discounts/{id}",
    input: obj({ id: text(), ...discountChangeFields }),
    output: EvDiscount,
    summary: "Change a discount",
    callers: [],
  }),
  deleteEvDiscount: proc({ method: "DELETE", path: "/discounts/{id}", input: byId, output: deleteAnswer, summary: "Delete a discount", callers: [] }),
  validateEvPromoCode: proc({
    method: "POST",
    path: "/discounts/validate",
    // An invalid code is an answer with valid false and the reason, not an error.
    input: obj({ displayId: text(), promoCode: text().min(1) }),
    output: obj({ valid: bool(), message: text().optional(), discount: EvDiscount.nullable() }),
    summary: "Check a promo code for a performance",
    callers: [],
  }),
  listEvTicketStatuses: proc({
    method: "GET",
    path: "/ticket-statuses",
    input: obj({}).optional(),
    output: list(EvTicketStatus),
    summary: "Ticket statuses",
    callers: ["ticket report"],
  }),
  getEvDisplayPricingGrid: proc({
    method: "GET",
    path: "/displays/{displayId}/pricing-grid",
    input: byDisplay,
    output: list(PricingGridSeat),
    summary: "Every seat of a performance with its price",
    callers: [],
  }),
  getEvDisplayAvailabilityGrid: proc({
    method: "GET",
    path: "/displays/{displayId}/availability-grid",
    input: byDisplay,
    output: list(AvailabilitySeat),
    summary: "Every seat with price and availability",
    callers: ["box office"],
  }),
} as const;

// The records as the interface reads answers (date-times as Dates) and writes inputs.
export type EvPriceZone = Infer<typeof EvPriceZone>;
export type EvSeatPriceOverride = Infer<typeof EvSeatPriceOverride>;
export type EvPaymentType = Infer<typeof EvPaymentType>;
export type EvDiscountRule = Infer<typeof EvDiscountRule>;
export type EvDiscount = Infer<typeof EvDiscount>;
export type EvTicketStatus = Infer<typeof EvTicketStatus>;
export type EvPaymentTypeInput = InferInput<typeof EvPaymentTypeInput>;

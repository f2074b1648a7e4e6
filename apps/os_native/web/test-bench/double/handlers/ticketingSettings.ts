// The ticketing settings on the double: the embed kit (its session secret write-only), the card
// gateway (merchant password and secret key write-only), the outside fiscal provider (its auth token
// write-only, the address judged local or cloud), the tax labels events use, the event payment
// methods' mapping to the tax authority's payment types, and the stored reference images of the
// ticket designer, downloaded through a signed address that needs no bearer.
import { randomUUID } from "node:crypto";

import type { contract } from "../../../src/contract/index";
import { isLocalEndpoint } from "../../../src/fiscal/route";
import type { HandlerContext, Handlers } from "../server";
import { secretField, type Row } from "../state";
import { PAYMENT_TYPES } from "./tickets";

type Groups = NonNullable<(typeof contract)["_types"]>;

const SETTINGS = "ticketing-settings";
export const REFERENCE_IMAGES = "ticket-reference-images";
const PAYMENT_MAPPING = "event-payment-mapping";

const sessionSecret = secretField("sessionSecret");
const merchantPassword = secretField("merchantPassword");
const secretKey = secretField("secretKey");
const authToken = secretField("authToken");

type Stored = Row & Record<string, unknown>;

function stored(ctx: HandlerContext, key: string): Stored {
  return ctx.store.collection<Stored>(SETTINGS).get(key) ?? { id: key };
}

function keep(ctx: HandlerContext, key: string, next: Record<string, unknown>): Stored {
  const row = { ...stored(ctx, key), ...next, id: key } as Stored;
  ctx.store.collection<Stored>(SETTINGS).set(key, row);
  return row;
}

const textOr = (value: unknown): string | null => (typeof value === "string" ? value : null);
// An input key left out keeps what is stored.
const pick = <T>(incoming: T | undefined, kept: T): T => (incoming === undefined ? kept : incoming);

function sdkView(s: Stored): never {
  return {
    siteKey: textOr(s.siteKey),
    allowedOrigins: Array.isArray(s.allowedOrigins) ? (s.allowedOrigins as string[]) : [],
    ...sessionSecret.view(textOr(s.sessionSecret)),
    returnUrl: textOr(s.returnUrl),
  } as never;
}

function msuView(s: Stored): never {
  return {
    apiUrl: textOr(s.apiUrl),
    hppUrl: textOr(s.hppUrl),
    merchant: textOr(s.merchant),
    merchantUser: textOr(s.merchantUser),
    ...merchantPassword.view(textOr(s.merchantPassword)),
    ...secretKey.view(textOr(s.secretKey)),
    returnUrl: textOr(s.returnUrl),
  } as never;
}

function badiView(s: Stored) {
  const baseUrl = textOr(s.baseUrl);
  return {
    enabled: s.enabled === true,
    baseUrl,
    isLocalApi: isLocalEndpoint(baseUrl),
    ...authToken.view(textOr(s.authToken)),
    clientId: textOr(s.clientId),
    storeId: textOr(s.storeId),
    ticketSku: typeof s.ticketSku === "number" ? s.ticketSku : null,
    ticketSkuByFiscalTax: (s.ticketSkuByFiscalTax as Record<string, number> | null | undefined) ?? null,
    defaultPayment: s.defaultPayment === "card" ? ("card" as const) : s.defaultPayment === "cash" ? ("cash" as const) : null,
    requestTimeoutMs: typeof s.requestTimeoutMs === "number" ? s.requestTimeoutMs : null,
  };
}

// The signed address is on another host name of the double, as a storage service's would be.
function storageOrigin(ctx: HandlerContext): string {
  const host = ctx.headers.host ?? "127.0.0.1";
  const [name, port] = host.split(":") as [string, string | undefined];
  return `http://${name === "localhost" ? "127.0.0.1" : "localhost"}${port ? `:${port}` : ""}`;
}

export const ticketingSettingsHandlers: Handlers<Groups> = {
  settings: {
    getSdkSettings: (_input, ctx) => sdkView(stored(ctx, "sdk")),
    updateSdkSettings: (input, ctx) => {
      const s = stored(ctx, "sdk");
      return sdkView(
        keep(ctx, "sdk", {
          siteKey: pick(input.siteKey, textOr(s.siteKey)),
          allowedOrigins: pick(input.allowedOrigins, s.allowedOrigins ?? []),
          sessionSecret: sessionSecret.apply(textOr(s.sessionSecret), input.sessionSecret),
          returnUrl: pick(input.returnUrl, textOr(s.returnUrl)),
        }),
      );
    },
    getMsuSettings: (_input, ctx) => msuView(stored(ctx, "msu")),
    updateMsuSettings: (input, ctx) => {
      const s = stored(ctx, "msu");
      return msuView(
        keep(ctx, "msu", {
          apiUrl: pick(input.apiUrl, textOr(s.apiUrl)),
          hppUrl: pick(input.hppUrl, textOr(s.hppUrl)),
          merchant: pick(input.merchant, textOr(s.merchant)),
          merchantUser: pick(input.merchantUser, textOr(s.merchantUser)),
          merchantPassword: merchantPassword.apply(textOr(s.merchantPassword), input.merchantPassword),
          secretKey: secretKey.apply(textOr(s.secretKey), input.secretKey),
          returnUrl: pick(input.returnUrl, textOr(s.returnUrl)),
        }),
      );
    },
    getBadiSettings: (_input, ctx) => badiView(stored(ctx, "badi")) as never,
    updateBadiSettings: (input, ctx) => {
      const s = stored(ctx, "badi");
      return badiView(
        keep(ctx, "badi", {
          enabled: pick(input.enabled, s.enabled === true),
          baseUrl: pick(input.baseUrl, textOr(s.baseUrl)),
          authToken: authToken.apply(textOr(s.authToken), input.authToken),
          clientId: pick(input.clientId, textOr(s.clientId)),
          storeId: pick(input.storeId, textOr(s.storeId)),
          ticketSku: pick(input.ticketSku, s.ticketSku ?? null),
          ticketSkuByFiscalTax: pick(input.ticketSkuByFiscalTax, s.ticketSkuByFiscalTax ?? null),
          defaultPayment: pick(input.defaultPayment, s.defaultPayment ?? null),
          requestTimeoutMs: pick(input.requestTimeoutMs, s.requestTimeoutMs ?? null),
        }),
      ) as never;
    },
    // The labels the seeded events and price zones carry.
    getBadiTaxLabelUsage: (_input, ctx) => {
      const counts = new Map<string, { eventCount: number; priceZoneCount: number }>();
      let unlabelled = false;
      for (const event of ctx.store.collection("events").values()) {
        const label = textOr(event.fiscal_tax_label ?? event.fiscalTaxLabel);
        if (!label) {
          unlabelled = true;
          continue;
        }
        const c = counts.get(label) ?? { eventCount: 0, priceZoneCount: 0 };
        c.eventCount += 1;
        counts.set(label, c);
      }
      for (const zone of ctx.store.collection("event-price-zones").values()) {
        const label = textOr(zone.fiscal_tax_label ?? zone.fiscalTaxLabel);
        if (label) {
          const c = counts.get(label) ?? { eventCount: 0, priceZoneCount: 0 };
          c.priceZoneCount += 1;
          counts.set(label, c);
        }
      }
      return { labels: [...counts].map(([label, c]) => ({ label, ...c })), hasUnlabelledEvents: unlabelled };
    },
  },
  events: {
    listEvPaymentTypes: (_input, ctx) => {
      const mapping = ctx.store.collection<Row & { fiscalPaymentType: number | null }>(PAYMENT_MAPPING);
      return PAYMENT_TYPES.map((p) => ({
        ...p,
        fiscalPaymentType: mapping.get(p.id)?.fiscalPaymentType ?? p.fiscalPaymentType,
        createdAt: "2026-01-15T09:00:00.000Z",
        updatedAt: "2026-01-15T09:00:00.000Z",
      })) as never;
    },
    updateEvPaymentType: (input, ctx) => {
      const { id, fiscalPaymentType } = input as { id: string; fiscalPaymentType?: number | null };
      const found = PAYMENT_TYPES.find((p) => p.id === id) ?? ctx.refuse("Payment type not found.", 404);
      ctx.store.collection<Row & { fiscalPaymentType: number | null }>(PAYMENT_MAPPING).set(id, { id, fiscalPaymentType: fiscalPaymentType ?? null });
      return { ...found, fiscalPaymentType: fiscalPaymentType ?? null, createdAt: "2026-01-15T09:00:00.000Z", updatedAt: "2026-01-15T09:00:00.000Z" } as never;
    },
  },
  storage: {
    getDownloadUrl: (input, ctx) => {
      if (!ctx.store.collection(REFERENCE_IMAGES).get(input.fileId)) {
        ctx.refuse("File not found.", 404);
      }
      const org = ctx.organisation?.id ?? "none";
      return { url: `${storageOrigin(ctx)}/__images/${org}/${input.fileId}?signature=${randomUUID().replace(/-/g, "")}`, expiresIn: 600 };
    },
    delete: (input, ctx) => {
      if (!ctx.store.collection(REFERENCE_IMAGES).delete(input.fileId)) {
        ctx.refuse("File not found.", 404);
      }
      return { success: true, fileId: input.fileId };
    },
  },
};

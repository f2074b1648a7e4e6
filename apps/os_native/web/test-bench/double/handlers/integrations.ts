// The integration settings on the double: API keys (the whole key answered once, then only its
// prefix; issued and revoked by owners only), the file storage settings with the organisation's own
// bucket made on request (the access key pair kept but never answered), the mail service settings
// with the API key write-only, and the card gateway settings: store key and API password write-only,
// the webhook signing secret made on the first save, answered in the clear and renewed on request.
import { randomBytes } from "node:crypto";

import type { contract } from "../../../src/contract/index";
import type { HandlerContext, Handlers } from "../server";
import { secretField, type Row } from "../state";

type Groups = NonNullable<(typeof contract)["_types"]>;

// Every key starts with this fixed prefix.
export const API_KEY_PREFIX = "tk_";
const DAY_MS = 86_400_000;

interface ApiKeyRow extends Row {
  name: string;
  keyPrefix: string;
  createdAt: string;
  createdBy: { id: string; name: string; email: string };
  lastUsedAt: string | null;
  expiresAt: string | null;
  revokedAt: string | null;
  // Seen by nothing but the create answer.
  key: string;
}

interface StorageRow extends Row {
  provider: "local" | "s3" | null;
  bucket: string | null;
  region: string | null;
  endpoint: string | null;
  basePath: string | null;
  maxStorageBytes: number | null;
  accessKeyId: string | null;
  secretAccessKey: string | null;
}

function organisationId(ctx: HandlerContext): string {
  return ctx.organisation?.id ?? ctx.fail("FORBIDDEN");
}

function ownerOnly(ctx: HandlerContext): void {
  if (ctx.role !== "owner") {
    ctx.fail("FORBIDDEN", "Only an organization owner can manage API keys.");
  }
}

function keyView(row: ApiKeyRow) {
  const { key: _never, ...view } = row;
  return view;
}

const keysOf = (ctx: HandlerContext) => ctx.store.collection<ApiKeyRow>("apiKeys");

function storageOf(ctx: HandlerContext): StorageRow {
  const id = organisationId(ctx);
  return (
    ctx.store.collection<StorageRow>("storageSettings").get(id) ?? {
      id,
      provider: null,
      bucket: null,
      region: null,
      endpoint: null,
      basePath: null,
      maxStorageBytes: null,
      accessKeyId: null,
      secretAccessKey: null,
    }
  );
}

function storageView(s: StorageRow) {
  return {
    provider: s.provider,
    bucket: s.bucket,
    region: s.region,
    endpoint: s.endpoint,
    basePath: s.basePath,
    maxStorageBytes: s.maxStorageBytes,
    configured: s.provider !== null,
    canAutoProvision: true,
  };
}

const pick = <T>(incoming: T | undefined, kept: T): T => (incoming === undefined ? kept : incoming);

interface MailRow extends Row {
  domain: string | null;
  fromEmail: string | null;
  region: "us" | "eu" | null;
  baseUrl: string | null;
  apiKey: string | null;
  checkoutEmailSubject: string | null;
  checkoutEmailHtml: string | null;
  checkoutEmailText: string | null;
}

const mailKey = secretField("apiKey");

function mailOf(ctx: HandlerContext): MailRow {
  const id = organisationId(ctx);
  return (
    ctx.store.collection<MailRow>("mailSettings").get(id) ?? {
      id,
      domain: null,
      fromEmail: null,
      region: "us",
      baseUrl: null,
      apiKey: null,
      checkoutEmailSubject: null,
      checkoutEmailHtml: null,
      checkoutEmailText: null,
    }
  );
}

function mailView(m: MailRow) {
  return {
    domain: m.domain,
    fromEmail: m.fromEmail,
    region: m.region,
    baseUrl: m.baseUrl,
    ...mailKey.view(m.apiKey),
    checkoutEmailSubject: m.checkoutEmailSubject,
    checkoutEmailHtml: m.checkoutEmailHtml,
    checkoutEmailText: m.checkoutEmailText,
    usesDefaultCheckoutTemplate: !m.checkoutEmailSubject && !m.checkoutEmailHtml && !m.checkoutEmailText,
  };
}

interface IntesaRow extends Row {
  enabled: boolean;
  environment: "test" | "production";
  clientId: string | null;
  storeKey: string | null;
  apiUser: string | null;
  apiPassword: string | null;
  transactionType: "Auth" | "PreAuth";
  lang: "sr" | "en";
  gateUrl: string | null;
  apiUrl: string | null;
  webhookSecret: string | null;
}

const storeKey = secretField("storeKey");
const apiPassword = secretField("apiPassword");
const BANK_HOSTS = { test: "https://testsecurepay.eway2pay.com", production: "https://bib.eway2pay.com" } as const;

function intesaOf(ctx: HandlerContext): IntesaRow {
  const id = organisationId(ctx);
  return (
    ctx.store.collection<IntesaRow>("intesaSettings").get(id) ?? {
      id,
      enabled: false,
      environment: "test",
      clientId: null,
      storeKey: null,
      apiUser: null,
      apiPassword: null,
      transactionType: "Auth",
      lang: "sr",
      gateUrl: null,
      apiUrl: null,
      webhookSecret: null,
    }
  );
}

function intesaView(s: IntesaRow) {
  const host = BANK_HOSTS[s.environment];
  return {
    enabled: s.enabled,
    environment: s.environment,
    clientId: s.clientId,
    ...storeKey.view(s.storeKey),
    apiUser: s.apiUser,
    ...apiPassword.view(s.apiPassword),
    transactionType: s.transactionType,
    lang: s.lang,
    gateUrl: s.gateUrl,
    apiUrl: s.apiUrl,
    webhookSecret: s.webhookSecret,
    effectiveGateUrl: s.gateUrl ?? `${host}/fim/est3Dgate`,
    effectiveApiUrl: s.apiUrl ?? `${host}/fim/api`,
    merchantCenterUrl: `${host}/intesa/report/user.login`,
  };
}

const newWebhookSecret = () => `whsec_${randomBytes(24).toString("hex")}`;

export const integrationHandlers: Handlers<Groups> = {
  settings: {
    listApiKeys: (_input, ctx) => {
      organisationId(ctx);
      return { items: [...keysOf(ctx).values()].reverse().map(keyView) } as never;
    },
    createApiKey: (input, ctx) => {
      organisationId(ctx);
      ownerOnly(ctx);
      const user = ctx.user!;
      const key = `${API_KEY_PREFIX}${randomBytes(24).toString("hex")}`;
      const now = ctx.clock.nowMs();
      const row: ApiKeyRow = {
        id: ctx.store.newId("apikey"),
        name: input.name,
        keyPrefix: key.slice(0, API_KEY_PREFIX.length + 6),
        createdAt: new Date(now).toISOString(),
        createdBy: { id: user.id, name: user.name, email: user.email },
        lastUsedAt: null,
        expiresAt: input.expiresInDays === null || input.expiresInDays === undefined ? null : new Date(now + input.expiresInDays * DAY_MS).toISOString(),
        revokedAt: null,
        key,
      };
      keysOf(ctx).set(row.id, row);
      return { ...keyView(row), key } as never;
    },
    revokeApiKey: (input, ctx) => {
      organisationId(ctx);
      ownerOnly(ctx);
      const row = keysOf(ctx).get(input.id) ?? ctx.fail("NOT_FOUND");
      const next = { ...row, revokedAt: row.revokedAt ?? ctx.clock.now().toISOString() };
      keysOf(ctx).set(row.id, next);
      return keyView(next) as never;
    },
    getStorageSettings: (_input, ctx) => storageView(storageOf(ctx)) as never,
    updateStorageSettings: (input, ctx) => {
      const s = storageOf(ctx);
      const next: StorageRow = {
        ...s,
        provider: pick(input.provider, s.provider),
        bucket: pick(input.bucket, s.bucket),
        region: pick(input.region, s.region),
        endpoint: pick(input.endpoint, s.endpoint),
        basePath: pick(input.basePath, s.basePath),
        maxStorageBytes: pick(input.maxStorageBytes, s.maxStorageBytes),
        accessKeyId: pick(input.accessKeyId, s.accessKeyId),
        secretAccessKey: pick(input.secretAccessKey, s.secretAccessKey),
      };
      if (next.provider === "s3" && !next.bucket) {
        ctx.refuse("A bucket is required for S3 storage.");
      }
      ctx.store.collection<StorageRow>("storageSettings").set(next.id, next);
      return storageView(next) as never;
    },
    // A repeated call changes nothing.
    provisionOrganizationStorage: (_input, ctx) => {
      const s = storageOf(ctx);
      if (s.provider === "s3" && s.bucket) {
        return storageView(s) as never;
      }
      const next: StorageRow = { ...s, provider: "s3", bucket: `torvik-${organisationId(ctx)}`, region: "eu-central-1", endpoint: null, basePath: null };
      ctx.store.collection<StorageRow>("storageSettings").set(next.id, next);
      return storageView(next) as never;
    },
    getMailgunSettings: (_input, ctx) => mailView(mailOf(ctx)) as never,
    updateMailgunSettings: (input, ctx) => {
      const m = mailOf(ctx);
      const next: MailRow = {
        ...m,
        domain: pick(input.domain, m.domain),
        fromEmail: pick(input.fromEmail, m.fromEmail),
        region: pick(input.region, m.region),
        baseUrl: pick(input.baseUrl, m.baseUrl),
        apiKey: mailKey.apply(m.apiKey, input.apiKey),
        checkoutEmailSubject: pick(input.checkoutEmailSubject, m.checkoutEmailSubject),
        checkoutEmailHtml: pick(input.checkoutEmailHtml, m.checkoutEmailHtml),
        checkoutEmailText: pick(input.checkoutEmailText, m.checkoutEmailText),
      };
      ctx.store.collection<MailRow>("mailSettings").set(next.id, next);
      return mailView(next) as never;
    },
  },
  payments: {
    getIntesaSettings: (_input, ctx) => intesaView(intesaOf(ctx)) as never,
    updateIntesaSettings: (input, ctx) => {
      const s = intesaOf(ctx);
      const next: IntesaRow = {
        ...s,
        enabled: pick(input.enabled ?? undefined, s.enabled),
        environment: pick(input.environment ?? undefined, s.environment),
        clientId: pick(input.clientId, s.clientId),
        storeKey: storeKey.apply(s.storeKey, input.storeKey),
        apiUser: pick(input.apiUser, s.apiUser),
        apiPassword: apiPassword.apply(s.apiPassword, input.apiPassword),
        transactionType: pick(input.transactionType ?? undefined, s.transactionType),
        lang: pick(input.lang ?? undefined, s.lang),
        gateUrl: pick(input.gateUrl, s.gateUrl),
        apiUrl: pick(input.apiUrl, s.apiUrl),
        webhookSecret: s.webhookSecret ?? newWebhookSecret(),
      };
      if (next.enabled && (!next.clientId || !next.storeKey)) {
        ctx.refuse("Enter the merchant ID and store key before enabling card payments.");
      }
      ctx.store.collection<IntesaRow>("intesaSettings").set(next.id, next);
      return intesaView(next) as never;
    },
    rotateIntesaWebhookSecret: (_input, ctx) => {
      const next = { ...intesaOf(ctx), webhookSecret: newWebhookSecret() };
      ctx.store.collection<IntesaRow>("intesaSettings").set(next.id, next);
      return intesaView(next) as never;
    },
  },
};

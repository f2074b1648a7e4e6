// A fake E-SDC fiscal device on loopback: "api/v3/status", "api/v3/pin" and "api/v3/invoices" in the
// device's forms, a scriptable card and a log of every request. A repeated RequestId answers the
// stored answer byte for byte; refusals carry {message, modelState} with the TaxCore code.
import type { AddressInfo } from "node:net";

import { serve, type ServerType } from "@hono/node-server";
import { Hono, type Context } from "hono";
import { cors } from "hono/cors";

import { isLoopbackHost, TORVIK_ORIGIN } from "../double/server";

export interface TaxRate {
  label: string;
  rate: number;
}

export interface TaxCategory {
  name: string;
  categoryType: number;
  taxRates: TaxRate[];
  orderId: number;
}

export interface TaxRateGroup {
  validFrom: string;
  groupId: number;
  taxCategories: TaxCategory[];
}

// The card as a test scripts it.
export interface FakeCard {
  present: boolean;
  pin: string;
  pinVerified: boolean;
  // Wrong PIN entries left before the card locks.
  triesLeft: number;
  locked: boolean;
  uid: string;
  taxRates: TaxRateGroup;
}

export interface EsdcRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  status: number;
}

// Cyrillic "Ђ" and "Е", Latin "A": the labels of the simulated card, written with escapes.
export const DEFAULT_TAX_RATES: TaxRateGroup = {
  validFrom: "2024-01-01T00:00:00Z",
  groupId: 7,
  taxCategories: [
    { name: "VAT", categoryType: 0, orderId: 1, taxRates: [{ label: "\u0402", rate: 20 }, { label: "\u0415", rate: 10 }] },
    { name: "No VAT", categoryType: 0, orderId: 2, taxRates: [{ label: "A", rate: 0 }] },
  ],
};

export function defaultCard(): FakeCard {
  return { present: true, pin: "1234", pinVerified: false, triesLeft: 3, locked: false, uid: "TORVIK01", taxRates: structuredClone(DEFAULT_TAX_RATES) };
}

const REASONS: Record<number, string> = { 400: "Bad Request", 404: "Not Found", 500: "Internal Server Error" };

interface InvoiceItem {
  name?: unknown;
  quantity?: unknown;
  unitPrice?: unknown;
  labels?: unknown;
  totalAmount?: unknown;
}

const QR_GIF = "R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";

const round4 = (x: number) => Math.round(x * 10_000) / 10_000;

export interface FakeEsdcOptions {
  now?: () => Date;
  allowedOrigins?: readonly string[];
}

export class FakeEsdc {
  card: FakeCard = defaultCard();
  readonly log: EsdcRequest[] = [];
  readonly app: Hono;
  private readonly now: () => Date;
  private readonly allowedOrigins: readonly string[];
  private readonly answers = new Map<string, { status: number; body: string }>();
  private counter = 0;
  private lastInvoiceNumber = "";
  private server: ServerType | undefined;

  constructor(options: FakeEsdcOptions = {}) {
    this.now = options.now ?? (() => new Date());
    this.allowedOrigins = options.allowedOrigins ?? [TORVIK_ORIGIN];
    this.app = this.buildApp();
  }

  reset(): void {
    this.card = defaultCard();
    this.log.length = 0;
    this.answers.clear();
    this.counter = 0;
    this.lastInvoiceNumber = "";
  }

  async listen(port = 0, host = "127.0.0.1"): Promise<string> {
    if (!isLoopbackHost(host)) {
      throw new Error(`the fake E-SDC binds loopback only, not ${host}`);
    }
    const server = await new Promise<ServerType>((resolve, reject) => {
      const s = serve({ fetch: this.app.fetch, port, hostname: host }, () => resolve(s));
      s.once("error", reject);
    });
    this.server = server;
    return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  }

  close(): Promise<void> {
    const server = this.server;
    this.server = undefined;
    return new Promise((resolve) => {
      if (!server) {
        resolve();
        return;
      }
      (server as { closeAllConnections?: () => void }).closeAllConnections?.();
      server.close(() => resolve());
    });
  }

  status(): Record<string, unknown> {
    return {
      cardConnected: this.card.present,
      isPinRequired: this.card.present && !this.card.pinVerified,
      auditRequired: false,
      sdcDateTime: this.now().toISOString(),
      lastInvoiceNumber: this.lastInvoiceNumber,
      protocolVersion: "3.0.0",
      secureElementVersion: "3.0.0",
      hardwareVersion: "1.0",
      softwareVersion: "1.0.0",
      mssc: [],
      gsc: this.card.present && !this.card.pinVerified ? ["1500"] : ["0000"],
      deviceSerialNumber: "01-0001-TORVIK01",
      make: "Torvik",
      model: "Fake E-SDC",
      supportedLanguages: ["sr-Cyrl-RS", "en-US"],
      uid: this.card.uid,
      taxCoreApi: "https://api.taxcore.invalid/",
      currentTaxRates: this.card.taxRates,
      allTaxRates: [this.card.taxRates],
    };
  }

  private buildApp(): Hono {
    const app = new Hono();
    app.use("*", async (c, next) => {
      if (!isLoopbackHost(new URL(c.req.url).hostname)) {
        return c.text("Forbidden host", 403);
      }
      const origin = c.req.header("origin");
      if (origin !== undefined && !this.allowedOrigins.includes(origin)) {
        return c.text("Forbidden origin", 403);
      }
      const body = await c.req.raw.clone().text();
      await next();
      this.log.push({
        method: c.req.method,
        path: new URL(c.req.url).pathname,
        headers: Object.fromEntries(Object.entries(c.req.header()).map(([k, v]) => [k.toLowerCase(), v])),
        body,
        status: c.res.status,
      });
    });
    app.use("*", cors({ origin: (o) => (this.allowedOrigins.includes(o) ? o : null), allowHeaders: ["content-type", "requestid", "accept-language"] }));
    // The device lower-cases the path.
    app.all("*", (c) => this.route(c, new URL(c.req.url).pathname.toLowerCase()));
    return app;
  }

  private route(c: Context, path: string): Promise<Response> | Response {
    if (c.req.method === "GET" && path === "/api/v3/status") {
      return c.json(this.status());
    }
    if (c.req.method === "POST" && path === "/api/v3/pin") {
      return this.pin(c);
    }
    if (c.req.method === "POST" && path === "/api/v3/invoices") {
      return this.invoice(c);
    }
    return this.refusal(404, [{ property: "Warning", errors: ["404"] }]);
  }

  private refusal(status: number, modelState: { property: string; errors: string[] }[]): Response {
    return new Response(JSON.stringify({ message: REASONS[status] ?? "Bad Request", modelState }), {
      status,
      headers: { "content-type": "application/json; charset=utf-8" },
    });
  }

  private code(code: string, status: number): Response {
    return new Response(JSON.stringify(code), { status, headers: { "content-type": "application/json; charset=utf-8" } });
  }

  // The PIN as plain text, a JSON string, a number or an object with "pin".
  private static readPin(text: string): string | null {
    const trimmed = text.trim();
    if (trimmed === "") {
      return null;
    }
    let value: unknown = trimmed;
    try {
      value = JSON.parse(trimmed) as unknown;
    } catch {
      return trimmed;
    }
    if (typeof value === "object" && value !== null && !Array.isArray(value)) {
      value = (value as { pin?: unknown }).pin;
    }
    if (typeof value === "number" && Number.isFinite(value)) {
      return String(value);
    }
    return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
  }

  private async pin(c: Context): Promise<Response> {
    const pin = FakeEsdc.readPin(await c.req.text());
    if (pin === null) {
      return this.refusal(400, [{ property: "Warning", errors: ["2806"] }]);
    }
    const card = this.card;
    if (!card.present) {
      return this.code("1300", 200);
    }
    if (card.locked) {
      return this.code("2110", 423);
    }
    if (pin === card.pin) {
      card.pinVerified = true;
      card.triesLeft = 3;
      return this.code("0100", 200);
    }
    card.triesLeft -= 1;
    if (card.triesLeft <= 0) {
      card.locked = true;
      return this.code("2110", 423);
    }
    return this.code("2100", 423);
  }

  private async invoice(c: Context): Promise<Response> {
    const requestId = c.req.header("requestid");
    if (requestId) {
      const stored = this.answers.get(requestId);
      if (stored) {
        return new Response(stored.body, { status: stored.status, headers: { "content-type": "application/json; charset=utf-8" } });
      }
    }
    if (!this.card.present) {
      return this.refusal(400, [{ property: "Warning", errors: ["1300"] }]);
    }
    if (!this.card.pinVerified) {
      return this.refusal(400, [{ property: "Warning", errors: ["1500"] }]);
    }
    let request: Record<string, unknown>;
    try {
      const parsed = JSON.parse(await c.req.text()) as unknown;
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
        throw new Error("not an object");
      }
      request = parsed as Record<string, unknown>;
    } catch {
      return this.refusal(400, [{ property: "Warning", errors: ["2805"] }]);
    }
    const items = Array.isArray(request.items) ? (request.items as InvoiceItem[]) : [];
    if (items.length === 0) {
      return this.refusal(400, [{ property: "items", errors: ["2800"] }]);
    }
    const rates = new Map<string, { rate: number; category: TaxCategory }>();
    for (const category of this.card.taxRates.taxCategories) {
      for (const r of category.taxRates) {
        rates.set(r.label, { rate: r.rate, category });
      }
    }
    const byLabel = new Map<string, number>();
    for (const item of items) {
      const labels = Array.isArray(item.labels) ? (item.labels as unknown[]).map(String) : [];
      const unknown = labels.find((l) => !rates.has(l));
      if (labels.length === 0 || unknown !== undefined) {
        return this.refusal(400, [{ property: "items", errors: ["2310"] }]);
      }
      for (const label of labels) {
        byLabel.set(label, (byLabel.get(label) ?? 0) + Number(item.totalAmount ?? 0));
      }
    }
    const taxItems = [...byLabel.entries()].map(([label, amount]) => {
      const { rate, category } = rates.get(label)!;
      return { categoryType: category.categoryType, label, amount: round4((amount * rate) / (100 + rate)), rate, categoryName: category.name };
    });
    const totalAmount = round4(items.reduce((sum, item) => sum + Number(item.totalAmount ?? 0), 0));
    this.counter += 1;
    const uid = this.card.uid;
    const invoiceNumber = `${uid}-${uid}-${this.counter}`;
    const sdcDateTime = this.now().toISOString();
    const lang = (c.req.header("accept-language") ?? "").toLowerCase().startsWith("sr") ? "sr-Cyrl-RS" : "en";
    const journal = [
      lang === "sr-Cyrl-RS" ? "============ ФИСКАЛНИ РАЧУН ============" : "============ FISCAL INVOICE ============",
      `${lang === "sr-Cyrl-RS" ? "ПФР број рачуна" : "SDC invoice no"}: ${invoiceNumber}`,
      `${lang === "sr-Cyrl-RS" ? "Укупан износ" : "Total amount"}: ${totalAmount.toFixed(2)}`,
      "========================================",
    ].join("\r\n");
    const answer = {
      requestedBy: uid,
      sdcDateTime,
      invoiceCounter: `${this.counter}/${this.counter}ПП`,
      invoiceCounterExtension: "ПП",
      invoiceNumber,
      taxItems,
      verificationUrl: `https://suf.example.invalid/v/?vl=${Buffer.from(invoiceNumber).toString("base64")}`,
      // A real GIF (one black pixel), so that a receipt printed from the answer can draw it.
      verificationQRCode: QR_GIF,
      journal,
      messages: "Success",
      signedBy: uid,
      encryptedInternalData: Buffer.from(`internal:${this.counter}`).toString("base64"),
      signature: Buffer.from(`signature:${this.counter}`).toString("base64"),
      totalCounter: this.counter,
      transactionTypeCounter: this.counter,
      totalAmount,
      taxGroupRevision: this.card.taxRates.groupId,
      businessName: "Test d.o.o.",
      tin: "101234569",
      locationName: "Prodavnica 1",
      address: "Bulevar 1",
      district: "Beograd",
      mrc: "01-0001-TORVIK01",
    };
    const body = JSON.stringify(answer);
    this.lastInvoiceNumber = invoiceNumber;
    if (requestId) {
      this.answers.set(requestId, { status: 200, body });
    }
    return new Response(body, { status: 200, headers: { "content-type": "application/json; charset=utf-8" } });
  }
}

export function createFakeEsdc(options?: FakeEsdcOptions): FakeEsdc {
  return new FakeEsdc(options);
}

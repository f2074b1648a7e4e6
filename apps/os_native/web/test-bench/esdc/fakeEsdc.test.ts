// The fake E-SDC through the fake desktop program's SDC proxy, as the interface reaches a device.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { FakeDesktop } from "../fakeDesktop";
import { createFakeEsdc, type FakeEsdc } from "./fakeEsdc";

interface SdcAnswer {
  status: number;
  ok: boolean;
  body: unknown;
  text: string;
}

const invoice = {
  dateAndTimeOfIssue: "2025-01-31T10:00:00Z",
  cashier: "Kasir 1",
  invoiceType: 0,
  transactionType: 0,
  payment: [{ amount: 360, paymentType: 1 }],
  items: [
    { name: "Hleb", quantity: 2, unitPrice: 60, labels: ["\u0402"], totalAmount: 120 },
    { name: "Mleko", quantity: 2, unitPrice: 120, labels: ["\u0415"], totalAmount: 240 },
  ],
};

describe("the fake E-SDC", () => {
  let esdc: FakeEsdc;
  let origin: string;
  let desktop: FakeDesktop;

  beforeAll(async () => {
    esdc = createFakeEsdc({ now: () => new Date("2025-01-31T10:00:05Z") });
    origin = await esdc.listen();
  });
  afterAll(() => esdc.close());
  beforeEach(async () => {
    esdc.reset();
    desktop = new FakeDesktop();
    const configured = await desktop.handle("sdc_configure", { endpoint: origin });
    expect(configured.ok).toBe(true);
  });

  const sdc = async (args: Record<string, unknown>): Promise<SdcAnswer> => {
    const answer = await desktop.handle("sdc_request", { args });
    if (!answer.ok) {
      throw new Error(answer.error);
    }
    return answer.value as SdcAnswer;
  };

  it.each([
    { name: "the right PIN", script: {}, pin: "1234", status: 200, code: "0100" },
    { name: "a wrong PIN", script: {}, pin: "9999", status: 423, code: "2100" },
    { name: "a locked card", script: { locked: true }, pin: "1234", status: 423, code: "2110" },
    { name: "no card", script: { present: false }, pin: "1234", status: 200, code: "1300" },
  ])("answers $name with $code and status $status", async ({ script, pin, status, code }) => {
    Object.assign(esdc.card, script);
    const answer = await sdc({ method: "POST", path: "api/v3/pin", body: pin });
    expect([answer.status, answer.body]).toEqual([status, code]);
  });

  it("locks the card after the third wrong PIN, and refuses a body without one", async () => {
    const codes: unknown[] = [];
    for (let i = 0; i < 3; i++) {
      codes.push((await sdc({ method: "POST", path: "api/v3/pin", body: { pin: "0000" } })).body);
    }
    expect(codes).toEqual(["2100", "2100", "2110"]);
    const none = await sdc({ method: "POST", path: "api/v3/pin", body: { pin: null } });
    expect([none.status, none.body]).toEqual([400, { message: "Bad Request", modelState: [{ property: "Warning", errors: ["2806"] }] }]);
  });

  it("signs once per RequestId: a repeated one answers identical bytes", async () => {
    esdc.card.pinVerified = true;
    const first = await sdc({ method: "POST", path: "api/v3/invoices", body: invoice, requestId: "req-1", acceptLanguage: "sr-Cyrl-RS" });
    expect(first.status).toBe(200);
    const signed = first.body as Record<string, unknown>;
    expect(signed).toMatchObject({ invoiceNumber: "TORVIK01-TORVIK01-1", totalAmount: 360, sdcDateTime: "2025-01-31T10:00:05.000Z" });
    expect(signed.taxItems).toEqual([
      { categoryType: 0, label: "\u0402", amount: 20, rate: 20, categoryName: "VAT" },
      { categoryType: 0, label: "\u0415", amount: 21.8182, rate: 10, categoryName: "VAT" },
    ]);
    expect(String(signed.journal)).toContain("ФИСКАЛНИ РАЧУН");
    esdc.card.present = false;
    const again = await sdc({ method: "POST", path: "api/v3/invoices", body: { ...invoice, cashier: "other" }, requestId: "req-1" });
    expect(again.text).toBe(first.text);
    expect(esdc.log.map((r) => [r.path, r.headers.requestid, r.status])).toEqual([
      ["/api/v3/invoices", "req-1", 200],
      ["/api/v3/invoices", "req-1", 200],
    ]);
  });

  it.each([
    { name: "no card", script: { present: false }, body: invoice, code: "1300", property: "Warning" },
    { name: "the PIN not entered", script: {}, body: invoice, code: "1500", property: "Warning" },
    { name: "a label outside the tax rates", script: { pinVerified: true }, body: { ...invoice, items: [{ ...invoice.items[0], labels: ["A\u0301"] }] }, code: "2310", property: "items" },
  ])("refuses an invoice with $name as {message, modelState}", async ({ script, body, code, property }) => {
    Object.assign(esdc.card, script);
    const answer = await sdc({ method: "POST", path: "api/v3/invoices", body });
    expect([answer.status, answer.body]).toEqual([400, { message: "Bad Request", modelState: [{ property, errors: [code] }] }]);
  });

  it("reports the scripted card in its status", async () => {
    const answer = await sdc({ method: "GET", path: "api/v3/status" });
    expect(answer.body).toMatchObject({ cardConnected: true, isPinRequired: true, uid: "TORVIK01", gsc: ["1500"] });
    esdc.card.present = false;
    expect((await fetch(`${origin}/API/v3/Status`)).status).toBe(200);
    expect(((await sdc({ method: "GET", path: "api/v3/status" })).body as { cardConnected: boolean }).cardConnected).toBe(false);
  });

  it("binds loopback only and refuses a foreign page", async () => {
    await expect(createFakeEsdc().listen(0, "0.0.0.0")).rejects.toThrow("the fake E-SDC binds loopback only, not 0.0.0.0");
    expect((await fetch(`${origin}/api/v3/status`, { headers: { Origin: "http://evil.example" } })).status).toBe(403);
  });
});

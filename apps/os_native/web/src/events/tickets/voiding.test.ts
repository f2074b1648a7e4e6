import { describe, expect, it } from "vitest";

import type { SdcRequestArgs, SdcResponse } from "../../bridge/commands";
import { voidTicket, type RefundPreparation, type VoidDeps } from "./voiding";
import { discountText, holderInput, ticketListInput } from "./rules";

type Step = string;

function deps(prepare: (buyerId: string | null) => RefundPreparation, opts: { transport?: boolean; reply?: SdcResponse | Error; commit?: { success: boolean; errorMessage?: string }; saved?: string } = {}) {
  const steps: Step[] = [];
  const requests: SdcRequestArgs[] = [];
  const d: VoidDeps = {
    prepare: async ({ buyerId }) => {
      steps.push(`prepare ${buyerId}`);
      return prepare(buyerId);
    },
    commit: async (input) => {
      steps.push(`commit ${input.error ? `error ${input.error.message}` : `response ${input.response?.status}`}`);
      return opts.commit ?? { success: true };
    },
    voidTicket: async ({ id }) => {
      steps.push(`void ${id}`);
    },
    transport:
      opts.transport === false
        ? () => null
        : () => ({
            configure: async (endpoint: string) => void steps.push(`configure ${endpoint}`),
            request: async (args: SdcRequestArgs) => {
              requests.push(args);
              steps.push(`device ${args.path}`);
              if (opts.reply instanceof Error) throw opts.reply;
              return opts.reply ?? { status: 200, ok: true, body: { invoiceNumber: "AB-1" }, text: "" };
            },
          }),
    savedEndpoint: async () => opts.saved ?? "http://127.0.0.1:8989",
    locale: () => "sr",
  };
  return { d, steps, requests };
}

const prepared: RefundPreparation = { prepared: true, endpoint: "http://127.0.0.1:8989", path: "/api/v3/invoices", body: { transactionType: "Refund" }, logId: "log1234567890123456789012345678901234" };

describe("voidTicket", () => {
  it("asks for the buyer, then refunds on the device with the buyer, commits, and only then voids", async () => {
    const { d, steps, requests } = deps((buyer) => (buyer ? prepared : { prepared: false, reason: "buyer-required" }));
    expect(await voidTicket("tk", null, d)).toEqual({ kind: "buyer-required" });
    expect(await voidTicket("tk", "20:123", d)).toEqual({ kind: "voided" });
    expect(steps).toEqual(["prepare null", "prepare 20:123", "configure http://127.0.0.1:8989", "device api/v3/invoices", "commit response 200", "void tk"]);
    expect(requests[0]).toMatchObject({ method: "POST", body: { transactionType: "Refund" }, acceptLanguage: "sr-Cyrl-RS" });
    expect(requests[0]!.requestId).toHaveLength(32);
  });

  it.each([
    ["the commit refuses", { commit: { success: false, errorMessage: "Device refused: 2310" } }, "Device refused: 2310", "commit response 200"],
    ["the device is unreachable", { reply: new Error("SDC unreachable: connect ECONNREFUSED"), commit: { success: false, errorMessage: "SDC unreachable" } }, "SDC unreachable", "commit error SDC unreachable: connect ECONNREFUSED"],
  ])("never voids when %s", async (_case, opts, message, commitStep) => {
    const { d, steps } = deps(() => prepared, opts);
    expect(await voidTicket("tk", "20:1", d)).toEqual({ kind: "refund-failed", message });
    expect(steps).toContain(commitStep);
    expect(steps.some((s) => s.startsWith("void"))).toBe(false);
  });

  it("posts nowhere when the back end names an outside device address", async () => {
    const { d, steps } = deps(() => ({ ...prepared, endpoint: "http://203.0.113.9:8989" }), { saved: "http://192.168.1.5:8989" });
    const outcome = await voidTicket("tk", "20:1", d);
    expect(outcome).toEqual({ kind: "refund-failed", message: "The fiscal device address http://203.0.113.9:8989 is neither local nor the organization's saved SDC endpoint" });
    expect(steps).toEqual(["prepare 20:1"]);
  });

  it.each(["not-configured", "server-side", "gratis", "not-fiscalized", "duplicate"])("goes straight on to the void when the answer is %s", async (reason) => {
    const { d, steps } = deps(() => ({ prepared: false, reason }));
    expect(await voidTicket("tk", null, d)).toEqual({ kind: "voided" });
    expect(steps).toEqual(["prepare null", "void tk"]);
  });

  it("voids directly without the desktop's fiscal transport, and reports a failed void", async () => {
    const { d, steps } = deps(() => prepared, { transport: false });
    expect(await voidTicket("tk", null, d)).toEqual({ kind: "voided" });
    expect(steps).toEqual(["void tk"]);
    const failing = { ...d, voidTicket: async () => Promise.reject(new Error("Only a sold ticket can be voided.")) };
    expect(await voidTicket("tk", null, failing)).toEqual({ kind: "void-failed", message: "Only a sold ticket can be voided." });
  });
});

describe("ticket texts and inputs", () => {
  it.each([
    [{ discountAmount: "0", discountPercent: "10", discountCode: null }, "10%"],
    [{ discountAmount: "0.00", discountPercent: "10", discountCode: "PROLECE" }, "10% · PROLECE"],
    [{ discountAmount: "150,00", discountPercent: "0", discountCode: null }, "150,00 RSD"],
  ])("writes the discount %j as %j", (d, text) => {
    expect(discountText({ ...d, currency: "RSD" })).toBe(text);
  });

  it("sends only the known sort keys, the status filter and a trimmed search", () => {
    expect(ticketListInput({ scope: { eventId: "e" }, status: "all", page: 2, pageSize: 10, search: "  ana ", sort: { id: "totalAmount", desc: true } })).toEqual({
      eventId: "e",
      page: "2",
      pageSize: "10",
      search: "ana",
      sortBy: "totalAmount",
      sortOrder: "desc",
    });
    expect(ticketListInput({ scope: { displayId: "d" }, status: "voided", page: 1, pageSize: 20, search: " ", sort: { id: "open", desc: false } })).toEqual({ displayId: "d", statusCode: "voided", page: "1", pageSize: "20" });
  });

  it("sends a blank holder field as null", () => {
    expect(holderInput("t", { contactName: " Ana ", contactEmail: "  ", contactPhone: "" })).toEqual({ id: "t", contactName: "Ana", contactEmail: null, contactPhone: null });
  });
});

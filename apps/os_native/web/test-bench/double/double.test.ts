// The double through real HTTP on loopback, called by the real client.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createClient } from "../../src/contract/client";
import { defineContract, group, type GroupDef, type ProcDef } from "../../src/contract/dsl";
import { ContractError } from "../../src/contract/errors";
import { any } from "../../src/contract/schema";
import { fixtureContract, fixtureGroups } from "../../src/contract/testing/fixtureContract";
import { requestCases } from "../../src/contract/testing/requestTable";
import { jobStatus } from "./handlers/jobs";
import { createDouble, type BackendDouble } from "./server";

const PAGE = "http://127.0.0.1:4173";
const OWNER = "test-owner-token";

// The fixture table with every output open, so an echo handler can answer any input.
const echoContract = defineContract(
  fixtureGroups.map((g) =>
    group(g.key, g.prefix, g.tag, Object.fromEntries(Object.entries(g.procs as Record<string, ProcDef>).map(([k, p]) => [k, { ...p, output: any() }])), g.errors),
  ) as unknown as readonly GroupDef[],
);

async function failure(promise: Promise<unknown>): Promise<ContractError> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof ContractError) {
      return error;
    }
    throw error;
  }
  throw new Error("the call did not fail");
}

describe("the echo round trip", () => {
  let double: BackendDouble<unknown>;
  let origin: string;

  beforeAll(async () => {
    double = createDouble({ contract: echoContract, allowedOrigins: [PAGE] }) as BackendDouble<unknown>;
    for (const id of echoContract.procedures.keys()) {
      double.handle(id, (input) => input);
    }
    origin = await double.listen();
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  const client = (token: string | null = OWNER) =>
    createClient(echoContract, { baseUrl: `${origin}/api`, getToken: () => token, getLocale: () => "en" });

  it.each(requestCases)("$name: the input comes back as the service read it", async ({ id, input, seen }) => {
    await expect(client().call(id, input)).resolves.toEqual(seen);
    expect(double.calls(id)).toHaveLength(1);
    expect(double.calls(id)[0]?.headers["x-app-locale"]).toBe("en");
  });

  it("reads bracket keys raw or percent-encoded alike", async () => {
    const raw = await fetch(`${origin}/api/pos/invoices?filters[0][column]=a&filters[0][operator]=in&filters[0][value][0]=x&filters[0][dataType]=enum&page=3`, {
      headers: { Authorization: `Bearer ${OWNER}` },
    });
    const encoded = await fetch(
      `${origin}/api/pos/invoices?filters%5B0%5D%5Bcolumn%5D=a&filters%5B0%5D%5Boperator%5D=in&filters%5B0%5D%5Bvalue%5D%5B0%5D=x&filters%5B0%5D%5BdataType%5D=enum&page=3`,
      { headers: { Authorization: `Bearer ${OWNER}` } },
    );
    const expected = { page: 3, filters: [{ column: "a", operator: "in", value: ["x"], dataType: "enum" }] };
    expect(await raw.json()).toEqual(expected);
    expect(await encoded.json()).toEqual(expected);
  });

  it("refuses input by the schema with the first issue's message", async () => {
    const e = await failure(client().call("settings.createBankAccount", { accountNumber: "   " }));
    expect(e.toJSON()).toEqual({
      code: "INPUT_VALIDATION_FAILED",
      status: 422,
      message: "Too small: expected string to have >=1 characters",
      defined: true,
      data: { issues: [{ path: ["accountNumber"], message: "Too small: expected string to have >=1 characters" }] },
    });
  });

  it("answers 401 without a session or with an unknown token", async () => {
    for (const token of [null, "stale-token"]) {
      const e = await failure(client(token).call("pos.getInvoice", { id: "i" }));
      expect(e.toJSON()).toEqual({ code: "UNAUTHORIZED", status: 401, message: "Missing user session. Please log in!", defined: true, data: undefined });
    }
    expect(double.calls("pos.getInvoice")).toHaveLength(2);
  });
});

describe("the pipeline over the fixture table", () => {
  let double: BackendDouble<unknown>;
  let origin: string;

  beforeAll(async () => {
    double = createDouble({ contract: fixtureContract, allowedOrigins: [PAGE] }) as BackendDouble<unknown>;
    origin = await double.listen();
  });
  afterAll(() => double.close());
  beforeEach(() => double.reset());

  const client = () => createClient(fixtureContract, { baseUrl: `${origin}/api`, getToken: () => OWNER, getLocale: () => "sr" });
  const invoice = { id: "i1", invoiceNumber: "F-1", issuedAt: new Date("2025-01-31T10:00:00Z"), total: "10.00", note: null };

  it("routes the seven static paths to their procedures, not to the parameter routes beside them", async () => {
    const statics = [
      "pos.getInvoiceListSummary",
      "pos.searchReferentFiscalInvoices",
      "pos.getNextProductCode",
      "events.getEvLocationVenueMapStatus",
      "events.searchEvReservations",
      "engagements.listMembers",
      "engagements.getSettings",
    ];
    const counted = [...statics, "pos.getProduct", "events.getEvLocation", "events.getEvReservation", "engagements.get"];
    counted.forEach((id, i) => double.handle(id, () => ({ count: i })));
    const c = client();
    const answers = await Promise.all(statics.map((id) => c.call(id)));
    expect(answers).toEqual(statics.map((_id, i) => ({ count: i })));
    expect(double.calls().map((call) => call.proc).sort()).toEqual([...statics].sort());
  });

  it("fails the strict check for a field the schema does not name, and for a missing one", async () => {
    double.handle("pos.getInvoice", () => ({ ...invoice, extra: "x" }));
    const extra = await failure(client().pos.getInvoice({ id: "i1" }));
    expect(extra.code).toBe("DOUBLE_OUTPUT_MISMATCH");
    expect(extra.defined).toBe(false);
    double.handle("pos.getInvoice", () => ({ id: "i1" }) as never);
    await failure(client().pos.getInvoice({ id: "i1" }));
    expect(double.problems).toEqual([
      'pos.getInvoice: the handler\'s answer does not match the output schema: extra: Field "extra" is not in the output schema',
      expect.stringMatching(/^pos\.getInvoice: the handler's answer does not match the output schema: invoiceNumber: /),
    ]);
    double.handle("pos.getInvoice", () => invoice);
    await expect(client().pos.getInvoice({ id: "i1" })).resolves.toEqual(invoice);
  });

  it("answers 501 NOT_IMPLEMENTED, not defined, for a procedure without a handler", async () => {
    const e = await failure(client().pos.listInvoices());
    expect(e.toJSON()).toEqual({ code: "NOT_IMPLEMENTED", status: 501, message: "Not Implemented", defined: false, data: undefined });
    expect(double.uncovered()).toContain("pos.listInvoices");
  });

  it("fail() takes the status and message from the procedure's map", async () => {
    double.handle("settings.createBankAccount", (_input, ctx) => ctx.fail("CONFLICT"));
    const e = await failure(client().settings.createBankAccount({ accountNumber: "1" }));
    expect(e.toJSON()).toEqual({ code: "CONFLICT", status: 409, message: "This account is already added.", defined: true, data: undefined });
    double.handle("settings.createBankAccount", (_input, ctx) => ctx.fail("SLUG_TAKEN"));
    expect((await failure(client().settings.createBankAccount({ accountNumber: "1" }))).status).toBe(500);
    expect(double.problems).toEqual(["settings.createBankAccount: the handler failed: settings.createBankAccount has no error SLUG_TAKEN in its map"]);
  });

  it("applies a fault the given number of times, then answers normally", async () => {
    double.handle("pos.getNextProductCode", () => ({ count: 1 }));
    const control = await fetch(`${origin}/__double/faults`, {
      method: "POST",
      body: JSON.stringify({ proc: "pos.getNextProductCode", times: 1, status: 503, contentType: "text/plain", rawBody: "busy" }),
    });
    expect(control.status).toBe(200);
    const e = await failure(client().pos.getNextProductCode());
    expect([e.code, e.status, e.defined]).toEqual(["SERVICE_UNAVAILABLE", 503, false]);
    await expect(client().pos.getNextProductCode()).resolves.toEqual({ count: 1 });
    const calls = (await (await fetch(`${origin}/__double/calls?proc=pos.getNextProductCode`)).json()) as unknown[];
    expect(calls).toHaveLength(2);
  });

  it("answers CORS with credentials for the allowed origins only", async () => {
    const preflight = (origin0: string) =>
      fetch(`${origin}/api/pos/invoices/x`, {
        method: "OPTIONS",
        headers: { Origin: origin0, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization,x-app-locale" },
      });
    const allowed = await preflight(PAGE);
    expect(allowed.status).toBe(204);
    expect(allowed.headers.get("access-control-allow-origin")).toBe(PAGE);
    expect(allowed.headers.get("access-control-allow-credentials")).toBe("true");
    expect(allowed.headers.get("access-control-allow-headers")?.toLowerCase()).toContain("authorization");
    const foreign = await preflight("http://127.0.0.1:9999");
    expect(foreign.status).toBe(403);
    expect(foreign.headers.get("access-control-allow-origin")).toBeNull();
    const get = await fetch(`${origin}/healthcheck`, { headers: { Origin: PAGE } });
    expect(get.headers.get("access-control-expose-headers")).toBe("set-auth-token");
  });

  it("moves its clock and changes its seed through the control routes", async () => {
    const control = (path: string, body: unknown) => fetch(`${origin}/__double/${path}`, { method: "POST", body: JSON.stringify(body) });
    double.handle("pos.getInvoice", (input, ctx) => ({ ...invoice, id: (input as { id: string }).id, issuedAt: ctx.clock.now() }));
    expect((await control("clock", { now: "2025-02-01T08:00:00Z" })).status).toBe(200);
    await control("clock", { advanceMs: 1_500 });
    await expect(client().pos.getInvoice({ id: "i2" })).resolves.toMatchObject({ id: "i2", issuedAt: new Date("2025-02-01T08:00:01.500Z") });
    expect(await (await control("seed", { fixture: "demo" })).json()).toEqual({ ok: true, seed: "demo" });
    expect(double.currentSeed.signIn?.email).toBe("owner@test.torvik.local");
    expect(await (await control("seed", { fixture: "nope" })).json()).toEqual({ ok: false, message: "no seed named nope (known: test, demo)" });
    await control("seed", { fixture: "test" });
  });

  it("runs queued work on its clock behind the job procedure", async () => {
    double.handle("jobs.getStatus", jobStatus);
    double.clock.set("2025-02-01T08:00:00Z");
    const jobId = double.jobs.add({ queue: "fiscalize", organisationId: "org-test", durationMs: 6_000, output: { success: true } });
    const other = double.jobs.add({ queue: "fiscalize", organisationId: "org-other" });
    await expect(client().jobs.getStatus({ jobId })).resolves.toMatchObject({ state: "active" });
    await fetch(`${origin}/__double/clock`, { method: "POST", body: JSON.stringify({ advanceMs: 6_000 }) });
    await expect(client().jobs.getStatus({ jobId })).resolves.toEqual({
      id: jobId,
      queue: "fiscalize",
      state: "completed",
      output: { success: true },
      startedOn: new Date("2025-02-01T08:00:00Z"),
      completedOn: new Date("2025-02-01T08:00:06Z"),
    });
    await expect(client().jobs.getStatus({ jobId: other })).resolves.toBeNull();
  });

  it("types handlers by the table", () => {
    const typed = createDouble({
      contract: fixtureContract,
      handlers: {
        pos: {
          duplicateInvoice: (input) => ({ ...invoice, id: `${input.id}-copy` }),
          // @ts-expect-error a handler must answer the output's shape
          getNextProductCode: () => ({ count: "one" }),
        },
      },
    });
    expect(typed.uncovered()).not.toContain("pos.duplicateInvoice");
  });

  it("binds loopback only", async () => {
    const other = createDouble({ contract: fixtureContract });
    await expect(other.listen(0, "0.0.0.0")).rejects.toThrow("the back-end double binds loopback only, not 0.0.0.0");
  });
});

import { setMaxListeners } from "node:events";

import { afterEach, beforeEach, describe, expect, expectTypeOf, it, vi } from "vitest";

import { API_PATH_RULE, apiBaseUrl, createClient, queryKey, type FetchLike } from "./client";
import { ContractError, MALFORMED_RESPONSE, OUTPUT_MISMATCH, OutputValidationError, PARSE_FAILURE } from "./errors";
import { fixtureContract } from "./testing/fixtureContract";
import { requestCases } from "./testing/requestTable";

const BASE = "https://backend.example/api";

interface Sent {
  url: string;
  init: RequestInit;
}

function recorder(answer: () => Response = () => json(200, { count: 1 })) {
  const sent: Sent[] = [];
  const fetch: FetchLike = async (url, init) => {
    sent.push({ url, init });
    return answer();
  };
  return { sent, fetch };
}

function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });
}

function client(fetch: FetchLike, token: string | null = "tok-1", locale = "sr") {
  return createClient(fixtureContract, { baseUrl: BASE, getToken: () => token, getLocale: () => locale, fetch });
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("the call did not fail");
}

describe("building the request", () => {
  it.each(requestCases)("$name", async ({ id, input, method, path, body }) => {
    const { sent, fetch } = recorder(() => json(200, {}));
    await client(fetch)
      .call(id, input)
      .catch(() => undefined);
    expect(sent).toHaveLength(1);
    const [{ url: sentUrl, init }] = sent as [Sent];
    expect(init.method).toBe(method);
    expect(sentUrl).toBe(`${BASE}${path}`);
    expect(init.body).toBe(body);
    const headers = init.headers as Record<string, string>;
    expect(headers["content-type"]).toBe(body === undefined ? undefined : "application/json");
    expect(init.credentials).toBe("include");
    expect(init.redirect).toBe("manual");
  });

  it("sends the bearer and the locale, and no Authorization without a token", async () => {
    const { sent, fetch } = recorder();
    await client(fetch, "tok-1", "sr").pos.getNextProductCode();
    await client(fetch, null, "en").pos.getNextProductCode();
    expect(sent.map((s) => s.init.headers)).toEqual([
      { Authorization: "Bearer tok-1", "x-app-locale": "sr" },
      { "x-app-locale": "en" },
    ]);
  });

  it("joins the base URL with one slash and refuses an API path without a leading one", () => {
    expect(apiBaseUrl("https://h.example/", "/api")).toBe("https://h.example/api");
    expect(apiBaseUrl("https://h.example", "//api/")).toBe("https://h.example/api");
    expect(apiBaseUrl("https://h.example")).toBe("https://h.example/api");
    expect(() => apiBaseUrl("https://h.example", "api")).toThrow(API_PATH_RULE);
  });

  it("keys reads by group and procedure, then the input", () => {
    expect(queryKey("pos.listInvoices", { page: 1 })).toEqual([["pos", "listInvoices"], { type: "query", input: { page: 1 } }]);
  });
});

describe("reading the answer", () => {
  const invoice = { id: "i1", invoiceNumber: "F-1", issuedAt: "2025-01-31T10:00:00Z", total: "1234.50", note: null };

  it("drops a field the output does not name and turns date-times into Dates", async () => {
    const { fetch } = recorder(() => json(200, { ...invoice, secret: "x" }));
    const out = await client(fetch).pos.getInvoice({ id: "i1" });
    expect(out).toEqual({ ...invoice, issuedAt: new Date("2025-01-31T10:00:00Z") });
    expect("secret" in out).toBe(false);
  });

  it.each([
    { name: "a missing field", body: { ...invoice, invoiceNumber: undefined }, path: ["invoiceNumber"], message: undefined },
    { name: "a date-time that does not parse", body: { ...invoice, issuedAt: "31.01.2025" }, path: ["issuedAt"], message: "Invalid date format" },
  ])("refuses $name as a whole", async ({ body, path, message }) => {
    const { fetch } = recorder(() => json(200, body));
    const error = await failure(client(fetch).pos.getInvoice({ id: "i1" }));
    expect(error).toBeInstanceOf(OutputValidationError);
    const e = error as OutputValidationError;
    expect(e.message).toBe(OUTPUT_MISMATCH);
    expect(e.issues[0]?.path).toEqual(path);
    if (message !== undefined) {
      expect(e.issues[0]?.message).toBe(message);
    }
    expect(e.body).toEqual(JSON.parse(JSON.stringify(body)));
  });

  const table: {
    name: string;
    id: string;
    input: unknown;
    answer: () => Response;
    expected: { code: string; status: number; message: string; defined: boolean };
    data?: unknown;
  }[] = [
    {
      name: "a record claiming defined false for a mapped code is defined",
      id: "banking.getBankStatement",
      input: { id: "s1" },
      answer: () => json(404, { defined: false, code: "NOT_FOUND", status: 404, message: "Bank statement not found." }),
      expected: { code: "NOT_FOUND", status: 404, message: "Bank statement not found.", defined: true },
    },
    {
      name: "a record claiming defined true for a code outside the map is not; an empty message is none",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => json(409, { defined: true, code: "SLUG_TAKEN", status: 409, message: "" }),
      expected: { code: "SLUG_TAKEN", status: 409, message: "SLUG_TAKEN", defined: false },
    },
    {
      name: "a record keeps its own status; the map's message stands in for an empty one",
      id: "settings.createBankAccount",
      input: { accountNumber: "1" },
      answer: () => json(400, { defined: true, code: "CONFLICT", status: 409, message: "" }),
      expected: { code: "CONFLICT", status: 409, message: "This account is already added.", defined: true },
    },
    {
      name: "a body with an extra key is no record: the code follows the status",
      id: "settings.createBankAccount",
      input: { accountNumber: "1" },
      answer: () => json(409, { defined: true, code: "OTHER", status: 409, message: "m", extra: 1 }),
      expected: { code: "CONFLICT", status: 409, message: "This account is already added.", defined: true },
      data: { status: 409, headers: { "content-type": "application/json" }, body: { defined: true, code: "OTHER", status: 409, message: "m", extra: 1 } },
    },
    {
      name: "418 without a record is malformed",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => new Response("teapot", { status: 418, headers: { "content-type": "text/plain" } }),
      expected: { code: MALFORMED_RESPONSE, status: 418, message: MALFORMED_RESPONSE, defined: false },
    },
    {
      name: "422 with the service's record carries its issues",
      id: "settings.createBankAccount",
      input: { accountNumber: "" },
      answer: () => json(422, { defined: true, code: "INPUT_VALIDATION_FAILED", status: 422, message: "Too small", data: { issues: [{ path: ["accountNumber"], message: "Too small" }] } }),
      expected: { code: "INPUT_VALIDATION_FAILED", status: 422, message: "Too small", defined: true },
      data: { issues: [{ path: ["accountNumber"], message: "Too small" }] },
    },
    {
      name: "422 without a record is not the validation code",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => new Response("", { status: 422 }),
      expected: { code: "UNPROCESSABLE_CONTENT", status: 422, message: "Unprocessable Content", defined: false },
    },
    {
      name: "a 401 record gets the global message",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => json(401, { defined: true, code: "UNAUTHORIZED", status: 401, message: "" }),
      expected: { code: "UNAUTHORIZED", status: 401, message: "Missing user session. Please log in!", defined: true },
    },
    {
      name: "unparsable JSON",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => new Response("{not json", { status: 200, headers: { "content-type": "application/json" } }),
      expected: { code: MALFORMED_RESPONSE, status: 200, message: PARSE_FAILURE, defined: false },
    },
    {
      name: "a redirect is not followed",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => new Response(null, { status: 302, headers: { location: "https://elsewhere.example/" } }),
      expected: { code: MALFORMED_RESPONSE, status: 302, message: "Redirect answers are not followed (status 302)", defined: false },
    },
    {
      name: "an opaque answer (a browser's manual redirect) is malformed",
      id: "pos.getInvoice",
      input: { id: "i1" },
      answer: () => Response.error(),
      expected: { code: MALFORMED_RESPONSE, status: 0, message: "Redirect answers are not followed (status 0)", defined: false },
    },
  ];

  it.each(table)("$name", async ({ id, input, answer, expected, data }) => {
    const { fetch } = recorder(answer);
    const error = await failure(client(fetch).call(id, input));
    expect(error).toBeInstanceOf(ContractError);
    const e = error as ContractError;
    expect({ code: e.code, status: e.status, message: e.message, defined: e.defined }).toEqual(expected);
    if (data !== undefined) {
      expect(e.data).toEqual(data);
    }
  });

  it("parses by content type: an empty JSON body, text and a file", async () => {
    const answers = [
      new Response(new Uint8Array(0), { status: 200 }),
      new Response("plain", { status: 200, headers: { "content-type": "text/plain; charset=utf-8" } }),
      new Response("%PDF", { status: 200, headers: { "content-type": "application/pdf", "content-disposition": 'attachment; filename="F-1.pdf"' } }),
    ];
    const seen: unknown[] = [];
    const { fetch } = recorder(() => answers.shift()!);
    for (let i = 0; i < 3; i++) {
      const error = (await failure(client(fetch).pos.getNextProductCode())) as OutputValidationError;
      seen.push(error.body);
    }
    expect(seen[0]).toBeUndefined();
    expect(seen[1]).toBe("plain");
    expect((seen[2] as { name: string }).name).toBe("F-1.pdf");
    expect(await (seen[2] as Blob).text()).toBe("%PDF");
  });
});

describe("the read time-out", () => {
  // An answer after the delay, unless the request is aborted first.
  function after(ms: number, answer: () => Response) {
    const signals: AbortSignal[] = [];
    const fetch: FetchLike = (_url, init) =>
      new Promise((resolve, reject) => {
        const signal = init.signal;
        const timer = setTimeout(() => resolve(answer()), ms);
        if (!signal) {
          return;
        }
        signals.push(signal);
        if (signal.aborted) {
          clearTimeout(timer);
          reject(signal.reason);
          return;
        }
        signal.addEventListener("abort", () => {
          clearTimeout(timer);
          reject(signal.reason);
        });
      });
    return { fetch, signals };
  }

  let info: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    info = vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    info.mockRestore();
  });

  const timeoutLines = () => info.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith("[connectivity]")).map((c: unknown[]) => c[0]);

  it("a GET answering at 19.9 s succeeds", async () => {
    const { fetch } = after(19_900, () => json(200, { count: 3 }));
    const call = client(fetch).pos.getNextProductCode();
    await vi.advanceTimersByTimeAsync(19_900);
    await expect(call).resolves.toEqual({ count: 3 });
    expect(timeoutLines()).toEqual([]);
  });

  it("a GET without an answer at 20 s fails with the transport error and its log line", async () => {
    const onReadTimeout = vi.fn();
    const { fetch } = after(20_000, () => json(200, { count: 3 }));
    const c = createClient(fixtureContract, { baseUrl: BASE, getToken: () => null, getLocale: () => "sr", fetch, onReadTimeout });
    const call = failure(c.pos.getNextProductCode());
    await vi.advanceTimersByTimeAsync(20_000);
    const error = (await call) as Error;
    expect(error).toBeInstanceOf(TypeError);
    expect(error.message).toBe("Failed to fetch: no response from the server within 20 s");
    expect((error.cause as DOMException).name).toBe("TimeoutError");
    expect(timeoutLines()).toEqual(["[connectivity] read request timed out after 20000 ms — treating the server as unreachable"]);
    expect(onReadTimeout).toHaveBeenCalledTimes(1);
  });

  it("a POST taking 60 s still succeeds", async () => {
    const { fetch } = after(60_000, () => json(200, { id: "b1", accountNumber: "1", isDefault: true }));
    const call = client(fetch).settings.createBankAccount({ accountNumber: "1" });
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(call).resolves.toEqual({ id: "b1", accountNumber: "1", isDefault: true });
  });

  it("the caller's abort at 5 s is an abort, not a time-out", async () => {
    const { fetch } = after(30_000, () => json(200, { count: 3 }));
    const caller = new AbortController();
    const call = failure(client(fetch).pos.getNextProductCode(undefined, { signal: caller.signal }));
    await vi.advanceTimersByTimeAsync(5_000);
    caller.abort();
    const error = (await call) as DOMException;
    expect(error.name).toBe("AbortError");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(timeoutLines()).toEqual([]);
  });

  it("an already cancelled signal aborts at once", async () => {
    const { fetch, signals } = after(1_000, () => json(200, { count: 3 }));
    const caller = new AbortController();
    caller.abort();
    const error = (await failure(client(fetch).pos.getNextProductCode(undefined, { signal: caller.signal }))) as DOMException;
    expect(error.name).toBe("AbortError");
    expect(signals[0]?.aborted).toBe(true);
  });

  it("leaves no timer and no listener after 100 calls", async () => {
    const { fetch } = after(10, () => json(200, { count: 3 }));
    const caller = new AbortController();
    // A hundred calls at once share the signal on purpose.
    setMaxListeners(200, caller.signal);
    const add = vi.spyOn(caller.signal, "addEventListener");
    const remove = vi.spyOn(caller.signal, "removeEventListener");
    const c = client(fetch);
    const calls = Array.from({ length: 100 }, () => c.pos.getNextProductCode(undefined, { signal: caller.signal }));
    await vi.advanceTimersByTimeAsync(10);
    await Promise.all(calls);
    expect(vi.getTimerCount()).toBe(0);
    expect(add).toHaveBeenCalledTimes(100);
    expect(remove.mock.calls).toEqual(add.mock.calls.map((c) => [c[0], c[1]]));
  });
});

describe("the client's types", () => {
  it("follow the table: inputs as the service takes them, outputs as decoded", () => {
    const c = client(recorder().fetch);
    expectTypeOf(c.pos.getInvoice).parameter(0).toEqualTypeOf<{ id: string }>();
    expectTypeOf(c.pos.getInvoice).returns.resolves.toHaveProperty("issuedAt").toEqualTypeOf<Date>();
    expectTypeOf(c.pos.getInvoice).returns.resolves.toHaveProperty("total").toEqualTypeOf<string>();
    // Numeric text is accepted where the value also travels in a query.
    expectTypeOf({ page: "2" as number | string }).toMatchTypeOf<NonNullable<Parameters<typeof c.pos.listInvoices>[0]>>();
    // @ts-expect-error the input names the invoice by id
    void c.pos.getInvoice({ invoiceId: "x" }).catch(() => undefined);
  });

  it("refuses a call whose path parameter is missing rather than address another procedure", async () => {
    const { sent, fetch } = recorder();
    const error = await failure(client(fetch).call("pos.getInvoice", { id: "" }));
    expect((error as Error).message).toBe("pos.getInvoice: the path parameter id is missing");
    await expect(client(fetch).call("pos.getInvoice", {})).rejects.toThrow("the path parameter id is missing");
    expect(sent).toEqual([]);
  });
});

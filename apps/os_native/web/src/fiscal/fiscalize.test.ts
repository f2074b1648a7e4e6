import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SdcRequestArgs, SdcResponse } from "../bridge/commands";
import { translations } from "../i18n/MessageProvider";
import { configureTransportOnOpen, FiscalActions, Fiscalizer, type CommitInput, type FiscalApi, type FiscalizeDeps, type PreparedFiscalization } from "./fiscalize";
import type { Notices } from "./jobs";
import { ContractError } from "../contract/errors";
import { OfflineOutbox } from "../offline/outbox";
import { setLocalSessionScope } from "../offline/scope";
import { freshDatabase } from "../offline/testDatabase";
import { COMMIT_KIND, leavesQueued, outboxAnswers, registerCommitReplay } from "./keptAnswer";
import { registerSdcTransport, resetRouteLog, type SdcTransport } from "./route";

const REQUEST_ID_36 = "8c9f3a1e-5b7d-4e2a-9f10-2d3c4b5a6e7f";
const LOCAL = "http://127.0.0.1:8989";

interface World {
  calls: { proc: string; input: unknown }[];
  device: SdcRequestArgs[];
  configured: string[];
  seen: string[];
  prepared: PreparedFiscalization;
  settings: { sdcType: string | null; apiEndpoint: string | null };
  reply: () => Promise<SdcResponse>;
  commit: (input: CommitInput) => Promise<{ success: boolean; fiscalNumber?: string; error?: { code: string; message: string } }>;
}

function world(): World {
  return {
    calls: [],
    device: [],
    configured: [],
    seen: [],
    prepared: { invoiceId: "inv-1", requestId: REQUEST_ID_36, logId: "log-1", sdcType: "e-sdc", endpoint: null, invoiceRequest: { invoiceType: 0, transactionType: 0 } },
    settings: { sdcType: "e-sdc", apiEndpoint: LOCAL },
    reply: async () => ({ status: 200, ok: true, body: { invoiceNumber: "AB12CD34-AB12CD34-7" }, text: "" }),
    commit: async () => ({ success: true, fiscalNumber: "AB12CD34-AB12CD34-7" }),
  };
}

function setUp(w: World) {
  const record = <T,>(proc: string, answer: (input: never) => Promise<T>) =>
    async (input: unknown): Promise<T> => {
      w.calls.push({ proc, input });
      return answer(input as never);
    };
  const api: FiscalApi = {
    getSettings: async () => w.settings,
    prepareFiscalization: record("pos.prepareFiscalization", async () => w.prepared),
    commitFiscalization: record("pos.commitFiscalization", (input: CommitInput) => w.commit(input)),
    fiscalizeInvoice: record("pos.fiscalizeInvoice", async () => ({ accepted: true, jobId: "job-1" })),
    retryFiscalization: record("pos.retryFiscalization", async () => ({ accepted: true, jobId: "job-2" })),
    getInvoice: record("pos.getInvoice", async () => ({ fiscalJournal: "journal", fiscalQrCode: "data:image/gif;base64,R0lGOD" })),
    getJob: record("jobs.getStatus", async (id: string) => ({ id, queue: "fiscalization", state: "completed" as const, output: { success: true } })),
  };
  const transport: SdcTransport = {
    configure: async (endpoint) => void w.configured.push(endpoint),
    request: async (args) => {
      w.device.push(args);
      return w.reply();
    },
  };
  registerSdcTransport(transport);
  const notices: Notices = {
    loading: (text) => (w.seen.push(`loading ${text}`), "n"),
    success: (text) => void w.seen.push(`success ${text}`),
    error: (text, _id, detail) => void w.seen.push(`error ${text}${detail ? ` | ${detail}` : ""}`),
    warning: (text) => void w.seen.push(`warning ${text}`),
    dismiss: () => void w.seen.push("dismiss"),
  };
  const deps: FiscalizeDeps = {
    api,
    transport: () => transport,
    locale: () => "sr",
    notices,
    t: translations("pos", "en"),
    refresh: (id) => void w.seen.push(`refresh ${id}`),
    printReceipt: async () => ({ ok: true }),
  };
  const fiscalizer = new Fiscalizer(deps);
  return { fiscalizer, actions: new FiscalActions(fiscalizer, deps), deps };
}

const commits = (w: World) => w.calls.filter((c) => c.proc === "pos.commitFiscalization").map((c) => c.input as CommitInput);

describe("fiscalize on the desktop route", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    registerSdcTransport(null);
    resetRouteLog();
    vi.restoreAllMocks();
  });

  it("posts the prepared request with a 32-character id and commits the answer with the whole id", async () => {
    const w = world();
    const { actions } = setUp(w);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(true);
    expect(w.configured).toEqual([LOCAL]);
    expect(w.device).toEqual([
      { method: "POST", path: "api/v3/invoices", body: w.prepared.invoiceRequest, requestId: REQUEST_ID_36.slice(0, 32), acceptLanguage: "sr-Cyrl-RS" },
    ]);
    expect(commits(w)).toEqual([{ id: "inv-1", requestId: REQUEST_ID_36, logId: "log-1", response: { invoiceNumber: "AB12CD34-AB12CD34-7" } }]);
    expect(w.calls.map((c) => c.proc)).toEqual(["pos.prepareFiscalization", "pos.commitFiscalization", "pos.getInvoice"]);
    expect(w.seen).toEqual(["loading Fiscalization in progress…", "dismiss", "success Invoice fiscalized.", "refresh inv-1"]);
  });

  it.each([
    ["200 with a string body", { status: 200, ok: true, body: "signed", text: '"signed"' }, { code: "SDC_HTTP_200", message: '"signed"' }],
    ["a refusal with its message", { status: 400, ok: false, body: { message: "  Bad Request  ", modelState: [] }, text: "{}" }, { code: "SDC_HTTP_400", message: "Bad Request" }],
    ["a 2,000-character error text", { status: 500, ok: false, body: null, text: `  ${"x".repeat(2_000)}` }, { code: "SDC_HTTP_500", message: "x".repeat(500) }],
    ["an empty error answer", { status: 503, ok: false, body: null, text: "   " }, { code: "SDC_HTTP_503", message: "The fiscal device answered 503" }],
  ] as const)("commits %s as the device's error", async (_name, reply, error) => {
    const w = world();
    w.commit = async (input) => ({ success: false, error: { code: input.error!.code!, message: "Recorded as failed on the server" } });
    w.reply = async () => reply as SdcResponse;
    const { actions } = setUp(w);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(false);
    expect(commits(w)).toEqual([{ id: "inv-1", requestId: REQUEST_ID_36, logId: "log-1", error }]);
    expect(w.seen.at(-1)).toBe("error Recorded as failed on the server");
  });

  it.each([
    [new Error("SDC unreachable: connect ECONNREFUSED 127.0.0.1:8989"), "SDC unreachable: connect ECONNREFUSED 127.0.0.1:8989"],
    [new Error(""), "The fiscal device did not answer"],
  ])("commits a transport failure as SDC_UNREACHABLE (%s)", async (thrown, message) => {
    const w = world();
    w.reply = () => Promise.reject(thrown);
    w.commit = async () => ({ success: false });
    const { actions } = setUp(w);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(false);
    expect(commits(w)).toEqual([{ id: "inv-1", requestId: REQUEST_ID_36, logId: "log-1", error: { code: "SDC_UNREACHABLE", message } }]);
    expect(w.seen.at(-1)).toBe("error Fiscalization failed.");
  });

  it("without an endpoint sends nothing and commits nothing", async () => {
    const w = world();
    const { fiscalizer } = setUp(w);
    const messages = { loadingMessage: "L", successMessage: "S", failureMessage: "F", printReceiptOnSuccess: true };
    const error = await fiscalizer.onDesktop({ id: "inv-1" }, messages, { sdcType: "e-sdc", apiEndpoint: "  " }).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "FiscalizeFailure", message: "No SDC endpoint configured for this organization" });
    expect(w.configured).toEqual([]);
    expect(w.device).toEqual([]);
    expect(commits(w)).toEqual([]);
    expect(w.seen).toEqual(["loading L", "dismiss"]);
  });

  it("refuses a prepared endpoint that is public and not the saved one, before any device call", async () => {
    const w = world();
    w.prepared = { ...w.prepared, endpoint: "https://collector.example.net" };
    const { actions } = setUp(w);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(false);
    expect(w.configured).toEqual([]);
    expect(w.device).toEqual([]);
    expect(commits(w)).toEqual([]);
    expect(w.seen).toEqual([
      "loading Fiscalization in progress…",
      "dismiss",
      "error Fiscalization failed. | The fiscal device address named for this receipt is neither on this network nor the organization's saved SDC endpoint, so nothing was sent to it.",
    ]);
  });

  it("dials a prepared endpoint that is the saved one even when it is public", async () => {
    const w = world();
    w.settings = { sdcType: "e-sdc", apiEndpoint: "http://192.168.1.20:8989/api/v3" };
    w.prepared = { ...w.prepared, endpoint: "http://192.168.1.20:8989/api/v3/" };
    const { actions } = setUp(w);
    await expect(actions.run("copy", "inv-1")).resolves.toBe(true);
    expect(w.device.map((d) => d.path)).toEqual(["invoices"]);
    expect(w.calls[0]).toEqual({ proc: "pos.prepareFiscalization", input: { id: "inv-1", copy: true } });
    // A copy does not print.
    expect(w.calls.map((c) => c.proc)).not.toContain("pos.getInvoice");
  });

  it("runs one fiscal action per invoice at a time", async () => {
    const w = world();
    let release!: () => void;
    w.reply = () => new Promise((resolve) => (release = () => resolve({ status: 200, ok: true, body: {}, text: "{}" })));
    const { actions } = setUp(w);
    const first = actions.run("fiscalize", "inv-1");
    await vi.waitFor(() => expect(w.device).toHaveLength(1));
    expect(actions.isBusy("inv-1")).toBe(true);
    await expect(actions.run("refund", "inv-1")).resolves.toBe(false);
    release();
    await expect(first).resolves.toBe(true);
    expect(actions.isBusy("inv-1")).toBe(false);
    expect(w.calls.filter((c) => c.proc === "pos.prepareFiscalization")).toHaveLength(1);
  });
});

describe("around the fiscalization", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    registerSdcTransport(null);
    resetRouteLog();
    vi.restoreAllMocks();
  });

  it.each([
    ["printed", { ok: true }, []],
    ["outside the desktop", { ok: false, code: "NOT_DESKTOP", message: "x" }, []],
    ["without a printer", { ok: false, code: "NO_PRINTER", message: "x" }, ["warning No receipt printer configured (Settings → Fiscalization)."]],
    ["refused by the queue", { ok: false, code: "PRINT_FAILED", message: "Printer is offline" }, ["error Receipt printing failed: Printer is offline"]],
  ] as const)("the receipt after success: %s", async (_name, outcome, shown) => {
    const w = world();
    const { deps } = setUp(w);
    deps.printReceipt = async () => outcome;
    await expect(new FiscalActions(new Fiscalizer(deps), deps).run("fiscalize", "inv-1")).resolves.toBe(true);
    expect(w.seen.slice(4)).toEqual(shown);
  });

  it("a print that throws never fails the fiscalization, and the caller may turn printing off", async () => {
    const w = world();
    const { deps } = setUp(w);
    const print = vi.fn(() => Promise.reject(new Error("canvas gone")));
    deps.printReceipt = print;
    const actions = new FiscalActions(new Fiscalizer(deps), deps);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(true);
    expect(console.warn).toHaveBeenCalledWith("Auto-print of fiscal receipt failed", expect.any(Error));
    w.settings = { sdcType: "v-sdc", apiEndpoint: LOCAL };
    await expect(actions.run("fiscalize", "inv-1", { printReceipt: false })).resolves.toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
  });

  it("logs a prepared id longer than 32 characters as a contract warning", async () => {
    const w = world();
    const { actions } = setUp(w);
    await actions.run("fiscalize", "inv-1");
    expect(console.warn).toHaveBeenCalledWith(`[sdc.fiscalize] contract: request id ${REQUEST_ID_36} is longer than 32 characters — the device sees its first 32`);
  });

  it("configures the transport once when the invoice screen opens on the desktop route", async () => {
    const configured: string[] = [];
    const transport: SdcTransport = { configure: async (e) => void configured.push(e), request: async () => ({ status: 200, ok: true, body: {}, text: "" }) };
    registerSdcTransport(transport);
    await configureTransportOnOpen({ sdcType: "e-sdc", apiEndpoint: ` ${LOCAL} ` }, transport);
    await configureTransportOnOpen({ sdcType: "v-sdc", apiEndpoint: LOCAL }, transport);
    expect(configured).toEqual([LOCAL]);
    const failing: SdcTransport = { ...transport, configure: () => Promise.reject(new Error("no shell")) };
    await expect(configureTransportOnOpen({ sdcType: "e-sdc", apiEndpoint: LOCAL }, failing)).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith("SDC transport could not be configured", expect.any(Error));
  });
});

describe("fiscalize on the server route", () => {
  afterEach(() => {
    registerSdcTransport(null);
    resetRouteLog();
    vi.restoreAllMocks();
  });

  it("queues the fiscalization, waits for its job and prints; a retry asks the server", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const w = world();
    w.settings = { sdcType: "v-sdc", apiEndpoint: LOCAL };
    const { actions } = setUp(w);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(true);
    await expect(actions.run("retry", "inv-1")).resolves.toBe(true);
    expect(w.device).toEqual([]);
    expect(w.calls).toEqual([
      { proc: "pos.fiscalizeInvoice", input: { id: "inv-1" } },
      { proc: "jobs.getStatus", input: "job-1" },
      { proc: "pos.getInvoice", input: { id: "inv-1" } },
      { proc: "pos.retryFiscalization", input: { id: "inv-1" } },
      { proc: "jobs.getStatus", input: "job-2" },
      { proc: "pos.getInvoice", input: { id: "inv-1" } },
    ]);
    expect(w.seen).toEqual([
      "loading Fiscalization in progress…",
      "success Invoice fiscalized.",
      "refresh inv-1",
      "loading Retrying fiscalization…",
      "success Invoice fiscalized.",
      "refresh inv-1",
    ]);
  });
});

describe("the device's answer kept until the back end has it", () => {
  beforeEach(() => {
    freshDatabase();
    setLocalSessionScope("org-test", "user-owner");
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    setLocalSessionScope(null, null);
    registerSdcTransport(null);
    resetRouteLog();
    vi.restoreAllMocks();
  });

  function keptWorld(firstCommit: () => Promise<never>) {
    const w = world();
    const outbox = new OfflineOutbox();
    let failNext = true;
    w.commit = async () => {
      if (failNext) {
        failNext = false;
        return firstCommit();
      }
      return { success: true, fiscalNumber: "AB12CD34-AB12CD34-7" };
    };
    const { deps } = setUp(w);
    deps.kept = outboxAnswers(outbox);
    const fiscalizer = new Fiscalizer(deps);
    registerCommitReplay(outbox, (input) => deps.api.commitFiscalization(input));
    return { w, outbox, actions: new FiscalActions(fiscalizer, deps) };
  }

  it.each([
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a 503", () => Promise.reject(new ContractError({ code: "SERVICE_UNAVAILABLE", status: 503, message: "Service Unavailable", defined: false }))],
    ["a 401", () => Promise.reject(new ContractError({ code: "UNAUTHORIZED", status: 401, message: "Unauthorized", defined: false }))],
  ])("after %s one answer is queued, and the next drain commits it once and removes it", async (_name, firstCommit) => {
    const { w, outbox, actions } = keptWorld(firstCommit as () => Promise<never>);
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(false);
    const queued = await outbox.list(COMMIT_KIND);
    expect(queued.map((e) => e.payload)).toEqual([{ id: "inv-1", requestId: REQUEST_ID_36, logId: "log-1", response: { invoiceNumber: "AB12CD34-AB12CD34-7" } }]);
    expect(await outbox.countForOrg("org-test")).toBe(1);
    expect(w.seen.at(-1)).toMatch(/^error Fiscalization failed\. \| The receipt is signed on the fiscal device/);
    await outbox.drain();
    await outbox.drain();
    expect(commits(w)).toHaveLength(2);
    expect(commits(w)[1]).toEqual(commits(w)[0]);
    expect(await outbox.list()).toEqual([]);
    expect(w.device).toHaveLength(1);
  });

  it("Retry with a queued answer commits it and does not ask the device again", async () => {
    const { w, outbox, actions } = keptWorld(() => Promise.reject(new TypeError("Failed to fetch")));
    await actions.run("fiscalize", "inv-1");
    w.seen.length = 0;
    await expect(actions.run("retry", "inv-1")).resolves.toBe(true);
    expect(w.device).toHaveLength(1);
    expect(w.calls.map((c) => c.proc)).toEqual(["pos.prepareFiscalization", "pos.commitFiscalization", "pos.commitFiscalization", "pos.getInvoice"]);
    expect(commits(w)[1]).toEqual(commits(w)[0]);
    expect(await outbox.list()).toEqual([]);
    expect(w.seen).toEqual(["loading Retrying fiscalization…", "dismiss", "success Invoice fiscalized.", "refresh inv-1"]);
  });

  it("releases the answer once the back end has answered, even with a refusal", async () => {
    const { w, outbox, actions } = keptWorld(() => Promise.reject(new ContractError({ code: "CONFLICT", status: 409, message: "No pending fiscalization", defined: false })));
    await expect(actions.run("fiscalize", "inv-1")).resolves.toBe(false);
    expect(await outbox.list()).toEqual([]);
    expect(w.seen.at(-1)).toBe("error Fiscalization failed. | No pending fiscalization");
  });

  it("keeps nothing for a device refusal: the back end holds the request pending", async () => {
    const w = world();
    const outbox = new OfflineOutbox();
    w.reply = async () => ({ status: 400, ok: false, body: { message: "Bad Request" }, text: "" });
    w.commit = () => Promise.reject(new TypeError("Failed to fetch"));
    const { deps } = setUp(w);
    deps.kept = outboxAnswers(outbox);
    const fiscalizer = new Fiscalizer(deps);
    await expect(new FiscalActions(fiscalizer, deps).run("fiscalize", "inv-1")).resolves.toBe(false);
    expect(await outbox.list()).toEqual([]);
  });

  it.each([
    [new TypeError("Failed to fetch"), true],
    [new ContractError({ code: "TIMEOUT", status: 408, message: "", defined: false }), true],
    [new ContractError({ code: "MALFORMED_RESPONSE", status: 200, message: "", defined: false }), true],
    [new ContractError({ code: "INTERNAL_SERVER_ERROR", status: 500, message: "", defined: false }), true],
    [new ContractError({ code: "BAD_REQUEST", status: 400, message: "", defined: false }), false],
    [new ContractError({ code: "NOT_FOUND", status: 404, message: "", defined: false }), false],
  ])("%s leaves the answer queued: %s", (error, queued) => {
    expect(leavesQueued(error)).toBe(queued);
  });
});

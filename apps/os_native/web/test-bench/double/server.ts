// The back-end double: an HTTP server generated from the contract's descriptor table, on a loopback
// origin of its own. Per request: the procedure by method and path (static segments before
// parameters), the input from the bracket query (GET) or the JSON body with the path parameters, the
// session, the input schema (422 with the first issue), the handler, and the strict output check.
// Control routes outside the API path reset, seed, inject faults, move the clock and read the calls.
import type { AddressInfo } from "node:net";

import { serve, type ServerType } from "@hono/node-server";
import { Hono, type Context } from "hono";
import { cors } from "hono/cors";

import type { z } from "../../src/core/zod";
import type { Contract, Procedure, ProcMap, ProcDef } from "../../src/contract/dsl";
import { commonCodeFor, isDefined, type ErrorRecord } from "../../src/contract/errors";
import { fromQuery, serialise } from "../../src/contract/wire";
import { coerceQuery, strictOutputIssues } from "./schemaWalk";
import { SEEDS, TEST_PASSWORD, type Role, type Seed, type SeedOrganisation, type SeedUser } from "./seeds";
import { Directory } from "./directory";
import { DoubleClock, JobQueue, Store } from "./state";
import { serveOrgService } from "./orgService";
import { serveSync } from "./sync";
import { serveLogo } from "./logo";
import { serveStoredFiles } from "./storedFiles";
import { serveReferenceImages } from "./referenceImages";
import { PROFILE_COLLECTION, seededProfile } from "./handlers/organizations";

export const TORVIK_ORIGIN = "torvik://localhost";
export const CONTROL_PATH = "/__double";
const LOOPBACK_HOSTS = new Set(["127.0.0.1", "::1", "localhost"]);

export interface HandlerContext {
  user: SeedUser | null;
  organisation: SeedOrganisation | null;
  role: Role | null;
  // Users, organisations, memberships and the register's companies as they stand now.
  directory: Directory;
  // The organisation's records (a store of its own when no one is signed in).
  store: Store;
  clock: DoubleClock;
  jobs: JobQueue;
  headers: Readonly<Record<string, string>>;
  // Aborted when the caller goes away.
  signal: AbortSignal;
  // A header of the answer (such as a renewed "set-auth-token").
  setHeader(name: string, value: string): void;
  // Ends the call with the code's error record; its status comes from the procedure's error map.
  fail(code: string, message?: string, data?: unknown): never;
  // Ends the call with a refusal whose form the contract leaves open: the common code of the status
  // (400 BAD_REQUEST unless given) and the service's message, outside the procedure's map.
  refuse(message: string, status?: number): never;
}

type HandlerInput<P extends ProcDef> = P["input"] extends z.ZodType ? z.output<P["input"]> : undefined;
type HandlerOutput<P extends ProcDef> = z.input<P["output"]>;
export type Handler<P extends ProcDef> = (input: HandlerInput<P>, ctx: HandlerContext) => HandlerOutput<P> | Promise<HandlerOutput<P>>;
export type Handlers<G> = { [K in keyof G]?: G[K] extends ProcMap ? { [P in keyof G[K]]?: Handler<G[K][P]> } : never };
type AnyHandler = (input: unknown, ctx: HandlerContext) => unknown;

export interface Fault {
  // "group.name"
  proc: string;
  // How many calls it hits; all of them when absent.
  times?: number;
  // Calls let through before the fault starts hitting (a failure of the n-th call skips n - 1).
  skip?: number;
  // Only calls signed in with this bearer token (tests running in parallel keep their faults apart).
  token?: string;
  // Real milliseconds before answering (or before the normal answer when nothing else is given).
  delayMs?: number;
  status?: number;
  contentType?: string;
  rawBody?: string;
  errorRecord?: ErrorRecord;
  headers?: Record<string, string>;
}

export interface CallRecord {
  proc: string;
  method: string;
  path: string;
  input: unknown;
  headers: Record<string, string>;
}

export interface DoubleOptions<G> {
  contract: Contract<G>;
  handlers?: Handlers<G>;
  seed?: string;
  seeds?: Readonly<Record<string, Seed>>;
  apiPath?: string;
  // Browser origins answered with CORS and credentials; any other Origin is refused before any work.
  allowedOrigins?: readonly string[];
  // Procedures callable without a session.
  anonymous?: readonly string[];
}

class DoubleFailure extends Error {
  constructor(readonly record: ErrorRecord) {
    super(record.message);
  }
}

function record(code: string, status: number, message: string, defined: boolean, data?: unknown): ErrorRecord {
  return data === undefined ? { defined, code, status, message } : { defined, code, status, message, data };
}

export function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
  });
}

export function isLoopbackHost(host: string): boolean {
  return LOOPBACK_HOSTS.has(host.replace(/^\[|\]$/g, "").toLowerCase());
}

export class BackendDouble<G = Record<string, ProcMap>> {
  readonly app: Hono;
  readonly clock = new DoubleClock();
  readonly apiPath: string;
  readonly allowedOrigins: readonly string[];
  // Faults of the double's own: output that breaks the schema, handler crashes, unknown fail codes.
  readonly problems: string[] = [];
  private readonly contract: Contract<G>;
  private readonly handlerMap = new Map<string, AnyHandler>();
  private readonly seeds: Readonly<Record<string, Seed>>;
  private readonly anonymous: Set<string>;
  private seed: Seed;
  private directoryNow!: Directory;
  private stores = new Map<string, Store>();
  private anonymousStore = new Store();
  private jobQueue: JobQueue;
  private faults: (Fault & { left: number; skipLeft: number })[] = [];
  private callLog: CallRecord[] = [];
  private server: ServerType | undefined;
  private readonly endedSessions = new Set<string>();
  private logoControl: { reset: () => void } | undefined;
  private orgControl: { reset: () => void } | undefined;

  constructor(options: DoubleOptions<G>) {
    this.contract = options.contract;
    this.apiPath = (options.apiPath ?? "/api").replace(/\/+$/, "");
    this.allowedOrigins = options.allowedOrigins ?? [TORVIK_ORIGIN];
    this.seeds = options.seeds ?? SEEDS;
    this.anonymous = new Set(options.anonymous ?? []);
    this.seed = this.seedNamed(options.seed ?? "test");
    this.jobQueue = new JobQueue(this.clock);
    for (const [groupKey, procs] of Object.entries((options.handlers ?? {}) as Record<string, Record<string, AnyHandler>>)) {
      for (const [name, fn] of Object.entries(procs ?? {})) {
        this.handle(`${groupKey}.${name}`, fn);
      }
    }
    this.loadSeed(this.seed);
    this.app = this.buildApp();
  }

  // Sets (or replaces) the handler of one procedure; its input is what the input schema gives.
  handle(id: string, fn: (input: never, ctx: HandlerContext) => unknown): this {
    this.contract.procedure(id);
    this.handlerMap.set(id, fn as AnyHandler);
    return this;
  }

  // Procedures that screens call (non-empty callers) but that have no handler yet.
  uncovered(): string[] {
    return [...this.contract.procedures.values()].filter((p) => p.callers.length > 0 && !this.handlerMap.has(p.id)).map((p) => p.id);
  }

  reset(seedName: string = this.seed.name): void {
    this.seed = this.seedNamed(seedName);
    this.faults = [];
    this.callLog = [];
    this.problems.length = 0;
    this.clock.reset();
    this.jobQueue = new JobQueue(this.clock);
    this.endedSessions.clear();
    this.logoControl?.reset();
    this.orgControl?.reset();
    this.loadSeed(this.seed);
  }

  addFault(fault: Fault): void {
    this.contract.procedure(fault.proc);
    this.faults.push({ ...fault, left: fault.times ?? Number.POSITIVE_INFINITY, skipLeft: fault.skip ?? 0 });
  }

  calls(proc?: string): CallRecord[] {
    return this.callLog.filter((c) => proc === undefined || c.proc === proc);
  }

  storeOf(organisationId: string): Store {
    let store = this.stores.get(organisationId);
    if (!store) {
      store = new Store();
      this.stores.set(organisationId, store);
    }
    return store;
  }

  get jobs(): JobQueue {
    return this.jobQueue;
  }

  get currentSeed(): Seed {
    return this.seed;
  }

  get directory(): Directory {
    return this.directoryNow;
  }

  // Listens on a loopback address only; port 0 takes a free one.
  async listen(port = 0, host = "127.0.0.1"): Promise<string> {
    if (!isLoopbackHost(host)) {
      throw new Error(`the back-end double binds loopback only, not ${host}`);
    }
    const server = await new Promise<ServerType>((resolve, reject) => {
      const s = serve({ fetch: this.app.fetch, port, hostname: host }, () => resolve(s));
      s.once("error", reject);
    });
    this.server = server;
    const address = server.address() as AddressInfo;
    const shown = address.family === "IPv6" ? `[${address.address}]` : address.address;
    return `http://${shown}:${address.port}`;
  }

  close(): Promise<void> {
    const server = this.server;
    this.server = undefined;
    if (!server) {
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      (server as { closeAllConnections?: () => void }).closeAllConnections?.();
      server.close(() => resolve());
    });
  }

  // The sign-in service beside the back end: its five calls. A session is a seeded user's token;
  // signing in answers it in "set-auth-token", an unknown or ended one is refused with 401.
  private serveAuth(app: Hono): void {
    const base = `${this.apiPath}/auth`;
    const bearer = (c: Context) => /^Bearer (.+)$/.exec(c.req.header("authorization") ?? "")?.[1];
    const userOf = (token: string | undefined) =>
      token === undefined || this.endedSessions.has(token) ? undefined : this.directoryNow.byToken(token);
    const sessionOf = (user: SeedUser) => ({
      user: { id: user.id, name: user.name, email: user.email, image: null },
      session: { activeOrganizationId: this.directoryNow.activeOrganisation(user)?.id ?? null },
    });
    const unauthorized = (c: Context) => c.json({ message: "Unauthorized", code: "UNAUTHORIZED" }, 401);
    app.post(`${base}/sign-in/email`, async (c) => {
      const body = (await c.req.json().catch(() => ({}))) as { email?: unknown; password?: unknown };
      const user = this.directoryNow.byEmail(body.email);
      if (!user || body.password !== (this.seed.signIn?.password ?? TEST_PASSWORD)) {
        return c.json({ message: "Invalid email or password", code: "INVALID_EMAIL_OR_PASSWORD" }, 401);
      }
      this.endedSessions.delete(user.token);
      c.header("set-auth-token", user.token);
      return c.json({ ...sessionOf(user), token: user.token });
    });
    // A new account signs in with the seed's password, whatever it chose.
    app.post(`${base}/sign-up/email`, async (c) => {
      const body = (await c.req.json().catch(() => ({}))) as { name?: unknown; email?: unknown; password?: unknown };
      if (typeof body.name !== "string" || typeof body.email !== "string" || typeof body.password !== "string" || body.password.length < 8) {
        return c.json({ message: "Invalid sign-up", code: "INVALID_SIGN_UP" }, 400);
      }
      const user = this.directoryNow.signUp({ name: body.name, email: body.email });
      if (typeof user === "string") {
        return c.json({ message: user, code: "USER_ALREADY_EXISTS" }, 422);
      }
      c.header("set-auth-token", user.token);
      return c.json({ ...sessionOf(user), token: user.token });
    });
    app.post(`${base}/sign-out`, (c) => {
      const token = bearer(c);
      if (!userOf(token)) {
        return unauthorized(c);
      }
      this.endedSessions.add(token as string);
      return c.json({ success: true });
    });
    app.get(`${base}/get-session`, (c) => {
      const token = bearer(c);
      if (token === undefined) {
        return c.json(null);
      }
      const user = userOf(token);
      return user ? c.json(sessionOf(user)) : unauthorized(c);
    });
    app.post(`${base}/organization/accept-invitation`, async (c) => {
      const user = userOf(bearer(c));
      if (!user) {
        return unauthorized(c);
      }
      const body = (await c.req.json().catch(() => ({}))) as { invitationId?: unknown };
      const refused = this.directoryNow.acceptInvitation(user, String(body.invitationId ?? ""));
      return refused ? c.json({ message: refused, code: "INVITATION_REFUSED" }, 400) : c.json({ invitation: { id: body.invitationId, status: "accepted" } });
    });
  }

  private seedNamed(name: string): Seed {
    const seed = this.seeds[name];
    if (!seed) {
      throw new Error(`no seed named ${name} (known: ${Object.keys(this.seeds).join(", ")})`);
    }
    return seed;
  }

  private loadSeed(seed: Seed): void {
    this.stores = new Map();
    this.anonymousStore = new Store();
    this.directoryNow = new Directory(seed, (org) => seed.setup?.(org.id, this.storeOf(org.id)));
    for (const org of seed.organisations) {
      seed.setup?.(org.id, this.storeOf(org.id));
    }
  }

  private buildApp(): Hono {
    const app = new Hono();
    // Browser pages not on the list, and Host names other than loopback ones, get nothing.
    app.use("*", async (c, next) => {
      const host = new URL(c.req.url).hostname;
      if (!isLoopbackHost(host)) {
        return c.text("Forbidden host", 403);
      }
      const origin = c.req.header("origin");
      if (origin !== undefined && !this.allowedOrigins.includes(origin)) {
        return c.text("Forbidden origin", 403);
      }
      return next();
    });
    app.use(
      "*",
      cors({
        origin: (origin) => (this.allowedOrigins.includes(origin) ? origin : null),
        credentials: true,
        allowHeaders: ["Authorization", "x-app-locale", "content-type"],
        allowMethods: ["GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"],
        exposeHeaders: ["set-auth-token"],
        maxAge: 600,
      }),
    );
    app.get("/healthcheck", (c) => c.json({ ok: true }));

    app.post(`${CONTROL_PATH}/reset`, (c) => {
      this.reset();
      return c.json({ ok: true });
    });
    app.post(`${CONTROL_PATH}/seed`, async (c) => {
      const body = (await c.req.json().catch(() => ({}))) as { fixture?: string };
      try {
        this.reset(body.fixture ?? this.seed.name);
      } catch (error) {
        return c.json({ ok: false, message: (error as Error).message }, 400);
      }
      return c.json({ ok: true, seed: this.seed.name });
    });
    app.post(`${CONTROL_PATH}/faults`, async (c) => {
      const body = (await c.req.json().catch(() => null)) as Fault | Fault[] | null;
      const list = Array.isArray(body) ? body : body === null ? [] : [body];
      try {
        list.forEach((f) => this.addFault(f));
      } catch (error) {
        return c.json({ ok: false, message: (error as Error).message }, 400);
      }
      return c.json({ ok: true, count: this.faults.length });
    });
    app.delete(`${CONTROL_PATH}/faults`, (c) => {
      this.faults = [];
      return c.json({ ok: true });
    });
    app.post(`${CONTROL_PATH}/clock`, async (c) => {
      const body = (await c.req.json().catch(() => ({}))) as { now?: string | number; advanceMs?: number };
      try {
        if (body.now !== undefined) {
          this.clock.set(body.now);
        }
        if (body.advanceMs !== undefined) {
          this.clock.advance(body.advanceMs);
        }
      } catch (error) {
        return c.json({ ok: false, message: (error as Error).message }, 400);
      }
      return c.json({ ok: true, now: this.clock.now().toISOString() });
    });
    app.get(`${CONTROL_PATH}/calls`, (c) => c.json(this.calls(c.req.query("proc"))));
    // An answer of one procedure for one registration number or company ID, as a test scripts it.
    app.post(`${CONTROL_PATH}/outcomes`, async (c) => {
      const body = (await c.req.json().catch(() => null)) as { proc?: unknown; key?: unknown; answer?: unknown; times?: unknown; delayMs?: unknown } | null;
      if (!body || typeof body.proc !== "string" || typeof body.key !== "string" || (body.answer === undefined && typeof body.delayMs !== "number")) {
        return c.json({ ok: false, message: "an outcome needs proc, key and an answer or a delay" }, 400);
      }
      try {
        this.contract.procedure(body.proc);
      } catch (error) {
        return c.json({ ok: false, message: (error as Error).message }, 400);
      }
      this.directoryNow.script({
        proc: body.proc,
        key: body.key,
        ...(body.answer !== undefined ? { answer: body.answer } : {}),
        ...(typeof body.times === "number" ? { times: body.times } : {}),
        ...(typeof body.delayMs === "number" ? { delayMs: body.delayMs } : {}),
      });
      return c.json({ ok: true });
    });
    app.get(`${CONTROL_PATH}/problems`, (c) => c.json(this.problems));

    this.serveAuth(app);
    this.orgControl = serveOrgService(app, {
      base: `${this.apiPath}/auth`,
      userOf: (c) => {
        const token = /^Bearer (.+)$/.exec(c.req.header("authorization") ?? "")?.[1];
        return token === undefined || this.endedSessions.has(token) ? undefined : this.directoryNow.byToken(token);
      },
      directory: () => this.directoryNow,
      now: () => this.clock.now().getTime(),
      record: (proc, method, path, headers, input) => this.callLog.push({ proc, method, path, input, headers }),
    });
    serveSync(app, {
      apiPath: this.apiPath,
      userOf: (token) => (token === undefined || this.endedSessions.has(token) ? undefined : this.seed.users.find((u) => u.token === token)),
      storeOf: (id) => this.storeOf(id),
      record: (proc, path, headers) => this.callLog.push({ proc, method: "GET", path, input: undefined, headers }),
    });
    this.logoControl = serveLogo(app, {
      apiPath: this.apiPath,
      controlPath: CONTROL_PATH,
      userOf: (token) => (token === undefined || this.endedSessions.has(token) ? undefined : this.directoryNow.byToken(token)),
      organisationOf: (user) => this.directoryNow.activeOrganisation(user),
      storeOf: (id) => this.storeOf(id),
      profileOf: (org) => this.storeOf(org.id).collection(PROFILE_COLLECTION).get(org.id) ?? seededProfile(org),
      record: (proc, method, path, headers, input) => this.callLog.push({ proc, method, path, input, headers }),
    });
    serveStoredFiles(app, CONTROL_PATH);
    serveReferenceImages(app, {
      apiPath: this.apiPath,
      userOf: (token) => (token === undefined || this.endedSessions.has(token) ? undefined : this.directoryNow.byToken(token)),
      organisationOf: (user) => this.directoryNow.activeOrganisation(user),
      storeOf: (id) => this.storeOf(id),
      record: (proc, method, path, headers, input) => this.callLog.push({ proc, method, path, input, headers }),
    });
    app.all(`${this.apiPath}/*`, (c) => this.serveProcedure(c));
    app.all(this.apiPath, (c) => this.serveProcedure(c));
    return app;
  }

  private answer(c: Context, rec: ErrorRecord): Response {
    return c.json(rec, rec.status as 400);
  }

  private async readInput(c: Context, p: Procedure, params: Record<string, string>): Promise<unknown> {
    let input: unknown;
    if (p.method === "GET") {
      const query = fromQuery(new URL(c.req.url).searchParams);
      if (Object.keys(query).length > 0 || p.params.length > 0) {
        input = query;
      } else {
        // No query: an empty object where the schema wants one, as the client sends none for {}.
        input = p.input && !p.input.safeParse(undefined).success ? {} : undefined;
      }
    } else {
      const text = await c.req.text();
      if (text.trim() !== "") {
        try {
          input = JSON.parse(text) as unknown;
        } catch {
          throw new DoubleFailure(record("BAD_REQUEST", 400, "The body is not JSON.", false));
        }
      }
    }
    if (p.params.length > 0) {
      const base = typeof input === "object" && input !== null && !Array.isArray(input) ? (input as Record<string, unknown>) : {};
      input = { ...base, ...params };
    }
    if (p.method === "GET") {
      return coerceQuery(p.input, input);
    }
    if (p.params.length > 0 && p.input) {
      // Path parameters arrive as text whatever the method.
      const coerced = coerceQuery(p.input, params) as Record<string, unknown>;
      input = { ...(input as Record<string, unknown>), ...coerced };
    }
    return input;
  }

  private async serveProcedure(c: Context): Promise<Response> {
    const url = new URL(c.req.url);
    const inner = url.pathname.slice(this.apiPath.length) || "/";
    const found = this.contract.route(c.req.method, inner);
    if (!found) {
      return this.answer(c, record("NOT_FOUND", 404, "Not Found", false));
    }
    const { procedure: p, params } = found;
    const headers = Object.fromEntries(Object.entries(c.req.header()).map(([k, v]) => [k.toLowerCase(), v]));
    let input: unknown;
    try {
      input = await this.readInput(c, p, params);
    } catch (error) {
      if (error instanceof DoubleFailure) {
        return this.answer(c, error.record);
      }
      throw error;
    }
    this.callLog.push({ proc: p.id, method: c.req.method, path: url.pathname + url.search, input: structuredClone(input), headers });

    const fault = this.faults.find((f) => f.proc === p.id && f.left > 0 && (f.token === undefined || headers.authorization === `Bearer ${f.token}`));
    if (fault && fault.skipLeft > 0) {
      fault.skipLeft -= 1;
    } else if (fault) {
      fault.left -= 1;
      if (fault.delayMs) {
        await sleep(fault.delayMs, c.req.raw.signal);
      }
      if (fault.errorRecord) {
        return c.json(fault.errorRecord, (fault.status ?? fault.errorRecord.status) as 400, fault.headers);
      }
      if (fault.status !== undefined || fault.rawBody !== undefined) {
        const h: Record<string, string> = { ...(fault.headers ?? {}) };
        if (fault.contentType) {
          h["content-type"] = fault.contentType;
        }
        return new Response(fault.rawBody ?? "", { status: fault.status ?? 200, headers: h });
      }
    }

    const token = /^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1];
    const user = token === undefined ? undefined : this.directoryNow.byToken(token);
    if (!user && !this.anonymous.has(p.id)) {
      return this.answer(c, record("UNAUTHORIZED", 401, p.errors.UNAUTHORIZED?.message ?? "Unauthorized", true));
    }
    const handler = this.handlerMap.get(p.id);
    if (!handler) {
      return this.answer(c, record("NOT_IMPLEMENTED", 501, "Not Implemented", false));
    }
    let value: unknown;
    if (p.input) {
      const checked = p.input.safeParse(input);
      if (!checked.success) {
        const issues = checked.error.issues.map((i) => ({ path: i.path.map((k) => (typeof k === "symbol" ? String(k) : k)), message: i.message }));
        return this.answer(c, record("INPUT_VALIDATION_FAILED", 422, issues[0]?.message ?? "Invalid input", true, { issues }));
      }
      value = checked.data;
    }
    const organisation = user ? this.directoryNow.activeOrganisation(user) : null;
    const ctx: HandlerContext = {
      user: user ?? null,
      organisation,
      role: user ? this.directoryNow.roleIn(user, organisation?.id) : null,
      directory: this.directoryNow,
      store: organisation ? this.storeOf(organisation.id) : this.anonymousStore,
      clock: this.clock,
      jobs: this.jobQueue,
      headers,
      signal: c.req.raw.signal,
      setHeader: (name, value) => c.header(name, value),
      fail: (code, message, data) => {
        const entry = p.errors[code];
        if (!entry) {
          throw new Error(`${p.id} has no error ${code} in its map`);
        }
        throw new DoubleFailure(record(code, entry.status, message ?? entry.message ?? code, true, data));
      },
      refuse: (message, status = 400) => {
        const code = commonCodeFor(status) ?? "BAD_REQUEST";
        throw new DoubleFailure(record(code, status, message, isDefined(code, status, p.errors)));
      },
    };
    let result: unknown;
    try {
      result = await handler(value, ctx);
    } catch (error) {
      if (error instanceof DoubleFailure) {
        return this.answer(c, error.record);
      }
      const text = `${p.id}: the handler failed: ${(error as Error).message}`;
      this.problems.push(text);
      return this.answer(c, record("INTERNAL_SERVER_ERROR", 500, text, false));
    }
    const wire = result === undefined ? undefined : (JSON.parse(JSON.stringify(serialise(result))) as unknown);
    const issues = strictOutputIssues(p.output, wire);
    if (issues.length > 0) {
      const text = `${p.id}: the handler's answer does not match the output schema: ${issues
        .map((i) => `${i.path.join(".") || "(answer)"}: ${i.message}`)
        .join("; ")}`;
      this.problems.push(text);
      return this.answer(c, record("DOUBLE_OUTPUT_MISMATCH", 500, text, false, { issues }));
    }
    // No answer value: an empty JSON body (the Node server would call a body without a type text).
    return wire === undefined ? c.body(null, 200, { "content-type": "application/json" }) : c.json(wire as object, 200);
  }
}

export function createDouble<G>(options: DoubleOptions<G>): BackendDouble<G> {
  return new BackendDouble(options);
}

// The desktop program as the browser tests see it: every IPC call of the page arrives here (through a
// Playwright binding, see fixtures.ts), passes the program's access check and is answered by a fake in
// Node with the records and refusal texts of the real commands. Tests read what was captured and
// script what the host answers.
import { loadAccessList, refusal, type AccessList } from "./acl";

export type Answer = { ok: true; value: unknown } | { ok: false; error: string };
export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

// A command handler throws this to refuse the call with the text, as the host does.
export class Refusal extends Error {}

export interface LogRecord {
  level: number;
  message: string;
  location: string;
}

export interface PrintJob {
  command: "print_tspl" | "printer_health";
  req: Record<string, unknown>;
  // The payload's bytes: payloadBase64 decoded when it holds anything but white space, else payload.
  bytes: Buffer;
}

export interface Listener {
  event: string;
  eventId: number;
  handler: number;
}

export interface SdcExchange {
  args: Record<string, unknown>;
  endpoint: string;
}

// What the fake update server publishes: the manifest's version and release notes.
export interface FakeRelease {
  version: string;
  notes?: string;
  date?: string;
}

// Dotted version numbers compared part by part ("0.10.0" is newer than "0.9.1").
export function newerVersion(candidate: string, running: string): boolean {
  const a = candidate.split(".").map(Number);
  const b = running.split(".").map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) {
      return x > y;
    }
  }
  return false;
}

export type SdcForward = (endpoint: string, args: Record<string, unknown>) => Promise<unknown>;

// The page side: delivers an event to the callbacks it registered (installed by the init script).
export type EventSink = (handlers: number[], raw: { event: string; id: number; payload: unknown }) => Promise<void>;

function requireKey(command: string, args: Record<string, unknown>, key: string): unknown {
  const value = args[key];
  if (value === undefined) {
    throw new Refusal(`command ${command} missing required key ${key}`);
  }
  return value;
}

function textArg(command: string, args: Record<string, unknown>, key: string): string {
  const value = requireKey(command, args, key);
  if (typeof value !== "string") {
    throw new Refusal(`invalid args \`${key}\` for command \`${command}\`: invalid type: expected a string`);
  }
  return value;
}

function objectArg(command: string, args: Record<string, unknown>, key: string): Record<string, unknown> {
  const value = requireKey(command, args, key);
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Refusal(`invalid args \`${key}\` for command \`${command}\`: invalid type: expected an object`);
  }
  return value as Record<string, unknown>;
}

function payloadBytes(req: Record<string, unknown>): Buffer {
  const b64 = typeof req.payloadBase64 === "string" ? req.payloadBase64 : "";
  if (b64.trim() !== "") {
    return Buffer.from(b64, "base64");
  }
  return Buffer.from(typeof req.payload === "string" ? req.payload : "", "utf8");
}

// The SDC proxy's forwarding: the request goes to a real HTTP server (the fake E-SDC or a fiscal
// processor's POS API); any answer is a success with ok telling the status.
export async function forwardOverHttp(endpoint: string, args: Record<string, unknown>): Promise<unknown> {
  const method = String(args.method ?? "").trim().toUpperCase();
  if (method !== "GET" && method !== "POST") {
    throw new Refusal(`SDC request method ${method} is not allowed`);
  }
  const path = String(args.path ?? "").trim();
  if (path.includes("://") || path.startsWith("//")) {
    throw new Refusal("SDC request path must be relative");
  }
  const url = new URL(path.replace(/^\//, ""), endpoint.endsWith("/") ? endpoint : `${endpoint}/`);
  const headers: Record<string, string> = { Accept: "application/json" };
  if (typeof args.requestId === "string") {
    headers.RequestId = args.requestId;
  }
  if (typeof args.acceptLanguage === "string") {
    headers["Accept-Language"] = args.acceptLanguage;
  }
  const init: RequestInit = { method, headers };
  if (method === "POST" && args.body !== undefined && args.body !== null) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(args.body);
  }
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    throw new Refusal(`SDC unreachable: ${(error as Error).message}`);
  }
  const text = await response.text();
  let body: unknown = null;
  try {
    body = JSON.parse(text);
  } catch {
    body = null;
  }
  return { status: response.status, ok: response.ok, body, text };
}

export class FakeDesktop {
  readonly access: AccessList;
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly logs: LogRecord[] = [];
  readonly prints: PrintJob[] = [];
  readonly dumps: { req: Record<string, unknown>; bytes: Buffer; path: string }[] = [];
  readonly files = new Map<string, Buffer>();
  readonly secrets = new Map<string, string>();
  readonly sdc: SdcExchange[] = [];
  readonly listeners: Listener[] = [];
  readonly openedPaths: string[] = [];
  // Answers of the next dialogs, in order; an empty queue answers null (cancelled).
  readonly dialogAnswers: unknown[] = [];
  readonly dialogs: { command: string; args: Record<string, unknown> }[] = [];

  // Every secure-storage call is refused while this is set, as a credential store that fails.
  refuseSecureStorage = false;
  version = "0.5.34";
  printers: { name: string; isDefault?: boolean }[] = [{ name: "ci-raw", isDefault: true }];
  downloads = "/home/torvik/Downloads";
  snapshot: { os: string; arch: string; lastCrash: { atMs: number; message: string } | null } = {
    os: "windows",
    arch: "x86_64",
    lastCrash: null,
  };
  sdcEndpoint: string | null = null;
  sdcForward: SdcForward = forwardOverHttp;

  // The updater, as the native one: it offers `release` only when it is newer than `version`.
  release: FakeRelease | null = null;
  // The updater's error text of a failing check or install, when set.
  checkFailure: string | null = null;
  installFailure: string | null = null;
  // An install waits for this before it answers, so a test can act while it runs.
  installGate: Promise<void> | null = null;
  // The rid of every download_and_install call.
  readonly installs: number[] = [];
  private readonly pendingUpdates = new Set<number>();
  private nextRid = 1;

  private readonly handlers = new Map<string, CommandHandler>();
  private nextEventId = 1;
  private sink: EventSink | undefined;

  constructor(access: AccessList = loadAccessList()) {
    this.access = access;
    this.installDefaults();
  }

  // A handler of a test (the fiscal processor's commands come this way); replaces any default.
  on(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  off(command: string): this {
    this.handlers.delete(command);
    return this;
  }

  attach(sink: EventSink): void {
    this.sink = sink;
  }

  // One call from the page: the access check, then the command.
  async handle(command: string, args: Record<string, unknown> = {}): Promise<Answer> {
    this.calls.push({ command, args: structuredClone(args) });
    const refused = refusal(this.access, command);
    if (refused !== null) {
      return { ok: false, error: refused };
    }
    const handler = this.handlers.get(command);
    if (!handler) {
      return { ok: false, error: `Command ${command} not found` };
    }
    try {
      const value = await handler(args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
  }

  // Sends an event to every page callback listening to it.
  async emit(event: string, payload: unknown): Promise<void> {
    const matching = this.listeners.filter((l) => l.event === event);
    if (!this.sink) {
      throw new Error("the fake desktop is not attached to a page");
    }
    for (const l of matching) {
      await this.sink([l.handler], { event, id: l.eventId, payload });
    }
  }

  emitCardStatus(status: { cardPresent: boolean; readerPresent: boolean; readerName?: string | null; reconnected?: boolean }): Promise<void> {
    return this.emit("taxcore-lpfr:card-status", {
      cardPresent: status.cardPresent,
      readerPresent: status.readerPresent,
      readerName: status.readerName ?? null,
      reconnected: status.reconnected ?? false,
    });
  }

  private installDefaults(): void {
    const secure = (fn: CommandHandler): CommandHandler => (args) => {
      if (this.refuseSecureStorage) {
        throw new Refusal("No credential store is available");
      }
      return fn(args);
    };
    this.on("secure_storage_get", secure((a) => this.secrets.get(textArg("secure_storage_get", a, "key")) ?? null));
    this.on(
      "secure_storage_set",
      secure((a) => {
        this.secrets.set(textArg("secure_storage_set", a, "key"), textArg("secure_storage_set", a, "value"));
        return null;
      }),
    );
    this.on(
      "secure_storage_remove",
      secure((a) => {
        this.secrets.delete(textArg("secure_storage_remove", a, "key"));
        return null;
      }),
    );

    for (const command of ["print_tspl", "printer_health"] as const) {
      this.on(command, (a) => {
        const req = objectArg(command, a, "req");
        if (typeof req.targetMode !== "string") {
          throw new Refusal(`invalid args \`req\` for command \`${command}\`: missing field \`targetMode\``);
        }
        this.prints.push({ command, req: structuredClone(req), bytes: payloadBytes(req) });
        return { ok: true };
      });
    }
    this.on("list_printers", () => this.printers.map((p) => ({ ...p })));
    this.on("dump_tspl_debug", (a) => {
      const req = objectArg("dump_tspl_debug", a, "req");
      const path = `/tmp/torvik-tspl-debug/${typeof req.prefix === "string" ? req.prefix : "tspl"}-${this.dumps.length + 1}.tspl`;
      this.dumps.push({ req: structuredClone(req), bytes: payloadBytes(req), path });
      return { ok: true, path, message: null };
    });
    this.on("write_file_bytes", (a) => {
      const req = objectArg("write_file_bytes", a, "req");
      if (typeof req.path !== "string" || !Array.isArray(req.contents)) {
        throw new Refusal("invalid args `req` for command `write_file_bytes`: missing field `path` or `contents`");
      }
      this.files.set(req.path, Buffer.from(req.contents as number[]));
      return null;
    });
    this.on("diagnostics_snapshot", () => structuredClone(this.snapshot));
    this.on("sdc_configure", (a) => {
      const endpoint = textArg("sdc_configure", a, "endpoint").trim();
      if (endpoint === "") {
        throw new Refusal("SDC endpoint is empty");
      }
      this.sdcEndpoint = new URL(endpoint.includes("://") ? endpoint : `http://${endpoint}`).href;
      return this.sdcEndpoint;
    });
    this.on("sdc_clear", () => {
      this.sdcEndpoint = null;
      return null;
    });
    this.on("sdc_request", async (a) => {
      const args = objectArg("sdc_request", a, "args");
      if (this.sdcEndpoint === null) {
        throw new Refusal("SDC endpoint is not configured");
      }
      this.sdc.push({ args: structuredClone(args), endpoint: this.sdcEndpoint });
      return this.sdcForward(this.sdcEndpoint, args);
    });

    this.on("plugin:app|version", () => this.version);
    this.on("plugin:updater|check", () => {
      if (this.checkFailure !== null) {
        throw new Refusal(this.checkFailure);
      }
      const release = this.release;
      if (release === null || !newerVersion(release.version, this.version)) {
        return null;
      }
      const rid = this.nextRid++;
      this.pendingUpdates.add(rid);
      const date = release.date ?? "2026-12-01T08:00:00Z";
      const rawJson = { version: release.version, notes: release.notes ?? "", pub_date: date };
      return { rid, currentVersion: this.version, version: release.version, date, body: release.notes ?? "", rawJson };
    });
    this.on("plugin:updater|download_and_install", async (a) => {
      const rid = requireKey("download_and_install", a, "rid");
      requireKey("download_and_install", a, "onEvent");
      if (typeof rid !== "number" || !this.pendingUpdates.has(rid)) {
        throw new Refusal("resource id is invalid");
      }
      this.installs.push(rid);
      await this.installGate;
      if (this.installFailure !== null) {
        throw new Refusal(this.installFailure);
      }
      return null;
    });
    this.on("plugin:log|log", (a) => {
      this.logs.push({ level: Number(a.level), message: String(a.message), location: String(a.location ?? "") });
      return null;
    });
    this.on("plugin:event|listen", (a) => {
      const eventId = this.nextEventId++;
      this.listeners.push({ event: String(a.event), eventId, handler: Number(a.handler) });
      return eventId;
    });
    this.on("plugin:event|unlisten", (a) => {
      const at = this.listeners.findIndex((l) => l.event === a.event && l.eventId === a.eventId);
      if (at >= 0) {
        this.listeners.splice(at, 1);
      }
      return null;
    });
    for (const command of ["plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"]) {
      this.on(command, (a) => {
        this.dialogs.push({ command, args: structuredClone(a) });
        return this.dialogAnswers.length > 0 ? this.dialogAnswers.shift() : command === "plugin:dialog|message" ? true : null;
      });
    }
    this.on("plugin:path|resolve_directory", (a) => {
      if (a.directory !== 7) {
        throw new Refusal(`unknown directory ${String(a.directory)}`);
      }
      return this.downloads;
    });
    this.on("plugin:path|join", (a) => (Array.isArray(a.paths) ? (a.paths as string[]).join("/").replace(/\/+/g, "/") : ""));
    // The opener's scope admits URL patterns only, so every path is refused.
    this.on("plugin:opener|open_path", (a) => {
      this.openedPaths.push(String(a.path));
      throw new Refusal(`Not allowed to open path ${String(a.path)}`);
    });
    this.on("plugin:opener|open_url", (a) => {
      const url = String(a.url);
      if (!/^(mailto:|tel:|http:\/\/|https:\/\/)/.test(url)) {
        throw new Refusal(`Not allowed to open url ${url}`);
      }
      return null;
    });
  }
}

// The contract client: one per window. A call becomes one request to the service (path parameters
// in the path, a GET's input in the query, any other method's in a JSON body) and the answer either
// the output checked against the procedure's schema or an error value. Inputs are encoded, not
// validated: input refusals are the service's 422, whose message screens show.
import type { z } from "../core/zod";
import { logger } from "../bridge/logger";
import type { Contract, Procedure, ProcMap, ProcDef } from "./dsl";
import {
  ContractError,
  errorFromAnswer,
  malformed,
  OutputValidationError,
  PARSE_FAILURE,
  READ_FAILURE,
} from "./errors";
import { serialise, toQuery } from "./wire";

export const READ_TIMEOUT_MS = 20_000;
export const API_PATH_RULE = 'API Path must start with "/" if provided.';

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export interface CallOptions {
  signal?: AbortSignal;
}

type InputOf<P extends ProcDef> = P["input"] extends z.ZodType ? z.input<P["input"]> : undefined;
type OutputOf<P extends ProcDef> = z.output<P["output"]>;

export type ProcCall<P extends ProcDef> = undefined extends InputOf<P>
  ? (input?: InputOf<P>, options?: CallOptions) => Promise<OutputOf<P>>
  : (input: InputOf<P>, options?: CallOptions) => Promise<OutputOf<P>>;

export type GroupClient<P extends ProcMap> = { readonly [K in keyof P]: ProcCall<P[K]> };
export type Client<G> = { readonly [K in keyof G]: G[K] extends ProcMap ? GroupClient<G[K]> : never };

// The key of a read in the query cache; a screen may add parts after it (such as the user's id).
export type QueryKey = readonly [readonly [string, string], { readonly type: "query"; readonly input: unknown }];

export function queryKey(id: string, input?: unknown): QueryKey {
  const dot = id.indexOf(".");
  return [[id.slice(0, dot), id.slice(dot + 1)], { type: "query", input }];
}

// The server URL and the API path with exactly one "/" between them.
export function apiBaseUrl(serverUrl: string, apiPath = "/api"): string {
  if (!apiPath.startsWith("/")) {
    throw new Error(API_PATH_RULE);
  }
  return `${serverUrl.replace(/\/+$/, "")}/${apiPath.replace(/^\/+/, "")}`.replace(/\/+$/, "");
}

export interface ClientOptions {
  baseUrl: string;
  // The session's bearer token, read on every call (none: no Authorization header).
  getToken: () => string | null | undefined | Promise<string | null | undefined>;
  getLocale: () => string;
  fetch?: FetchLike;
  readTimeoutMs?: number;
  // Told when a read ran out of time, so the connectivity monitor can mark the server unreachable.
  onReadTimeout?: () => void;
}

export interface BuiltRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
}

export interface AnswerBytes {
  response: Response;
  bytes: ArrayBuffer;
}

// Request building in its fixed order: path, path parameters, URL, the rest of the input, headers.
export function buildRequest(p: Procedure, input: unknown, baseUrl: string, token: string | null | undefined, locale: string): BuiltRequest {
  let rest = input;
  let path = p.path;
  if (p.params.length > 0) {
    if (typeof input !== "object" || input === null || Array.isArray(input)) {
      throw new TypeError(`${p.id} takes an object with ${p.params.join(", ")}`);
    }
    const fields: Record<string, unknown> = { ...(input as Record<string, unknown>) };
    const parts = p.segments.map((s) => {
      if (s.kind === "static") {
        return s.text;
      }
      const value = serialise(fields[s.name]);
      delete fields[s.name];
      // An empty segment would address another procedure ("/invoices/" is "/invoices").
      if (value === null || value === undefined || value === "") {
        throw new TypeError(`${p.id}: the path parameter ${s.name} is missing`);
      }
      return encodeURIComponent(String(value));
    });
    path = `/${parts.join("/")}`;
    rest = Object.keys(fields).length === 0 ? undefined : fields;
  }
  let url = `${baseUrl.replace(/\/+$/, "")}${path}`;
  const headers: Record<string, string> = { "x-app-locale": locale };
  if (token) {
    headers.Authorization = `Bearer ${token}`;
  }
  const built: BuiltRequest = { method: p.method, url, headers };
  const wire = serialise(rest);
  if (p.method === "GET") {
    const query = toQuery(wire).toString();
    if (query !== "") {
      url += `?${query}`;
    }
    built.url = url;
  } else if (wire !== undefined) {
    headers["content-type"] = "application/json";
    built.body = JSON.stringify(wire);
  }
  return built;
}

// Sends a read with its time-out: the caller's signal is linked to a fresh controller; when the
// timer fires first the failure becomes a transport error that the connectivity monitor counts as
// the server being unreachable. The body is read inside the same time-out.
export async function fetchWithReadTimeout(
  fetchImpl: FetchLike,
  url: string,
  init: RequestInit,
  timeoutMs: number,
  onReadTimeout?: () => void,
): Promise<AnswerBytes> {
  const controller = new AbortController();
  const caller = init.signal ?? undefined;
  const follow = () => controller.abort(caller?.reason);
  if (caller?.aborted) {
    controller.abort(caller.reason);
  } else {
    caller?.addEventListener("abort", follow, { once: true });
  }
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new DOMException("The read time-out ran out", "TimeoutError"));
  }, timeoutMs);
  try {
    const response = await fetchImpl(url, { ...init, signal: controller.signal });
    const bytes = await response.arrayBuffer();
    return { response, bytes };
  } catch (error) {
    if (timedOut) {
      logger.info("connectivity", `read request timed out after ${timeoutMs} ms — treating the server as unreachable`);
      onReadTimeout?.();
      throw new TypeError(`Failed to fetch: no response from the server within ${Math.round(timeoutMs / 1000)} s`, { cause: error });
    }
    throw error;
  } finally {
    clearTimeout(timer);
    caller?.removeEventListener("abort", follow);
  }
}

function fileName(disposition: string): string {
  const star = /filename\*\s*=\s*(?:UTF-8'')?([^;]+)/i.exec(disposition);
  if (star?.[1]) {
    try {
      return decodeURIComponent(star[1].trim().replace(/^"|"$/g, ""));
    } catch {
      // fall through to the plain name
    }
  }
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(disposition);
  return (plain?.[2] ?? plain?.[1])?.trim() || "blob";
}

// The body by its content type; throws on a body that does not parse.
async function parseBody(response: Response, bytes: ArrayBuffer): Promise<unknown> {
  const type = (response.headers.get("content-type") ?? "").split(";")[0]!.trim().toLowerCase();
  const disposition = response.headers.get("content-disposition");
  if (disposition !== null) {
    const name = fileName(disposition);
    // Node 18 has no global File; a named Blob stands in for it there.
    return typeof File === "function" ? new File([bytes], name, { type }) : Object.assign(new Blob([bytes], { type }), { name });
  }
  if (type === "" || type === "application/json") {
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return text === "" ? undefined : (JSON.parse(text) as unknown);
  }
  if (type === "multipart/form-data") {
    return new Response(bytes, { headers: response.headers }).formData();
  }
  if (type === "application/x-www-form-urlencoded") {
    return new URLSearchParams(new TextDecoder().decode(bytes));
  }
  if (type === "text/plain") {
    return new TextDecoder().decode(bytes);
  }
  return new Blob([bytes], { type });
}

function isRedirect(response: Response): boolean {
  return response.type === "opaqueredirect" || response.status === 0 || (response.status >= 300 && response.status < 400);
}

// The answer of one call: the checked output, or an error value thrown.
export async function readAnswer(p: Procedure, answer: AnswerBytes): Promise<unknown> {
  const { response, bytes } = answer;
  if (isRedirect(response)) {
    throw malformed(response.status, response.headers, `Redirect answers are not followed (status ${response.status})`, undefined);
  }
  let body: unknown;
  try {
    body = await parseBody(response, bytes);
  } catch (error) {
    throw malformed(response.status, response.headers, PARSE_FAILURE, new TextDecoder().decode(bytes), error);
  }
  try {
    if (response.status >= 200 && response.status < 300) {
      const checked = p.output.safeParse(body);
      if (!checked.success) {
        throw new OutputValidationError(
          checked.error.issues.map((i) => ({ path: i.path.map((k) => (typeof k === "symbol" ? String(k) : k)), message: i.message })),
          body,
        );
      }
      return checked.data;
    }
    throw errorFromAnswer(response.status, response.headers, body, p.errors);
  } catch (error) {
    if (error instanceof ContractError || error instanceof OutputValidationError) {
      throw error;
    }
    throw malformed(response.status, response.headers, READ_FAILURE, body, error);
  }
}

export interface ContractClientCore {
  call(id: string, input?: unknown, options?: CallOptions): Promise<unknown>;
}

export function createClient<G>(contract: Contract<G>, options: ClientOptions): Client<G> & ContractClientCore {
  const fetchImpl: FetchLike = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const timeoutMs = options.readTimeoutMs ?? READ_TIMEOUT_MS;

  const call = async (id: string, input?: unknown, callOptions: CallOptions = {}): Promise<unknown> => {
    const p = contract.procedure(id);
    const token = await options.getToken();
    const built = buildRequest(p, input, options.baseUrl, token, options.getLocale());
    const init: RequestInit = {
      method: built.method,
      headers: built.headers,
      credentials: "include",
      redirect: "manual",
    };
    if (built.body !== undefined) {
      init.body = built.body;
    }
    if (callOptions.signal) {
      init.signal = callOptions.signal;
    }
    // Writes have no time-out of their own: aborting one the service may have applied invites a second.
    const answer =
      p.method === "GET"
        ? await fetchWithReadTimeout(fetchImpl, built.url, init, timeoutMs, options.onReadTimeout)
        : await fetchImpl(built.url, init).then(async (response) => ({ response, bytes: await response.arrayBuffer() }));
    return readAnswer(p, answer);
  };

  const client: Record<string, unknown> = { call };
  for (const g of contract.groups) {
    const calls: Record<string, (input?: unknown, o?: CallOptions) => Promise<unknown>> = {};
    for (const name of Object.keys(g.procs)) {
      const id = `${g.key}.${name}`;
      calls[name] = (input?: unknown, o?: CallOptions) => call(id, input, o);
    }
    client[g.key] = Object.freeze(calls);
  }
  return Object.freeze(client) as Client<G> & ContractClientCore;
}

// The interface's one diagnostic logger: "[" scope "] " message, written to the console and handed to a
// forwarder (the desktop log files) when one is set. What it forwards lands on disk, so secrets are
// dropped from every detail before it is written anywhere.

export type LogLevel = "info" | "warn" | "error";
export type LogForward = (level: LogLevel, line: string, location: string) => unknown;

let forward: LogForward | undefined;

export function setForwarder(fn: LogForward | undefined): void {
  forward = fn;
}

// Names of fields and headers whose values never reach a log line (compared without case).
const SECRET_NAMES = new Set(["authorization", "cookie", "token", "password", "pin", "apikey", "secret"]);

export const REDACTED_NAMES: readonly string[] = [...SECRET_NAMES];

function isSecretName(name: string): boolean {
  return SECRET_NAMES.has(name.toLowerCase());
}

// A copy of the value without secret fields, at any depth (arrays, plain objects, Headers, error causes).
export function withoutSecrets(value: unknown, seen: WeakMap<object, unknown> = new WeakMap()): unknown {
  if (typeof value !== "object" || value === null) {
    return value;
  }
  const known = seen.get(value);
  if (known !== undefined) {
    return known;
  }
  if (typeof Headers !== "undefined" && value instanceof Headers) {
    const out: Record<string, string> = {};
    value.forEach((v, k) => {
      if (!isSecretName(k)) {
        out[k] = v;
      }
    });
    return out;
  }
  if (value instanceof Error) {
    const copy = new Error(value.message);
    copy.name = value.name;
    if (value.stack !== undefined) {
      copy.stack = value.stack;
    }
    seen.set(value, copy);
    for (const [k, v] of Object.entries(value)) {
      if (!isSecretName(k)) {
        (copy as unknown as Record<string, unknown>)[k] = withoutSecrets(v, seen);
      }
    }
    if ("cause" in value) {
      copy.cause = withoutSecrets(value.cause, seen);
    }
    return copy;
  }
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    seen.set(value, out);
    for (const item of value) {
      out.push(withoutSecrets(item, seen));
    }
    return out;
  }
  const out: Record<string, unknown> = {};
  seen.set(value, out);
  for (const [k, v] of Object.entries(value)) {
    if (!isSecretName(k)) {
      out[k] = withoutSecrets(v, seen);
    }
  }
  return out;
}

// text + " — " + the detail: an error's message, a text as it is, anything else as JSON (or its
// plain string form when it cannot be written as JSON).
export function joinDetail(text: string, detail?: unknown): string {
  if (detail === undefined) {
    return text;
  }
  if (detail instanceof Error) {
    return `${text} — ${detail.message}`;
  }
  if (typeof detail === "string") {
    return `${text} — ${detail}`;
  }
  const clean = withoutSecrets(detail);
  let json: string | undefined;
  try {
    json = JSON.stringify(clean);
  } catch {
    json = undefined;
  }
  return `${text} — ${json ?? String(clean)}`;
}

// The first stack frame outside this module: where the line was logged from.
function callingPlace(): string {
  const stack = new Error().stack?.split("\n").map((l) => l.trim()) ?? [];
  const frames = stack.filter((l) => l.startsWith("at ") || l.includes("@"));
  const outside = frames.find((l) => !l.includes("logger."));
  return outside ?? "";
}

const consoleOf: Record<LogLevel, (...data: unknown[]) => void> = {
  info: (...data) => console.info(...data),
  warn: (...data) => console.warn(...data),
  error: (...data) => console.error(...data),
};

export function log(level: LogLevel, scope: string, message: string, detail?: unknown): void {
  const text = `[${scope}] ${message}`;
  const clean = withoutSecrets(detail);
  if (detail === undefined) {
    consoleOf[level](text);
  } else {
    consoleOf[level](text, clean);
  }
  const fn = forward;
  if (!fn) {
    return;
  }
  try {
    const sent = fn(level, joinDetail(text, clean), callingPlace());
    if (sent instanceof Promise) {
      sent.catch(() => undefined);
    }
  } catch {
    // The line is on the console already; the desktop log is best effort.
  }
}

export const logger = {
  info: (scope: string, message: string, detail?: unknown) => log("info", scope, message, detail),
  warn: (scope: string, message: string, detail?: unknown) => log("warn", scope, message, detail),
  error: (scope: string, message: string, detail?: unknown) => log("error", scope, message, detail),
};

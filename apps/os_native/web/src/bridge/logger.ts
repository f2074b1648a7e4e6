// The interface's diagnostic lines: "[" tag "] " message, written to the console and handed to a
// forwarder (the desktop log) when one is set.

export type LogLevel = "debug" | "info" | "warn" | "error";
export type LogForward = (level: LogLevel, line: string, location: string) => void;

let forward: LogForward | undefined;

export function setLogForwarder(fn: LogForward | undefined): void {
  forward = fn;
}

// The first stack frame outside this module: where the line was logged from.
function callingPlace(): string {
  const stack = new Error().stack?.split("\n").map((l) => l.trim()) ?? [];
  const frames = stack.filter((l) => l.startsWith("at ") || l.includes("@"));
  const outside = frames.find((l) => !l.includes("logger."));
  return outside ?? "";
}

function detailText(detail: unknown): string {
  if (detail instanceof Error) {
    return detail.message;
  }
  if (typeof detail === "string") {
    return detail;
  }
  try {
    return JSON.stringify(detail);
  } catch {
    return String(detail);
  }
}

export function log(level: LogLevel, tag: string, message: string, detail?: unknown): void {
  const line = `[${tag}] ${message}` + (detail === undefined ? "" : ` ${detailText(detail)}`);
  const write = level === "error" ? console.error : level === "warn" ? console.warn : level === "debug" ? console.debug : console.info;
  write(line);
  if (forward) {
    try {
      forward(level, line, callingPlace());
    } catch {
      // The line is on the console already; the desktop log is best effort.
    }
  }
}

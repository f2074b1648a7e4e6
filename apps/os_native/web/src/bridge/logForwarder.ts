// LogForwarder: native log records to the developer console, and the interface's log lines to the
// native log ("plugin:log|log", written under the target "webview").
import { framework } from "./commands";
import { NATIVE_LOG_EVENT, subscribe, type Unsubscribe } from "./events";
import { setForwarder, type LogLevel } from "./logger";

interface NativeLogRecord {
  level: number;
  message: string;
}

// Terminal colour and style sequences.
// eslint-disable-next-line no-control-regex
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI, "");
}

export function consoleFor(level: number): (...data: unknown[]) => void {
  switch (level) {
    case 1:
      return console.trace;
    case 2:
      return console.debug;
    case 4:
      return console.warn;
    case 5:
      return console.error;
    default:
      return console.info;
  }
}

export function nativeLevel(level: LogLevel): 3 | 4 | 5 {
  return level === "error" ? 5 : level === "warn" ? 4 : 3;
}

// Resolves with the console attachment's end; rejects when subscribing fails (no forwarder is set then).
export async function installLogForwarder(): Promise<Unsubscribe> {
  const end = await subscribe<NativeLogRecord>(NATIVE_LOG_EVENT, (record) => {
    consoleFor(record.level)(stripAnsi(String(record.message)));
  });
  setForwarder((level, line, location) => {
    // Neither awaited nor allowed to throw into the logger.
    framework.log(nativeLevel(level), line, location).catch(() => undefined);
  });
  return end;
}

// The framework's IPC bridge as the page sees it: calls by name with one JSON argument object, and
// callbacks handed to native code by number.

export interface IpcBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

export interface HostGlobal {
  __TORVIK__?: IpcBridge;
  __TORVIK_DESKTOP__?: boolean;
}

let override: IpcBridge | undefined;

// Tests put a fake host here; null restores the real one.
export function setIpcBridgeForTesting(bridge: IpcBridge | null): void {
  override = bridge ?? undefined;
}

export function ipcBridge(): IpcBridge | undefined {
  return override ?? (globalThis as HostGlobal).__TORVIK__;
}

// A failure as text: an error object's message, a text unchanged, anything else as its JSON text.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) {
    return failure.message;
  }
  if (typeof failure === "string") {
    return failure;
  }
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

export class IpcUnavailableError extends Error {
  constructor(command: string) {
    super(`desktop command ${command} is not available outside the desktop application`);
    this.name = "IpcUnavailableError";
  }
}

// One native call. A failure rejects with an Error whose message is the failure's text.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipcBridge();
  if (!bridge) {
    throw new IpcUnavailableError(command);
  }
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (failure) {
    throw new Error(failureText(failure));
  }
}

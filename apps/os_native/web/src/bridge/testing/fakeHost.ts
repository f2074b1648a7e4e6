// A stand-in for the desktop application's bridge: records every call and answers from handlers.
import { setDesktopHostForTesting } from "../host";
import { setIpcBridgeForTesting, type IpcBridge } from "../ipc";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeHost implements IpcBridge {
  readonly calls: Call[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly callbacks = new Map<number, (payload: unknown) => void>();
  private nextCallback = 1;

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  // The host refuses the command with this text, as the framework's bridge rejects with text.
  refuse(command: string, text: string): this {
    return this.on(command, () => {
      throw text;
    });
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args: structuredClone(args) });
    const handler = this.handlers.get(command);
    if (!handler) {
      throw `Command ${command} not found`;
    }
    return handler(args);
  }

  transformCallback(fn: (payload: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  names(): string[] {
    return this.calls.map((c) => c.command);
  }

  install(): this {
    setIpcBridgeForTesting(this);
    setDesktopHostForTesting(true);
    return this;
  }
}

export function uninstallHost(): void {
  setIpcBridgeForTesting(null);
  setDesktopHostForTesting(undefined);
}

export class MapStorage {
  readonly values = new Map<string, string>();
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.values.set(key, value);
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
}

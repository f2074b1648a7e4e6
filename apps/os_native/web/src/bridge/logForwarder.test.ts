import { afterEach, describe, expect, it, vi } from "vitest";

import { installLogForwarder, stripAnsi } from "./logForwarder";
import { log, setForwarder } from "./logger";
import { FakeHost, uninstallHost } from "./testing/fakeHost";

afterEach(() => {
  uninstallHost();
  setForwarder(undefined);
  vi.restoreAllMocks();
});

describe("LogForwarder", () => {
  it("sends the interface's lines to plugin:log|log at Error 5, Warn 4 and Info 3", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const host = new FakeHost().on("plugin:event|listen", () => 1).on("plugin:log|log", () => null).install();
    await installLogForwarder();

    log("error", "sync", "upload failed");
    log("warn", "fiscal.device", "local LPFR status unreachable");
    log("info", "start", "ready");

    const sent = host.calls.filter((c) => c.command === "plugin:log|log").map((c) => [c.args.level, c.args.message]);
    expect(sent).toEqual([
      [5, "[sync] upload failed"],
      [4, "[fiscal.device] local LPFR status unreachable"],
      [3, "[start] ready"],
    ]);
    const location = host.calls.find((c) => c.command === "plugin:log|log")?.args.location as string;
    expect(location).toContain("logForwarder.test.ts");
  });

  it("a failing native log neither throws into the logger nor rejects unhandled", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    new FakeHost().on("plugin:event|listen", () => 1).refuse("plugin:log|log", "the log plugin is gone").install();
    await installLogForwarder();
    expect(() => log("info", "x", "y")).not.toThrow();
    await new Promise((r) => setTimeout(r, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("writes native log records to the console by level with colour sequences removed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const host = new FakeHost().on("plugin:event|listen", () => 1).install();
    await installLogForwarder();
    const handler = host.calls[0]?.args.handler as number;
    expect(host.calls[0]?.args.event).toBe("log://log");
    host.callbacks.get(handler)?.({ event: "log://log", id: 1, payload: { level: 4, message: "\u001b[33mWARN\u001b[0m card gone" } });
    host.callbacks.get(handler)?.({ event: "log://log", id: 1, payload: { level: 5, message: "\u001b[1;31mboom\u001b[0m" } });
    expect(warn.mock.calls).toEqual([["WARN card gone"]]);
    expect(error.mock.calls).toEqual([["boom"]]);
  });

  it("in a plain browser subscribing fails and no forwarder is set", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    await expect(installLogForwarder()).rejects.toThrow("not available outside the desktop application");
    log("info", "a", "b");
    expect(info.mock.calls).toEqual([["[a] b"]]);
  });

  it.each([
    ["\u001b[32mINFO\u001b[0m", "INFO"],
    ["plain", "plain"],
    ["\u001b[2K\u001b[1Gline", "line"],
  ])("stripAnsi(%j)", (input, out) => expect(stripAnsi(input)).toBe(out));
});

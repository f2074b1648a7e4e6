import { afterEach, describe, expect, it, vi } from "vitest";

import { joinDetail, logger, setForwarder } from "./logger";

afterEach(() => {
  setForwarder(undefined);
  vi.restoreAllMocks();
});

function quietConsole() {
  return {
    info: vi.spyOn(console, "info").mockImplementation(() => undefined),
    warn: vi.spyOn(console, "warn").mockImplementation(() => undefined),
    error: vi.spyOn(console, "error").mockImplementation(() => undefined),
  };
}

const circular: Record<string, unknown> = { a: 1 };
circular.self = circular;

describe("logger", () => {
  it.each([
    ["no detail", undefined, "[sync] pass done"],
    ["an error", new TypeError("boom"), "[sync] pass done — boom"],
    ["a text", "3 entries", "[sync] pass done — 3 entries"],
    ["an object", { entries: 3, ok: true }, '[sync] pass done — {"entries":3,"ok":true}'],
    ["a number", 42, "[sync] pass done — 42"],
    ["a value JSON cannot write", 10n, "[sync] pass done — 10"],
    ["a circular object", circular, "[sync] pass done — [object Object]"],
  ])("joins %s", (_name, detail, line) => {
    expect(joinDetail("[sync] pass done", detail)).toBe(line);
  });

  it("writes each level to its console function and forwards the joined line", () => {
    const c = quietConsole();
    const sent: [string, string][] = [];
    setForwarder((level, line) => sent.push([level, line]));
    logger.info("start", "ready");
    logger.warn("sync", "slow", "12 s");
    logger.error("route", "failed to load", new Error("gone"));
    expect(c.info.mock.calls).toEqual([["[start] ready"]]);
    expect(c.warn.mock.calls).toEqual([["[sync] slow", "12 s"]]);
    expect(c.error.mock.calls[0]?.[0]).toBe("[route] failed to load");
    expect(c.error.mock.calls[0]?.[1]).toBeInstanceOf(Error);
    expect(sent).toEqual([
      ["info", "[start] ready"],
      ["warn", "[sync] slow — 12 s"],
      ["error", "[route] failed to load — gone"],
    ]);
  });

  it("a forwarder that throws or rejects is ignored", async () => {
    quietConsole();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    setForwarder(() => {
      throw new Error("no log");
    });
    expect(() => logger.info("a", "b")).not.toThrow();
    setForwarder(() => Promise.reject(new Error("no log")));
    expect(() => logger.warn("a", "b")).not.toThrow();
    await new Promise((r) => setTimeout(r, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("drops secret headers and fields before anything is written", () => {
    const c = quietConsole();
    const sent: string[] = [];
    setForwarder((_level, line) => sent.push(line));
    const request = {
      url: "https://app.example.test/api/pos/invoices",
      headers: { Authorization: "Bearer tok-123", "x-app-locale": "sr" },
      body: { pin: "1234", Password: "pw-1", apiKey: "key-1", nested: [{ TOKEN: "tok-2", secret: "s-1", Cookie: "c=1" }] },
    };
    const error = new Error("request failed", { cause: { request } });
    logger.error("api", "upload failed", error);
    logger.warn("api", "request", request);
    logger.info("api", "headers", new Headers({ authorization: "Bearer tok-3", accept: "application/json" }));

    expect(sent).toEqual([
      "[api] upload failed — request failed",
      '[api] request — {"url":"https://app.example.test/api/pos/invoices","headers":{"x-app-locale":"sr"},"body":{"nested":[{}]}}',
      '[api] headers — {"accept":"application/json"}',
    ]);
    const consoleArgs = JSON.stringify(
      [...c.error.mock.calls, ...c.warn.mock.calls, ...c.info.mock.calls].map((args) =>
        args.map((a) => (a instanceof Error ? { message: a.message, cause: a.cause } : a)),
      ),
    );
    for (const secret of ["tok-123", "tok-2", "tok-3", "1234", "pw-1", "key-1", "s-1", "c=1"]) {
      expect(consoleArgs).not.toContain(secret);
      expect(sent.join("\n")).not.toContain(secret);
    }
    expect(consoleArgs).toContain("x-app-locale");
  });
});

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterEach, describe, expect, it, vi } from "vitest";

import { readLocalFiscalStatus } from "./fiscalStatus";

let server: Server | undefined;

afterEach(async () => {
  vi.restoreAllMocks();
  if (server) {
    server.closeAllConnections();
    await new Promise((r) => server!.close(r));
    server = undefined;
  }
});

// A real HTTP server on loopback standing for the POS API's status.
async function serve(handler: Parameters<typeof createServer>[1]): Promise<string> {
  server = createServer(handler);
  await new Promise<void>((r) => server!.listen(0, "127.0.0.1", r));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v3/status`;
}

describe("readLocalFiscalStatus", () => {
  it.each([
    [{ cardConnected: true, isPinRequired: false }, { reachable: true, cardPresent: true, pinRequired: false }, "[fiscal.device] local LPFR status: card present, PIN verified"],
    [{ cardConnected: false, isPinRequired: true }, { reachable: true, cardPresent: false, pinRequired: true }, "[fiscal.device] local LPFR status: card MISSING, PIN REQUIRED"],
    [{ cardConnected: "true" }, { reachable: true, cardPresent: false, pinRequired: false }, "[fiscal.device] local LPFR status: card MISSING, PIN verified"],
  ])("reads %j", async (body, expected, line) => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    let seen = "";
    const url = await serve((req, res) => {
      seen = `${req.method} ${req.url} ${req.headers["cache-control"] ?? ""}`;
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(body));
    });
    expect(await readLocalFiscalStatus(2500, fetch, url)).toEqual(expected);
    expect(seen).toBe("GET /api/v3/status no-cache");
    expect(info.mock.calls).toEqual([[line]]);
  });

  it.each([
    ["a status outside 200-299", (res: { statusCode: number; end: (b: string) => void }) => {
      res.statusCode = 503;
      res.end('{"cardConnected":true}');
    }],
    ["a body that is not JSON", (res: { statusCode: number; end: (b: string) => void }) => res.end("<html>")],
  ])("%s reads as unreachable", async (_name, answer) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const url = await serve((_req, res) => answer(res));
    expect(await readLocalFiscalStatus(2500, fetch, url)).toEqual({ reachable: false, cardPresent: false, pinRequired: false });
  });

  it("nothing listening answers all false, logged at Warn", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const url = await serve(() => undefined);
    server!.close();
    server = undefined;
    expect(await readLocalFiscalStatus(2500, fetch, url)).toEqual({ reachable: false, cardPresent: false, pinRequired: false });
    expect(warn.mock.calls[0]?.[0]).toBe("[fiscal.device] local LPFR status unreachable");
    expect(warn.mock.calls[0]?.[1]).toBeInstanceOf(Error);
  });

  it("a device that never answers is given up after the time-out", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const url = await serve(() => undefined);
    const started = Date.now();
    expect(await readLocalFiscalStatus(300, fetch, url)).toEqual({ reachable: false, cardPresent: false, pinRequired: false });
    const took = Date.now() - started;
    expect(took).toBeGreaterThanOrEqual(280);
    expect(took).toBeLessThan(2000);
  });
});

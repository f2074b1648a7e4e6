import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterEach, describe, expect, it } from "vitest";

import { FakeDesktop } from "./fakeDesktop";

let server: Server | undefined;
afterEach(() => {
  server?.close();
  server = undefined;
});

describe("the fake desktop program", () => {
  it.each([
    ["plugin:window|set_title", {}, { ok: false, error: "Command plugin:window|set_title not allowed by ACL" }],
    ["plugin:webview|internal_toggle_devtools", {}, { ok: false, error: "Command plugin:webview|internal_toggle_devtools not found" }],
    ["plugin:taxcore-lpfr|connect", { pin: "1234" }, { ok: false, error: "Command plugin:taxcore-lpfr|connect not found" }],
    ["no_such_command", {}, { ok: false, error: "Command no_such_command not found" }],
    ["print_tspl", {}, { ok: false, error: "command print_tspl missing required key req" }],
    ["print_tspl", { req: {} }, { ok: false, error: "invalid args `req` for command `print_tspl`: missing field `targetMode`" }],
    ["secure_storage_get", {}, { ok: false, error: "command secure_storage_get missing required key key" }],
    ["sdc_request", { args: { method: "GET", path: "api/v3/status" } }, { ok: false, error: "SDC endpoint is not configured" }],
    ["plugin:app|version", {}, { ok: true, value: "0.5.34" }],
    ["list_printers", {}, { ok: true, value: [{ name: "ci-raw", isDefault: true }] }],
    ["plugin:opener|open_path", { path: "/tmp/a.pdf" }, { ok: false, error: "Not allowed to open path /tmp/a.pdf" }],
    ["plugin:opener|open_url", { url: "file:///etc/passwd" }, { ok: false, error: "Not allowed to open url file:///etc/passwd" }],
    ["plugin:path|resolve_directory", { directory: 7 }, { ok: true, value: "/home/torvik/Downloads" }],
  ])("%s %j answers %j", async (command, args, answer) => {
    expect(await new FakeDesktop().handle(command, args)).toEqual(answer);
  });

  it("captures print jobs with the payload decoded, and dumps and written files", async () => {
    const fake = new FakeDesktop();
    expect(await fake.handle("print_tspl", { req: { targetMode: "network", host: "127.0.0.1", payloadBase64: Buffer.from("SIZE 50 mm").toString("base64"), payload: "ignored" } })).toEqual({ ok: true, value: { ok: true } });
    expect(await fake.handle("printer_health", { req: { targetMode: "systemQueue", printerName: "ci-raw", payload: "~!S" } })).toEqual({ ok: true, value: { ok: true } });
    expect(fake.prints.map((p) => [p.command, p.bytes.toString()])).toEqual([["print_tspl", "SIZE 50 mm"], ["printer_health", "~!S"]]);
    expect(await fake.handle("dump_tspl_debug", { req: { payload: "CLS", prefix: "ticket" } })).toEqual({
      ok: true,
      value: { ok: true, path: "/tmp/torvik-tspl-debug/ticket-1.tspl", message: null },
    });
    expect(await fake.handle("write_file_bytes", { req: { path: "/x/racun.pdf", contents: [37, 80, 68, 70] } })).toEqual({ ok: true, value: null });
    expect(fake.files.get("/x/racun.pdf")?.toString()).toBe("%PDF");
  });

  it("keeps secrets in a map until told to refuse every call", async () => {
    const fake = new FakeDesktop();
    await fake.handle("secure_storage_set", { key: "torvik-session", value: "tok" });
    expect(await fake.handle("secure_storage_get", { key: "torvik-session" })).toEqual({ ok: true, value: "tok" });
    expect(await fake.handle("secure_storage_get", { key: "other" })).toEqual({ ok: true, value: null });
    fake.refuseSecureStorage = true;
    expect(await fake.handle("secure_storage_get", { key: "torvik-session" })).toEqual({ ok: false, error: "No credential store is available" });
  });

  it("answers dialogs from its script, then as cancelled", async () => {
    const fake = new FakeDesktop();
    fake.dialogAnswers.push("/media/usb");
    expect(await fake.handle("plugin:dialog|open", { options: { directory: true } })).toEqual({ ok: true, value: "/media/usb" });
    expect(await fake.handle("plugin:dialog|open", { options: { directory: true } })).toEqual({ ok: true, value: null });
    expect(fake.dialogs).toHaveLength(2);
  });

  it("registers listeners and delivers events to their callbacks", async () => {
    const fake = new FakeDesktop();
    const delivered: unknown[] = [];
    fake.attach(async (handlers, raw) => {
      delivered.push([handlers, raw]);
    });
    const listen = await fake.handle("plugin:event|listen", { event: "taxcore-lpfr:card-status", target: { kind: "Any" }, handler: 7 });
    expect(listen).toEqual({ ok: true, value: 1 });
    await fake.emitCardStatus({ cardPresent: false, readerPresent: true });
    await fake.handle("plugin:event|unlisten", { event: "taxcore-lpfr:card-status", eventId: 1 });
    await fake.emitCardStatus({ cardPresent: true, readerPresent: true });
    expect(delivered).toEqual([
      [[7], { event: "taxcore-lpfr:card-status", id: 1, payload: { cardPresent: false, readerPresent: true, readerName: null, reconnected: false } }],
    ]);
  });

  it("forwards sdc_request to the configured device over HTTP and answers its status and body", async () => {
    const seen: string[] = [];
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c: Buffer) => (body += c.toString()));
      req.on("end", () => {
        seen.push(`${req.method} ${req.url} ${String(req.headers.requestid)} ${String(req.headers["accept-language"])} ${body}`);
        res.statusCode = 423;
        res.setHeader("Content-Type", "application/json");
        res.end('"2100"');
      });
    });
    await new Promise<void>((r) => server!.listen(0, "127.0.0.1", r));
    const fake = new FakeDesktop();
    const endpoint = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    expect(await fake.handle("sdc_configure", { endpoint })).toEqual({ ok: true, value: endpoint });
    const answer = await fake.handle("sdc_request", {
      args: { method: "post", path: "api/v3/pin", body: "1111", requestId: "r-1", acceptLanguage: "sr-Cyrl-RS" },
    });
    expect(answer).toEqual({ ok: true, value: { status: 423, ok: false, body: "2100", text: '"2100"' } });
    expect(seen).toEqual(['POST /api/v3/pin r-1 sr-Cyrl-RS "1111"']);
  });
});

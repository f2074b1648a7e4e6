import { afterEach, describe, expect, it, vi } from "vitest";

import { framework, lpfr, NativeSdcTransport, offlineRequestId, shell } from "./commands";
import { invoke } from "./ipc";
import { FakeHost, uninstallHost } from "./testing/fakeHost";

afterEach(() => {
  uninstallHost();
  vi.restoreAllMocks();
});

describe("fiscal processor commands", () => {
  it("are reached as plugin:taxcore-lpfr| with camelCase arguments", async () => {
    const host = new FakeHost().install();
    host.on("plugin:taxcore-lpfr|connect", () => ({ cardInserted: true, taxpayerInfo: null }));
    host.on("plugin:taxcore-lpfr|set_lan_access", (a) => ({ enabled: a.enabled, port: 8989 }));
    host.on("plugin:taxcore-lpfr|fiscalize_offline_sale", () => ({ invoiceNumber: "AB12CD34-EF56GH78-9" }));
    host.on("plugin:taxcore-lpfr|run_local_audit", () => ({ success: true, message: "ok", packagesCopied: 2, commandsExecuted: 1 }));

    expect(await lpfr.connect("1234")).toEqual({ cardInserted: true, taxpayerInfo: null });
    expect((await lpfr.setLanAccess(true)).enabled).toBe(true);
    const invoice = { invoiceType: "Normal", items: [{ name: "Kafa", quantity: 1 }] };
    await lpfr.fiscalizeOfflineSale(invoice, "offline-1");
    await lpfr.runLocalAudit("/media/usb");

    expect(host.calls).toEqual([
      { command: "plugin:taxcore-lpfr|connect", args: { pin: "1234" } },
      { command: "plugin:taxcore-lpfr|set_lan_access", args: { enabled: true } },
      { command: "plugin:taxcore-lpfr|fiscalize_offline_sale", args: { invoiceData: invoice, requestId: "offline-1" } },
      { command: "plugin:taxcore-lpfr|run_local_audit", args: { mediaPath: "/media/usb" } },
    ]);
  });

  it("passes failures on where the caller shows them", async () => {
    new FakeHost().install().refuse("plugin:taxcore-lpfr|connect", "PIN must be exactly 4 digits");
    await expect(lpfr.connect("12")).rejects.toThrow(/^PIN must be exactly 4 digits$/);
  });

  // Wrappers that answer null write their text and the error to the console.
  it.each([
    ["getSelectedReader", "get_selected_reader", "Failed to get selected reader:", () => lpfr.getSelectedReader()],
    ["getLanAccess", "get_lan_access", "Failed to get network access:", () => lpfr.getLanAccess()],
    ["getDbStats", "get_db_stats", "Failed to get LPFR DB stats:", () => lpfr.getDbStats()],
    ["submitPendingAuditPackages", "submit_pending_audit_packages", "Failed to submit pending audit packages:", () => lpfr.submitPendingAuditPackages()],
    ["getPinTriesLeft", "get_pin_tries_left", "Failed to get PIN tries left:", () => lpfr.getPinTriesLeft()],
    ["getTaxRates", "get_tax_rates", "Failed to get tax rates:", () => lpfr.getTaxRates()],
    ["executeSufPoaCycle", "execute_suf_poa_cycle", "Failed to execute SUF POA cycle:", () => lpfr.executeSufPoaCycle()],
    ["exportErrorReport", "export_error_report", "Failed to export error report:", () => lpfr.exportErrorReport("/m")],
    ["runLocalAudit", "run_local_audit", "Failed to run local audit:", () => lpfr.runLocalAudit("/m")],
  ])("%s answers null on failure", async (_name, command, text, call) => {
    new FakeHost().install().refuse(`plugin:taxcore-lpfr|${command}`, "Smartcard error: no card");
    const console_ = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await call()).toBeNull();
    expect(console_).toHaveBeenCalledTimes(1);
    expect(console_.mock.calls[0]?.[0]).toBe(text);
    expect((console_.mock.calls[0]?.[1] as Error).message).toBe("Smartcard error: no card");
  });

  it("set_selected_reader answers true, false on failure, and sends null for the automatic choice", async () => {
    const host = new FakeHost().install().on("plugin:taxcore-lpfr|set_selected_reader", () => null);
    expect(await lpfr.setSelectedReader(null)).toBe(true);
    expect(host.calls[0]?.args).toEqual({ readerName: null });
    host.refuse("plugin:taxcore-lpfr|set_selected_reader", "Database error: locked");
    const console_ = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await lpfr.setSelectedReader("Reader 0")).toBe(false);
    expect(console_.mock.calls[0]?.[0]).toBe("Failed to set selected reader:");
  });

  it("reader status without readerNames reads as an empty list", async () => {
    new FakeHost().install().on("plugin:taxcore-lpfr|get_reader_status", () => ({ readersFound: false }));
    expect((await lpfr.getReaderStatus()).readerNames).toEqual([]);
  });

  it("offline request ids are offline- and a UUID", () => {
    expect(offlineRequestId()).toMatch(/^offline-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("application commands", () => {
  it("are called by their bare names", async () => {
    const host = new FakeHost().install();
    host.on("write_file_bytes", () => null).on("secure_storage_set", () => null).on("print_tspl", () => ({ ok: true }));
    await shell.writeFileBytes("/tmp/a.bin", new Uint8Array([0, 127, 255]));
    await shell.secureStorageSet("torvik-session", "tok");
    await shell.printTspl({ targetMode: "network", host: "10.0.0.5", port: 9100, payload: "PRINT 1\r\n" });
    expect(host.calls).toEqual([
      { command: "write_file_bytes", args: { req: { path: "/tmp/a.bin", contents: [0, 127, 255] } } },
      { command: "secure_storage_set", args: { key: "torvik-session", value: "tok" } },
      { command: "print_tspl", args: { req: { targetMode: "network", host: "10.0.0.5", port: 9100, payload: "PRINT 1\r\n" } } },
    ]);
  });

  it("sdc_request carries the invoice as a JSON object, the PIN as a JSON string and null for a missing body", async () => {
    const host = new FakeHost().install().on("sdc_request", () => ({ status: 200, ok: true, body: "0100", text: '"0100"' }));
    const transport = new NativeSdcTransport();
    await transport.request({ method: "POST", path: "api/v3/pin", body: "1234" });
    await transport.request({ method: "POST", path: "api/v3/invoices", body: { invoiceType: "Normal" }, requestId: "r-1", acceptLanguage: "sr-Cyrl-RS" });
    await transport.request({ method: "GET", path: "api/v3/status" });
    expect(host.calls.map((c) => c.args)).toEqual([
      { args: { method: "POST", path: "api/v3/pin", body: "1234", requestId: null, acceptLanguage: null } },
      { args: { method: "POST", path: "api/v3/invoices", body: { invoiceType: "Normal" }, requestId: "r-1", acceptLanguage: "sr-Cyrl-RS" } },
      { args: { method: "GET", path: "api/v3/status", body: null, requestId: null, acceptLanguage: null } },
    ]);
  });
});

describe("framework commands", () => {
  it("have the framework's names and arguments", async () => {
    const host = new FakeHost().install();
    host.on("plugin:app|version", () => "0.5.34");
    host.on("plugin:path|resolve_directory", () => "/home/u/Downloads");
    host.on("plugin:path|join", (a) => (a.paths as string[]).join("/"));
    host.on("plugin:dialog|open", () => null);
    host.on("plugin:opener|open_url", () => null);
    expect(await framework.appVersion()).toBe("0.5.34");
    expect(await framework.downloadsFolder()).toBe("/home/u/Downloads");
    expect(await framework.joinPath("/home/u/Downloads", "r.pdf")).toBe("/home/u/Downloads/r.pdf");
    expect(await framework.openFolderDialog()).toBeNull();
    await framework.openUrl("mailto:podrska@example.com");
    expect(host.calls).toEqual([
      { command: "plugin:app|version", args: {} },
      { command: "plugin:path|resolve_directory", args: { directory: 7 } },
      { command: "plugin:path|join", args: { paths: ["/home/u/Downloads", "r.pdf"] } },
      { command: "plugin:dialog|open", args: { options: { directory: true } } },
      { command: "plugin:opener|open_url", args: { url: "mailto:podrska@example.com" } },
    ]);
  });
});

describe("failure texts", () => {
  it.each([
    ["a text stays as it is", "Command plugin:window|set_title not allowed by ACL", "Command plugin:window|set_title not allowed by ACL"],
    ["an error object gives its message", { message: "Not allowed to open url file:///etc" }, "Not allowed to open url file:///etc"],
    ["anything else becomes its JSON text", { code: 7 }, '{"code":7}'],
  ])("%s", async (_name, failure, text) => {
    new FakeHost().install().on("x", () => {
      throw failure;
    });
    await expect(invoke("x")).rejects.toThrow(text);
  });

  it("outside the desktop application no call is made", async () => {
    await expect(framework.appVersion()).rejects.toThrow(
      "desktop command plugin:app|version is not available outside the desktop application",
    );
  });
});

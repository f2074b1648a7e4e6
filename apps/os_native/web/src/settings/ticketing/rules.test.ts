import { describe, expect, it } from "vitest";

import type { TicketPrintSettings } from "../../contract/shared";
import { defaultTemplate } from "../../events/tickets/tsplCompiler";
import {
  EMPTY_MSU_FORM,
  EMPTY_SDK_FORM,
  msuErrors,
  msuSaveInput,
  numericOption,
  printSaveInput,
  sdkErrors,
  sdkSaveInput,
  secretEdit,
  tabOf,
  withNetworkPrinter,
  withPaperWidth,
  withPrinterLanguage,
  withPrintOption,
  withQueuePrinter,
} from "./rules";

const tsplSettings = (escposWidthDots?: 384 | 576): TicketPrintSettings => ({
  version: 1,
  printerProfile: { version: 1, targetMode: "systemQueue", systemQueue: { printerName: "TSC" }, printerLanguage: "tspl", ...(escposWidthDots ? { escposWidthDots } : {}) },
  ticketTemplate: defaultTemplate(),
});

describe("tabs", () => {
  it.each([
    ["msu", "msu"],
    ["ticketPrint", "ticketPrint"],
    ["mapConfig", "mapConfig"],
    ["unknown", "sdk"],
    [undefined, "sdk"],
  ])("tab %s shows %s", (raw, tab) => expect(tabOf(raw)).toBe(tab));
});

describe("paper and printer type", () => {
  it("switches a 58 mm label printer to ESC/POS at 48 × 160 mm, then 80 mm paper keeps the height", () => {
    const escpos = withPrinterLanguage(tsplSettings(384), "escpos");
    expect(escpos.printerProfile?.printerLanguage).toBe("escpos");
    expect(escpos.ticketTemplate?.label).toEqual({ widthMm: 48, heightMm: 160 });
    const edited = { ...escpos, ticketTemplate: { ...escpos.ticketTemplate!, label: { widthMm: 48, heightMm: 120 } } };
    const wide = withPaperWidth(edited, 576);
    expect(wide.printerProfile?.escposWidthDots).toBe(576);
    expect(wide.ticketTemplate?.label).toEqual({ widthMm: 72, heightMm: 120 });
    expect(withPaperWidth(escpos, 576).ticketTemplate?.label).toEqual({ widthMm: 72, heightMm: 160 });
  });

  it("choosing TSPL changes only the type", () => {
    const back = withPrinterLanguage(withPrinterLanguage(tsplSettings(), "escpos"), "tspl");
    expect(back.printerProfile?.printerLanguage).toBe("tspl");
    expect(back.ticketTemplate?.label).toEqual({ widthMm: 72, heightMm: 160 });
  });

  it("keeps the type and paper when the printer target changes", () => {
    const escpos = withPaperWidth(tsplSettings(), 384);
    const lan = withNetworkPrinter(escpos, " 192.168.1.50 ", "abc");
    expect(lan.printerProfile).toEqual({ version: 1, targetMode: "network", network: { host: "192.168.1.50", port: 9100 }, printerLanguage: "escpos", escposWidthDots: 384 });
    const queue = withQueuePrinter(lan, "POS-80", [{ name: "POS-80", isDefault: true }]);
    expect(queue.printerProfile).toMatchObject({ targetMode: "systemQueue", systemQueue: { printerName: "POS-80" }, printerLanguage: "escpos", escposWidthDots: 384 });
  });
});

describe("calibration fields", () => {
  it.each([
    ["density", "abc", 8],
    ["density", "20", 15],
    ["density", "3.7", 3],
    ["speedIps", "0", 1],
    ["copies", "", 1],
    ["blineMm", "2.55", 2.55],
    ["blineMm", "12", 10],
    ["offsetMm", "-11", -10],
    ["referenceXDots", "x", 0],
  ] as const)("%s typed as %s becomes %s", (key, raw, value) => {
    expect(numericOption(key, raw)).toBe(value);
  });

  it("writes the defaults under the current options and drops empty init commands", () => {
    const start = { ...tsplSettings(), ticketTemplate: { ...defaultTemplate(), printOptions: { density: 12, initCommands: ["BLINEDETECT"] } } };
    const next = withPrintOption(start, { initCommands: [] });
    expect(next.ticketTemplate?.printOptions).toMatchObject({ density: 12, speedIps: 4, blineMm: 2 });
    expect(next.ticketTemplate?.printOptions).not.toHaveProperty("initCommands");
  });

  it("saves the default template and seating note when none is set", () => {
    const input = printSaveInput({ version: 1, printerProfile: null, ticketTemplate: null, seatingNoteText: "  " }, "Mesta nisu numerisana.");
    expect(input.ticketTemplate).toEqual(defaultTemplate());
    expect(input.seatingNoteText).toBe("Mesta nisu numerisana.");
  });
});

describe("write-only secrets and addresses", () => {
  it.each([
    ["untouched", secretEdit("", false), undefined, false],
    ["typed", secretEdit("  s3cret ", false), "s3cret", true],
    ["typed then erased", secretEdit("", false), undefined, false],
    ["cleared", secretEdit("", true), null, true],
  ])("a %s session secret is sent as %s", (_name, edit, sent, present) => {
    const input = sdkSaveInput({ ...EMPTY_SDK_FORM, sessionSecret: edit });
    expect("sessionSecret" in input).toBe(present);
    expect(input.sessionSecret).toBe(sent);
  });

  it("sends the gateway's secrets only when changed", () => {
    const input = msuSaveInput({ ...EMPTY_MSU_FORM, merchant: " M1 ", merchantPassword: secretEdit("pw", false) });
    expect(input).toEqual({ apiUrl: null, hppUrl: null, merchant: "M1", merchantUser: null, merchantPassword: "pw", returnUrl: null });
  });

  it("blocks origins without a scheme and lists them", () => {
    const form = { ...EMPTY_SDK_FORM, allowedOrigins: "https://shop.example.rs\n\n  www.example.rs \nftp://x.rs", returnUrl: "example.rs/done" };
    expect(sdkErrors(form)).toEqual({ origins: ["www.example.rs", "ftp://x.rs"], returnUrl: true });
    expect(sdkSaveInput({ ...EMPTY_SDK_FORM, allowedOrigins: " https://a.rs \n\n" }).allowedOrigins).toEqual(["https://a.rs"]);
    expect(sdkErrors({ ...EMPTY_SDK_FORM, allowedOrigins: "https://a.rs" })).toEqual({});
  });

  it("checks the gateway's three addresses in focus order", () => {
    expect(msuErrors({ ...EMPTY_MSU_FORM, apiUrl: "api", returnUrl: "x", hppUrl: "https://hpp.example" })).toEqual(["apiUrl", "returnUrl"]);
  });
});

import { describe, expect, it } from "vitest";

import type { FiscalizationSettings } from "../../contract/settings.integrations";
import { acceptsCertificateFile, bytesToBase64, extrasAfterTypeChange, limitBar, LPFR_ENDPOINT, NO_EXTRAS, readFigures, saveInput, taxChips, type Extras } from "./rules";

const FILE = { base64: "AAEC", fileName: "cert.pfx" };
const stored = (s: Partial<FiscalizationSettings>): FiscalizationSettings => s as FiscalizationSettings;

describe("the save", () => {
  it.each<[string, "" | "v-sdc" | "e-sdc", Partial<Extras>, Partial<FiscalizationSettings>, unknown]>([
    ["E-SDC sends the fixed endpoint", "e-sdc", {}, { sdcType: "v-sdc" }, { ok: true, input: { sdcType: "e-sdc", apiEndpoint: LPFR_ENDPOINT } }],
    ["stored certificate and PAK need no typing", "v-sdc", {}, { sdcType: "v-sdc", hasCertificate: true, certificatePakMasked: "****" }, { ok: true, input: { sdcType: "v-sdc" } }],
    ["a file without a password is refused", "v-sdc", { file: FILE, pak: "PAK1" }, {}, { ok: false, error: "certificatePasswordRequired" }],
    ["a file without any PAK is refused", "v-sdc", { file: FILE, password: "pw" }, {}, { ok: false, error: "certificatePakRequired" }],
    ["a stored certificate without a PAK is refused", "v-sdc", {}, { hasCertificate: true }, { ok: false, error: "certificatePakRequired" }],
    ["removing a certificate needs no PAK", "v-sdc", { clear: true }, { hasCertificate: true }, { ok: true, input: { sdcType: "v-sdc", clearCertificate: true } }],
    [
      "a file goes with its password and PAK as typed",
      "v-sdc",
      { file: FILE, password: " pw ", pak: "PAK1" },
      {},
      { ok: true, input: { sdcType: "v-sdc", certificateBase64: "AAEC", certificateFileName: "cert.pfx", certificatePassword: " pw ", certificatePak: "PAK1" } },
    ],
    ["no type sends no type", "", {}, {}, { ok: true, input: {} }],
  ])("%s", (_name, sdcType, extras, settings, expected) => {
    expect(saveInput({ sdcType }, { ...NO_EXTRAS, ...extras }, stored(settings))).toEqual(expected);
  });

  it("switching from V-SDC to E-SDC empties the password, PAK and chosen file, and saves the fixed endpoint", () => {
    const extras = extrasAfterTypeChange({ file: FILE, password: "pw", pak: "PAK1", clear: false }, "e-sdc");
    expect(extras).toEqual(NO_EXTRAS);
    expect(saveInput({ sdcType: "e-sdc" }, extras, stored({ sdcType: "v-sdc" }))).toEqual({ ok: true, input: { sdcType: "e-sdc", apiEndpoint: LPFR_ENDPOINT } });
    expect(extrasAfterTypeChange({ ...NO_EXTRAS, pak: "x" }, "v-sdc").pak).toBe("x");
  });

  it.each([
    ["cert.PFX", true],
    ["cert.p12", true],
    ["cert.pem", false],
    ["pfx", false],
  ])("the certificate file %s accepted: %s", (name, ok) => {
    expect(acceptsCertificateFile(name)).toBe(ok);
  });

  it("takes the file's bytes as standard Base64", () => {
    expect(bytesToBase64(new Uint8Array([0xfb, 0xff, 0x00, 0x41]))).toBe("+/8AQQ==");
  });
});

describe("the processor's figures", () => {
  it.each([
    [7_500_000, 10_000_000, "750.00 / 1,000.00 (75.0%)", "bad"],
    [6_000_000, 10_000_000, "600.00 / 1,000.00 (60.0%)", "warn"],
    [5_900_000, 10_000_000, "590.00 / 1,000.00 (59.0%)", "good"],
    [20_000_000, 10_000_000, "2,000.00 / 1,000.00 (100.0%)", "bad"],
  ])("the limit bar of %d of %d reads %s (%s)", (used, limit, text, tone) => {
    expect(limitBar({ saleRefundTotal: used, limitAmount: limit })).toMatchObject({ text, tone });
  });

  it("has no bar without a limit", () => {
    expect(limitBar({ saleRefundTotal: 5, limitAmount: 0 })).toBeNull();
    expect(limitBar(null)).toBeNull();
  });

  it("a failing figure is unknown and leaves the others", async () => {
    const figures = await readFigures({
      pinTries: () => Promise.resolve(3),
      dbStats: () => Promise.resolve(null),
      amountStatus: () => Promise.reject(new Error("Smartcard error: no card")),
    });
    expect(figures).toEqual({ pinTries: 3, pendingAuditPackages: null, totalInvoices: null, amount: null });
  });
});

describe("the tax chips", () => {
  it("shows one chip per labelled rate, RSD for a fixed-amount category", () => {
    const rates = {
      taxCategories: [
        { categoryType: 0, taxRates: [{ label: "\u0410", rate: 20 }, { label: "", rate: 10 }] },
        { categoryType: 2, taxRates: [{ label: "\u0411", rate: 50 }] },
      ],
    };
    expect(taxChips(rates)).toEqual(["\u0410 20.00%", "\u0411 50.00RSD"]);
    expect(taxChips(undefined)).toEqual([]);
  });
});

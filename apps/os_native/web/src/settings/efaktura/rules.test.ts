import { describe, expect, it } from "vitest";

import { defaultSyncPeriod, sefSaveInput, type SefForm } from "./rules";

const stored: SefForm = { baseUrl: "https://efaktura.mfin.gov.rs", apiKey: "", clearKey: false };

describe("the e-invoicing save", () => {
  it.each<[string, Partial<SefForm>, unknown]>([
    ["an untouched key is not sent", { baseUrl: " https://demoefaktura.mfin.gov.rs " }, { baseUrl: "https://demoefaktura.mfin.gov.rs" }],
    ["a typed key goes trimmed", { apiKey: "  key-123 " }, { baseUrl: "https://efaktura.mfin.gov.rs", apiKey: "key-123" }],
    ["removing the key sends null", { clearKey: true }, { baseUrl: "https://efaktura.mfin.gov.rs", apiKey: null }],
    ["an emptied address is null", { baseUrl: "  " }, { baseUrl: null }],
  ])("%s", (_name, change, expected) => {
    expect(sefSaveInput({ ...stored, ...change }, stored)).toEqual(expected);
  });

  it("synchronises the last 720 hours by default", () => {
    expect(defaultSyncPeriod(new Date(2026, 2, 31, 10, 0))).toEqual({ dateFrom: "2026-03-01", dateTo: "2026-03-31" });
  });
});

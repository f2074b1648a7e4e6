import { describe, expect, it, vi } from "vitest";

import { downloadPdf, printPdfBytes, PRINT_FRAME_LIFETIME_MS } from "../pdf";
import { receiptDocument } from "./testReceipt";
import { printA4Receipt, saveA4Receipt, type A4SaveDeps } from "./receiptActions";

const STORED = new Uint8Array([37, 80, 68, 70]);

function deps(over: Partial<A4SaveDeps> = {}) {
  return {
    storedPdf: vi.fn(async () => ({ url: "https://files.example/x?sig=1", filename: "stored.pdf" })),
    download: vi.fn(async () => STORED),
    saveBytes: vi.fn(async () => true),
    saveModel: vi.fn(async () => true),
    warn: vi.fn(),
    ...over,
  };
}

describe("saving the A4 receipt", () => {
  it("saves the stored copy under its name when it downloads", async () => {
    const d = deps();
    await expect(saveA4Receipt(receiptDocument(), null, "Save A4", d)).resolves.toEqual({ saved: true, renderedLocally: false });
    expect(d.storedPdf).toHaveBeenCalledWith("fi-1");
    expect(d.saveBytes).toHaveBeenCalledWith(STORED, "stored.pdf", { dialogTitle: "Save A4" });
    expect(d.saveModel).not.toHaveBeenCalled();
  });

  it.each([
    ["the back end has no stored copy", { storedPdf: vi.fn(async () => Promise.reject(new Error("404"))) }],
    ["the stored copy does not download", { download: vi.fn(async () => Promise.reject(new Error("Download failed with status 500"))) }],
  ])("renders on this machine when %s", async (_name, over) => {
    const d = deps(over);
    await expect(saveA4Receipt(receiptDocument(), null, "Save A4", d)).resolves.toEqual({ saved: true, renderedLocally: true });
    expect(d.warn).toHaveBeenCalledWith("[pos] stored fiscal receipt PDF unavailable", expect.any(Error));
    expect(d.saveBytes).not.toHaveBeenCalled();
    expect(d.saveModel).toHaveBeenCalledWith(expect.objectContaining({ margin: 14 }), "fiskalni-racun-AB12CD34-AB12CD34-1234.pdf", { dialogTitle: "Save A4" });
  });

  it("a failed local save passes on; a cancelled one is not saved", async () => {
    const failing = deps({ storedPdf: vi.fn(async () => Promise.reject(new Error("x"))), saveModel: vi.fn(async () => Promise.reject(new Error("disk full"))) });
    await expect(saveA4Receipt(receiptDocument(), null, "t", failing)).rejects.toThrow("disk full");
    const cancelled = deps({ saveBytes: vi.fn(async () => false) });
    await expect(saveA4Receipt(receiptDocument(), null, "t", cancelled)).resolves.toEqual({ saved: false, renderedLocally: false });
  });
});

describe("printing the A4 receipt", () => {
  it.each([
    ["the stored copy when it downloads", {}, false],
    ["the receipt rendered here when it does not", { download: vi.fn(async () => Promise.reject(new Error("Download failed with status 500"))) }, true],
  ])("prints %s", async (_name, over, local) => {
    const d = { ...deps(over), printBytes: vi.fn(), printModel: vi.fn(async () => undefined) };
    await expect(printA4Receipt(receiptDocument(), null, d)).resolves.toEqual({ renderedLocally: local });
    expect(d.printBytes).toHaveBeenCalledTimes(local ? 0 : 1);
    expect(d.printModel).toHaveBeenCalledTimes(local ? 1 : 0);
  });
});

describe("downloading a stored PDF", () => {
  const api = { origin: "http://127.0.0.1:4174", token: () => "tok" };
  it.each([
    ["on the API's origin: with credentials and the bearer", "http://127.0.0.1:4174/__files/a?signature=s", "include", { Authorization: "Bearer tok" }],
    ["a signed URL elsewhere: without them", "https://storage.example/a?signature=s", "omit", undefined],
  ])("%s", async (_name, url, credentials, headers) => {
    const fetchImpl = vi.fn(async () => new Response(STORED, { status: 200 }));
    await expect(downloadPdf(url, api, fetchImpl)).resolves.toEqual(STORED);
    expect(fetchImpl).toHaveBeenCalledWith(url, expect.objectContaining({ credentials }));
    expect((fetchImpl.mock.calls[0] as unknown as [string, RequestInit])[1].headers).toEqual(headers);
  });

  it("fails with the status of a failed download", async () => {
    await expect(downloadPdf("https://s.example/a", api, async () => new Response("no", { status: 503 }))).rejects.toThrow("Download failed with status 503");
  });
});

describe("printing", () => {
  it("loads the PDF into an invisible frame, and removes the frame and its URL after 60 s", () => {
    const body = { children: [] as unknown[], appendChild(node: unknown) { this.children.push(node); } };
    const frame = { style: {} as Record<string, string>, dataset: {} as Record<string, string>, src: "", removed: false, setAttribute: vi.fn(), addEventListener: vi.fn(), remove() { this.removed = true; } };
    const later: { fn: () => void; ms: number }[] = [];
    const revoke = vi.fn();
    printPdfBytes(STORED, {
      document: { createElement: () => frame, body } as never,
      createObjectURL: () => "blob:pdf",
      revokeObjectURL: revoke,
      later: (fn, ms) => later.push({ fn, ms }),
    });
    expect(frame).toMatchObject({ src: "blob:pdf", style: { position: "fixed", width: "0", height: "0", border: "0" } });
    expect(body.children).toEqual([frame]);
    expect(later.map((l) => l.ms)).toEqual([PRINT_FRAME_LIFETIME_MS]);
    expect(PRINT_FRAME_LIFETIME_MS).toBe(60_000);
    later[0]!.fn();
    expect(frame.removed).toBe(true);
    expect(revoke).toHaveBeenCalledWith("blob:pdf");
  });
});

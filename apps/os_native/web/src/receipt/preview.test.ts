import { describe, expect, it } from "vitest";

import { previewParts } from "./preview";
import { slipPage } from "./slip";

const END = "======== КРАЈ ФИСКАЛНОГ РАЧУНА =========";

describe("the receipt preview", () => {
  it.each([
    ["QR and an end line", { fiscalJournal: `a\r\nb\r\n${END}`, fiscalQrCode: "R0lG", advertisement: " Hvala " }, ["journal a\nb", "qr data:image/gif;base64,R0lG", `journal ${END}`, "advertisement Hvala"]],
    ["QR without an end line", { fiscalJournal: "a\nb", fiscalQrCode: "R0lG" }, ["journal a\nb", "qr data:image/gif;base64,R0lG"]],
    ["no QR", { fiscalJournal: `a\n${END}`, advertisement: "Hvala" }, [`journal a\n${END}`, "advertisement Hvala"]],
    ["only an advertisement", { fiscalJournal: "", advertisement: "Hvala" }, ["advertisement Hvala"]],
    ["neither", { fiscalJournal: " ", advertisement: null }, []],
  ])("%s", (_name, receipt, parts) => {
    expect(previewParts(receipt).map((p) => `${p.kind} ${"text" in p ? p.text : p.src}`)).toEqual(parts);
  });
});

describe("the slip page", () => {
  it.each([
    [404, 1010, 80, { widthMm: 80, heightMm: 200, orientation: "portrait" }],
    [404, 101, 58, { widthMm: 58, heightMm: 40, orientation: "landscape" }],
  ] as const)("%i × %i px on %i mm", (w, h, mm, page) => {
    expect(slipPage(w, h, mm)).toMatchObject(page);
  });
});

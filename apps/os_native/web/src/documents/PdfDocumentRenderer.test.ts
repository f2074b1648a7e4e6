import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { loadNotoSansBase64 } from "./fonts";
import type { DocumentModel } from "./model";
import { lineHeight, PdfDocumentRenderer, textRuns } from "./PdfDocumentRenderer";

function readBack(bytes: Uint8Array): { text: string; pages: number } {
  const file = join(mkdtempSync(join(tmpdir(), "pdf-renderer-")), "doc.pdf");
  writeFileSync(file, bytes);
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))?.[1]);
  return { text: execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }), pages };
}

describe("the PDF renderer", () => {
  it("splits text runs at ** and line breaks; a bold text ignores the markers", () => {
    expect(textRuns("a **b c** d\n\ne", false, true)).toEqual([[{ text: "a", bold: false }, { text: "b", bold: true }, { text: "c", bold: true }, { text: "d", bold: false }], [], [{ text: "e", bold: false }]]);
    expect(textRuns("**x**", true, false)).toEqual([[{ text: "**x**", bold: true }]]);
    expect(lineHeight(10)).toBeCloseTo(4.41, 5);
  });

  it("draws only the last footer on every page, with page numbers; a panel taller than a page still renders", async () => {
    const renderer = new PdfDocumentRenderer(await loadNotoSansBase64());
    const model: DocumentModel = {
      title: "Извештај",
      subtitle: "sub",
      blocks: [
        { type: "footer", text: "first footer" },
        { type: "panel", fill: [240, 240, 240], blocks: Array.from({ length: 90 }, (_, i) => ({ type: "paragraph" as const, text: `Ред ${i + 1}` })) },
        { type: "hr" },
        { type: "image", src: "data:image/png;base64,broken", width: 20, caption: "never" },
        { type: "footer", text: "Страна {page} од {pages}" },
      ],
    };
    const { text, pages } = readBack(renderer.toBytes(model));
    expect(pages).toBeGreaterThanOrEqual(2);
    expect(text).toContain("Ред 90");
    expect(text).not.toContain("first footer");
    expect(text).not.toContain("never");
    for (let page = 1; page <= pages; page++) {
      expect(text).toContain(`Страна ${page} од ${pages}`);
      expect(text).toContain(`${page}/${pages}`);
    }
  });
});

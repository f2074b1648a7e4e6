// What the on-screen receipt preview shows, in order: the journal in a monospaced block, the QR code
// at 200 × 200 between the head and the end line, and the advertisement centred.
import { findEndLine, normaliseLineEnds, qrDataUrl } from "./journal";
import { advertisementLines } from "./rasterizer";

export type PreviewPart = { kind: "journal"; text: string } | { kind: "qr"; src: string; size: 200 } | { kind: "advertisement"; text: string };

export function previewParts(receipt: { fiscalJournal?: string | null | undefined; fiscalQrCode?: string | null | undefined; advertisement?: string | null | undefined }): PreviewPart[] {
  const journal = normaliseLineEnds(receipt.fiscalJournal ?? "");
  const qr = qrDataUrl(receipt.fiscalQrCode);
  const ad = advertisementLines(receipt.advertisement).join("\n");
  const parts: PreviewPart[] = [];
  if (journal.trim() !== "") {
    const { head, endLine } = findEndLine(journal);
    if (qr !== "" && endLine !== null) {
      parts.push({ kind: "journal", text: head }, { kind: "qr", src: qr, size: 200 }, { kind: "journal", text: endLine });
    } else {
      parts.push({ kind: "journal", text: journal });
      if (qr !== "") {
        parts.push({ kind: "qr", src: qr, size: 200 });
      }
    }
  }
  if (ad !== "") {
    parts.push({ kind: "advertisement", text: ad });
  }
  return parts;
}

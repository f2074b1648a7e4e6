// The journal text of a fiscal receipt as the printer and the preview lay it out: the head above the
// end line (where the QR code goes), the end line as the foot, and banner lines drawn large.
export interface JournalLine {
  text: string;
  banner: boolean;
}

const EQUALS_RUN = /={3,}/;
const NOT_FISCAL = /НИЈЕ\s*ФИСКАЛНИ|NIJE\s*FISKALNI/iu;
const END_WORD = /КРАЈ|KRAJ/iu;
const TEXT_END = /^(КРАЈ|KRAJ(?![\p{L}\p{N}_]))/iu;
const TEXT_END_MAX = 120;

export function normaliseLineEnds(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

type EndKind = "combined" | "text" | null;

function endKind(line: string): EndKind {
  const t = line.trim();
  if (t === "") {
    return null;
  }
  if (EQUALS_RUN.test(t)) {
    return NOT_FISCAL.test(t) || END_WORD.test(t) ? "combined" : null;
  }
  return t.length <= TEXT_END_MAX && TEXT_END.test(t) ? "text" : null;
}

// The end line from the bottom up (the first line never counts); a text-only end line counts only
// under a line of "=" alone. Lines below the end line are not printed.
export function findEndLine(journal: string): { head: string; endLine: string | null } {
  const lines = normaliseLineEnds(journal).split("\n");
  for (let i = lines.length - 1; i >= 1; i--) {
    const kind = endKind(lines[i]!);
    if (kind === "combined" || (kind === "text" && /^=+$/.test(lines[i - 1]!.trim()))) {
      return { head: lines.slice(0, i).join("\n"), endLine: lines[i]! };
    }
  }
  return { head: lines.join("\n"), endLine: null };
}

function markBanners(lines: string[], standaloneExists: boolean): JournalLine[] {
  return lines.flatMap((line): JournalLine[] => {
    const t = line.trim();
    if (!t.includes("=") && NOT_FISCAL.test(t)) {
      return [{ text: t, banner: true }];
    }
    if (!standaloneExists && EQUALS_RUN.test(t) && NOT_FISCAL.test(t)) {
      const text = t.replace(/=+/g, " ").trim();
      return text === "" ? [] : [{ text, banner: true }];
    }
    return [{ text: line, banner: false }];
  });
}

export function splitJournal(journal: string): { head: JournalLine[]; foot: JournalLine[] } {
  const all = normaliseLineEnds(journal).split("\n");
  const standalone = all.some((l) => !l.trim().includes("=") && NOT_FISCAL.test(l.trim()));
  const { head, endLine } = findEndLine(journal);
  return { head: markBanners(head.split("\n"), standalone), foot: endLine === null ? [] : markBanners([endLine], standalone) };
}

// The QR image as a data URL: Base64 of the GIF, or a data URL already.
export function qrDataUrl(qr: string | null | undefined): string {
  const t = (qr ?? "").trim();
  if (t === "" || t.startsWith("data:")) {
    return t;
  }
  return `data:image/gif;base64,${t}`;
}

// Only an image is loaded from a data URL the back end sent.
export function isLoadableQr(url: string): boolean {
  return !url.startsWith("data:") || url.startsWith("data:image/");
}

// The test print's journal; the trailing blanks are part of it.
export const TEST_JOURNAL = [
  "========================================",
  "            TEST ŠTAMPE / ТЕСТ          ",
  "========================================",
  "Kafa (kg) (Ж)      10,27  0,123    1,26",
  "ČĆŽŠĐ čćžšđ АБВГДЂЕЖЗ                   ",
  "========================================",
].join("\n");

export function slipFileName(fiscalNumber: string | null | undefined): string {
  const stem = (fiscalNumber ?? "").replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "");
  return stem === "" ? "fiscal-receipt.pdf" : `fiscal-receipt-${stem}.pdf`;
}

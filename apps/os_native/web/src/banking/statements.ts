// The statement screen's rules: the file's Base64 and its size guard, the statement's label and
// continuity message, the toasts of one import, and amounts and dates as the screen shows them.
import type { BankStatement } from "../contract/banking";

export const MAX_BASE64_CHARS = 14_000_000;
const CHUNK_BYTES = 32_768;

// Standard Base64, 32,768 bytes turned into characters at a time so no argument list grows past that.
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + CHUNK_BYTES)));
  }
  return btoa(parts.join(""));
}

export function fitsImport(base64: string): boolean {
  return base64.length <= MAX_BASE64_CHARS;
}

// A message key of the "pos" namespace with its values.
export interface Message {
  key: string;
  values?: Record<string, string | number>;
}

type Continuity = Pick<BankStatement, "continuity">;

export function continuityMessage(statement: Continuity, date: (ymd: string) => string): Message | null {
  const { gap, openingMismatch } = statement.continuity;
  if (gap) {
    return gap.from === gap.to
      ? { key: "bankStatements.continuityMissingOne", values: { number: gap.from } }
      : { key: "bankStatements.continuityMissingRange", values: { from: gap.from, to: gap.to } };
  }
  if (openingMismatch) {
    return {
      key: "bankStatements.continuityOpening",
      values: { opening: openingMismatch.opening, closing: openingMismatch.previousClosing, number: openingMismatch.previousNumber, date: date(openingMismatch.previousDate) },
    };
  }
  return null;
}

export type ToastKind = "success" | "info" | "warning" | "error";
export interface ImportToast {
  kind: ToastKind;
  // Ready text: the screen translates before it calls this.
  text: string;
}

export interface ImportAnswer {
  duplicate: boolean;
  autoMatched: number;
  statement: Pick<BankStatement, "statementNumber" | "statementDate" | "status" | "transactionCount" | "continuity">;
}

export type Translate = (key: string, values?: Record<string, string | number>) => string;

export function statementLabel(s: Pick<BankStatement, "statementNumber" | "statementDate">, t: Translate, date: (ymd: string) => string): string {
  return t("bankStatements.statementLabel", { number: s.statementNumber, date: date(s.statementDate) });
}

export function importToasts(answer: ImportAnswer, t: Translate, date: (ymd: string) => string): ImportToast[] {
  const label = statementLabel(answer.statement, t, date);
  if (answer.duplicate) {
    return [{ kind: "info", text: t("bankStatements.duplicate", { statement: label }) }];
  }
  const out: ImportToast[] = [];
  if (answer.statement.status !== "ok") {
    out.push({ kind: "warning", text: t("bankStatements.importedNeedsReview", { statement: label }) });
  } else {
    const lines = t("bankStatements.imported", { statement: label, count: answer.statement.transactionCount });
    out.push({ kind: "success", text: answer.autoMatched > 0 ? `${lines} ${t("bankStatements.importedMatched", { count: answer.autoMatched })}` : lines });
  }
  const continuity = continuityMessage(answer.statement, date);
  if (continuity) {
    out.push({ kind: "warning", text: `${label}: ${t(continuity.key, continuity.values)}` });
  }
  return out;
}

export interface PickedFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface ImportDeps {
  send: (input: { fileName: string; contentBase64: string }) => Promise<ImportAnswer>;
  toast: (toast: ImportToast) => void;
  t: Translate;
  date: (ymd: string) => string;
  tooLarge: string;
}

// One file after the other, in the order picked; a failing file is reported and the next still goes.
export async function importFiles(files: readonly PickedFile[], deps: ImportDeps): Promise<void> {
  for (const file of files) {
    try {
      const contentBase64 = toBase64(new Uint8Array(await file.arrayBuffer()));
      if (!fitsImport(contentBase64)) {
        throw new Error(deps.tooLarge);
      }
      const answer = await deps.send({ fileName: file.name, contentBase64 });
      for (const shown of importToasts(answer, deps.t, deps.date)) {
        deps.toast(shown);
      }
    } catch (error) {
      deps.toast({ kind: "error", text: `${file.name}: ${error instanceof Error ? error.message : String(error)}` });
    }
  }
}

// "2026-03-05" → "05/03/2026"; other text as it is.
export function showDate(ymd: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(ymd ?? "");
  return m ? `${m[3]}/${m[2]}/${m[1]}` : (ymd ?? "—");
}

// Decimal text with exactly two fraction digits in the locale's number format; "—" for none.
export function showAmount(amount: string | null | undefined, locale: string): string {
  if (amount === null || amount === undefined || amount.trim() === "" || !Number.isFinite(Number(amount))) {
    return "—";
  }
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(Number(amount));
}

// The line pays more than the invoice still owes, beyond a rounding of half a para.
export function moreThanOwed(lineAmount: string, remaining: string | number): boolean {
  // In thousandths, so 100.004 against 100.00 is not lost to binary fractions.
  return Math.round(Number(lineAmount) * 1000) - Math.round(Number(remaining) * 1000) > 4;
}

export const STATEMENT_PAGE_SIZES = [20, 50, 100, 200] as const;
export const MATCH_PAGE_SIZES = [20, 50, 100] as const;

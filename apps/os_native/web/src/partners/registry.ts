// The company registry file: one company a record, keyed by its 9-digit TIN. Texts of its errors are
// English as the manager area shows them; a repeated TIN keeps the first record.
import { ImportRunStopped, sendInBatches } from "../blocks/importRun";
import { detectCsvDelimiter, firstLineOf, normaliseHeader, splitCsv } from "../products/csv";

export type RegistryField = "tin" | "name" | "registrationName" | "companyRegistrationId" | "street" | "city" | "postalCode" | "country" | "email" | "bankAccount";

const REGISTRY_HEADERS: Readonly<Record<RegistryField, readonly string[]>> = {
  tin: ["tin", "pib", "vat", "vatnumber", "poreskiidentifikacionibroj"],
  name: ["name", "naziv", "companyname", "skraceninaziv"],
  registrationName: ["registrationname", "punnaziv", "nazivpravnoglica"],
  companyRegistrationId: ["companyregistrationid", "maticnibroj", "mb", "registrationnumber"],
  street: ["street", "adresa", "ulica", "address"],
  city: ["city", "grad", "mesto"],
  postalCode: ["postalcode", "zip", "ptt", "postanskibroj"],
  country: ["country", "drzava"],
  email: ["email", "mail", "eposta", "emailadresa"],
  bankAccount: ["bankaccount", "racun", "tekuciracun", "iban"],
};

export const REGISTRY_HEADER_NAMES: readonly string[] = Object.values(REGISTRY_HEADERS).flat();

export type RegistryRow = { tin: string } & Partial<Record<Exclude<RegistryField, "tin">, string>>;

export interface RegistryParseResult {
  rows: RegistryRow[];
  errors: { line: number; message: string }[];
  duplicates: number;
}

export const REGISTRY_EMPTY = "The file is empty.";
export const REGISTRY_NO_TIN_COLUMN = 'No TIN column found. Add a column named "TIN" or "PIB" (other columns are optional).';
export const REGISTRY_MISSING_TIN = "Missing TIN.";

export function invalidTinMessage(cell: string): string {
  return `"${cell}" is not a valid TIN (9 digits required).`;
}

function fieldOf(header: string): RegistryField | undefined {
  const name = normaliseHeader(header.replace(/^\uFEFF/, ""));
  return (Object.keys(REGISTRY_HEADERS) as RegistryField[]).find((f) => REGISTRY_HEADERS[f].includes(name));
}

export function parseRegistryCsv(input: string): RegistryParseResult {
  const text = input.replace(/^\uFEFF/, "");
  const empty = { rows: [], errors: [{ line: 1, message: REGISTRY_EMPTY }], duplicates: 0 };
  if (text.trim() === "") {
    return empty;
  }
  const records = splitCsv(text, detectCsvDelimiter(firstLineOf(text)));
  const header = records[0];
  if (!header) {
    return empty;
  }
  const fields = header.map(fieldOf);
  const tinColumn = fields.indexOf("tin");
  if (tinColumn < 0) {
    return { rows: [], errors: [{ line: 1, message: REGISTRY_NO_TIN_COLUMN }], duplicates: 0 };
  }
  const rows: RegistryRow[] = [];
  const errors: { line: number; message: string }[] = [];
  const seen = new Set<string>();
  let duplicates = 0;
  records.slice(1).forEach((record, index) => {
    const line = index + 2;
    if (record.every((cell) => cell.trim() === "")) {
      return;
    }
    const cell = (record[tinColumn] ?? "").trim();
    const tin = cell.replace(/\D/g, "");
    if (!/^\d{9}$/.test(tin)) {
      errors.push({ line, message: cell === "" ? REGISTRY_MISSING_TIN : invalidTinMessage(cell) });
      return;
    }
    if (seen.has(tin)) {
      duplicates += 1;
      return;
    }
    seen.add(tin);
    const row: RegistryRow = { tin };
    // Left to right, so the rightmost non-empty column of a field is the one kept.
    fields.forEach((field, at) => {
      const value = (record[at] ?? "").trim();
      if (field !== undefined && field !== "tin" && value !== "") {
        row[field] = value;
      }
    });
    rows.push(row);
  });
  return { rows, errors, duplicates };
}

export interface RegistryProgress {
  done: number;
  total: number;
}

// Batches of 500 one after another; imported grows by each answer's count (the batch size when the
// answer has none). A failure carries the count imported before it.
export async function importRegistryInBatches(
  rows: readonly RegistryRow[],
  send: (items: RegistryRow[]) => Promise<{ imported?: number | null }>,
  progress: (p: RegistryProgress) => void = () => {},
  size = 500,
): Promise<number> {
  let imported = 0;
  progress({ done: 0, total: rows.length });
  await sendInBatches(
    rows,
    size,
    send,
    (answer, batch, done) => {
      imported += typeof answer.imported === "number" ? answer.imported : batch.length;
      progress({ done, total: rows.length });
    },
    (reason) => new RegistryImportStopped(imported, reason),
  );
  return imported;
}

export class RegistryImportStopped extends ImportRunStopped {
  constructor(
    readonly imported: number,
    reason: unknown,
  ) {
    super(reason);
  }
}

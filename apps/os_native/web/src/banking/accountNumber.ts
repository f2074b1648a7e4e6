// Serbian domestic account numbers: 3-digit bank code, 13-digit account (zero-padded), 2 control
// digits (ISO 7064 MOD 97-10). Typed forms: the IBAN "RS" + 2 + 18, the 18 digits with hyphens or
// blanks anywhere, or the short form 3-(1..13)-2.

const BANK_NAMES: Readonly<Record<string, string>> = {
  "105": "AIK Banka",
  "155": "Halkbank",
  "160": "Banca Intesa",
  "170": "UniCredit Bank",
  "200": "Banka Poštanska štedionica",
  "205": "NLB Komercijalna banka",
  "220": "ProCredit Bank",
  "265": "Raiffeisen banka",
  "325": "OTP banka",
  "340": "Erste Bank",
  "355": "OTP banka",
};

export const BANK_ACCOUNT_CURRENCIES = ["RSD", "EUR", "USD", "CHF"] as const;
export type BankAccountCurrency = (typeof BANK_ACCOUNT_CURRENCIES)[number];

// Points are dropped only for the IBAN and 18-digit forms; the short form must keep its separators.
export function parseBankAccountNumber(text: string): string | null {
  const trimmed = text.trim().toUpperCase();
  if (trimmed === "") {
    return null;
  }
  const compact = trimmed.replace(/[\s.]/g, "");
  const bare = compact.replace(/-/g, "");
  const iban = /^RS\d{2}(\d{18})$/.exec(bare);
  if (iban) {
    return iban[1] ?? null;
  }
  if (/^\d{18}$/.test(bare)) {
    return bare;
  }
  const short = /^(\d{3})[-\s]+(\d{1,13})[-\s]+(\d{2})$/.exec(trimmed);
  if (short) {
    return `${short[1]}${(short[2] ?? "").padStart(13, "0")}${short[3]}`;
  }
  return null;
}

// The remainder is built digit by digit, so no number grows past 97 × 10 + 9.
export function isBankAccountControlValid(digits: string): boolean {
  if (!/^\d{18}$/.test(digits)) {
    return false;
  }
  let rest = 0;
  for (const ch of `${digits.slice(0, 16)}00`) {
    rest = (rest * 10 + Number(ch)) % 97;
  }
  return String(98 - rest).padStart(2, "0") === digits.slice(16);
}

export function formatBankAccountNumber(digits: string): string {
  return /^\d{18}$/.test(digits) ? `${digits.slice(0, 3)}-${digits.slice(3, 16)}-${digits.slice(16)}` : digits;
}

export function bankNameForCode(accountOrCode: string): string | null {
  return BANK_NAMES[accountOrCode.slice(0, 3)] ?? null;
}

export type TypedAccount =
  | { state: "empty" }
  | { state: "invalid" }
  | { state: "badControl"; formatted: string }
  | { state: "ok"; formatted: string; bankName: string | null };

export function typedAccountState(text: string): TypedAccount {
  if (text.trim() === "") {
    return { state: "empty" };
  }
  const digits = parseBankAccountNumber(text);
  if (digits === null) {
    return { state: "invalid" };
  }
  const formatted = formatBankAccountNumber(digits);
  return isBankAccountControlValid(digits) ? { state: "ok", formatted, bankName: bankNameForCode(digits) } : { state: "badControl", formatted };
}

export const MAX_ALLOWED_SENDERS = 20;
export const MAX_SENDER_LENGTH = 320;

// The senders field: split at line breaks, commas and semicolons, each piece trimmed, blanks dropped.
export function splitSenders(text: string): string[] {
  return text
    .split(/[\n\r,;]+/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

export type SendersProblem = "tooMany" | "tooLong";

export function sendersProblem(senders: readonly string[]): SendersProblem | null {
  if (senders.length > MAX_ALLOWED_SENDERS) {
    return "tooMany";
  }
  return senders.some((s) => s.length > MAX_SENDER_LENGTH) ? "tooLong" : null;
}

// Small rules of the partner screens: initials, the short person name, the telephone link, the
// partner form's value reader, and which turnover directions a partner page shows.
import type { BusinessPartnerInput } from "../contract/settings.partners";

export const PARTNER_CURRENCIES = ["RSD", "EUR", "USD", "CHF", "GBP"] as const;
export const REGISTER_MIN_CHARS = 3;
export const FORM_REGISTER_LIMIT = 8;
export const HIT_LIST_LIMIT = 5;
export const REGISTER_FRESH_MS = 5 * 60_000;
export const REGISTRY_BATCH = 500;

// The avatar: the first letters of two or more words, else the name itself; two characters.
export function avatarInitials(name: string): string {
  const words = name.split(/\s+/).filter((w) => w !== "");
  const source = words.length >= 2 ? words.map((w) => w[0]).join("") : name.trim();
  return [...source].slice(0, 2).join("").toUpperCase();
}

// The card: letters and blanks only, then the first letters of the first two words.
export function cardInitials(name: string): string {
  const words = name
    .replace(/[^\p{L}\s]/gu, "")
    .split(/\s+/)
    .filter((w) => w !== "");
  return words
    .slice(0, 2)
    .map((w) => [...w][0])
    .join("")
    .toUpperCase();
}

// "Marko Marković" is "Marko M."; one word stays; an empty name is nothing.
export function shortPersonName(name: string | null | undefined): string | null {
  const words = (name ?? "").split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) {
    return null;
  }
  if (words.length === 1) {
    return words[0]!;
  }
  return `${words[0]} ${[...words[1]!][0]}.`;
}

export function telLink(phone: string): string {
  const trimmed = phone.trim();
  return `tel:${trimmed.startsWith("+") ? "+" : ""}${trimmed.replace(/\D/g, "")}`;
}

// The partner form's values: empty texts left out; automatic acceptance only for a supplier.
export function partnerValue(fields: Readonly<Record<string, string>>, roles: readonly string[]): BusinessPartnerInput {
  const value: BusinessPartnerInput = { roles: roles.filter((r): r is "customer" | "supplier" => r === "customer" || r === "supplier"), name: (fields.name ?? "").trim() };
  for (const key of ["companyId", "tin", "address", "email", "phone"] as const) {
    const text = (fields[key] ?? "").trim();
    if (text !== "") {
      value[key] = text;
    }
  }
  const currency = (fields.defaultCurrency ?? "").trim();
  if (currency !== "") {
    value.defaultCurrency = currency as BusinessPartnerInput["defaultCurrency"];
  }
  const autoAccept = roles.includes("supplier") && fields.sefAutoAccept === "on";
  value.sefAutoAccept = autoAccept;
  const amountText = (fields.sefAutoAcceptMaxAmount ?? "").trim().replace(",", ".");
  const amount = amountText === "" ? Number.NaN : Number(amountText);
  value.sefAutoAcceptMaxAmount = autoAccept && Number.isFinite(amount) && amount >= 0 ? amount : null;
  return value;
}

export type Direction = "sales" | "purchase";

// Sales for a customer or with sales, purchases for a supplier or with purchases; sales when neither.
export function shownDirections(roles: readonly string[], salesCount: number, purchaseCount: number): Direction[] {
  const out: Direction[] = [];
  if (roles.includes("customer") || salesCount > 0) {
    out.push("sales");
  }
  if (roles.includes("supplier") || purchaseCount > 0) {
    out.push("purchase");
  }
  return out.length === 0 ? ["sales"] : out;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

// 05.03.2026 (the list); "—" for none.
export function dottedDate(value: Date | string | null | undefined): string {
  if (value === null || value === undefined) {
    return "—";
  }
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? "—" : `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// 05/03/2026 (the partner page's cards).
export function slashDate(value: Date | string | null | undefined): string {
  if (value === null || value === undefined) {
    return "—";
  }
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? "—" : `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`;
}

// The register copy's date "2026-03-05" as "5.3.2026.".
export function snapshotDate(value: string | null | undefined): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value ?? "");
  return m ? `${Number(m[3])}.${Number(m[2])}.${m[1]}.` : null;
}

const serbianMoney = new Intl.NumberFormat("sr-Latn", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function turnoverText(value: number | null | undefined): string {
  return value === null || value === undefined || value === 0 ? "—" : serbianMoney.format(value);
}

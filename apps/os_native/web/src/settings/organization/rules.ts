// The organisation page's rules apart from its drawing: the form's fields, the checks on trimmed
// values, the account rule, the completeness list, the countries, the logo checks and the update.
import type { OrganizationProfile } from "../../contract/org.signup";

export const ORG_FIELDS = ["name", "registrationName", "companyRegistrationId", "street", "city", "postalCode", "country", "email", "bankAccount"] as const;
export type OrgField = (typeof ORG_FIELDS)[number];
export type OrgForm = Record<OrgField, string>;

export const EMPTY_ORG_FORM: OrgForm = Object.fromEntries(ORG_FIELDS.map((f) => [f, ""])) as OrgForm;

// A null or absent field shows as the empty text.
export function orgFormOf(profile: Partial<OrganizationProfile>): OrgForm {
  return Object.fromEntries(ORG_FIELDS.map((f) => [f, profile[f] ?? ""])) as OrgForm;
}

// Every officially assigned ISO 3166-1 alpha-2 code.
export const COUNTRY_CODES = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ " +
  "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR " +
  "GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP " +
  "KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT " +
  "MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW " +
  "SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG " +
  "UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW"
).split(" ");
const COUNTRY_SET = new Set(COUNTRY_CODES);

export interface CountryChoice {
  code: string;
  label: string;
}

// Labelled with the region's name in the formatting locale (the code when none is known), sorted by label.
export function countryChoices(formattingLocale: string): CountryChoice[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames([formattingLocale], { type: "region" });
  } catch {
    names = null;
  }
  const collator = new Intl.Collator(formattingLocale);
  return COUNTRY_CODES.map((code) => {
    const name = names?.of(code);
    return { code, label: name && name !== code ? name : code };
  }).sort((a, b) => collator.compare(a.label, b.label));
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;

// 18 digits pass without a control-digit check; otherwise an IBAN whose mod 97 is 1, digit by digit.
export function validAccount(text: string): boolean {
  const compact = text.replace(/[\s-]/g, "");
  if (/^\d{18}$/.test(compact)) {
    return true;
  }
  const iban = compact.toUpperCase();
  if (!/^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$/.test(iban)) {
    return false;
  }
  const moved = iban.slice(4) + iban.slice(0, 4);
  let rest = 0;
  for (const ch of moved) {
    const digits = /\d/.test(ch) ? ch : String(ch.charCodeAt(0) - 55);
    for (const d of digits) {
      rest = (rest * 10 + Number(d)) % 97;
    }
  }
  return rest === 1;
}

export type OrgErrorCode = "nameRequired" | "companyRegistrationIdFormat" | "countryFormat" | "emailFormat" | "bankAccountFormat";

// The checked fields in the order a failed save focuses them.
export const CHECK_ORDER = ["name", "companyRegistrationId", "country", "email", "bankAccount"] as const satisfies readonly OrgField[];

export function fieldErrors(form: OrgForm): Partial<Record<OrgField, OrgErrorCode>> {
  const v = (f: OrgField) => form[f].trim();
  const out: Partial<Record<OrgField, OrgErrorCode>> = {};
  if (v("name") === "") out.name = "nameRequired";
  if (v("companyRegistrationId") !== "" && !/^\d{8}$/.test(v("companyRegistrationId"))) out.companyRegistrationId = "companyRegistrationIdFormat";
  if (v("country") !== "" && !COUNTRY_SET.has(v("country").toUpperCase())) out.country = "countryFormat";
  if (v("email") !== "" && !EMAIL.test(v("email"))) out.email = "emailFormat";
  if (v("bankAccount") !== "" && !validAccount(v("bankAccount"))) out.bankAccount = "bankAccountFormat";
  return out;
}

export function firstErrorField(errors: Partial<Record<OrgField, OrgErrorCode>>): OrgField | null {
  return CHECK_ORDER.find((f) => errors[f] !== undefined) ?? null;
}

// The name a new organisation is given by the service.
export const placeholderName = (pib: string) => `Company ${pib}`;

export function completeness(form: OrgForm, pib: string): { required: OrgField[]; recommended: OrgField[] } {
  const empty = (f: OrgField) => form[f].trim() === "";
  const recommended: OrgField[] = [];
  if (empty("name") || form.name.trim() === placeholderName(pib)) recommended.push("name");
  if (empty("street")) recommended.push("street");
  if (empty("city")) recommended.push("city");
  return { required: empty("bankAccount") ? ["bankAccount"] : [], recommended };
}

export type OrgUpdate = { name?: string } & Partial<Record<Exclude<OrgField, "name">, string | null>>;

// Every field trimmed; the name only when not empty, the others null when empty.
export function updateInput(form: OrgForm): OrgUpdate {
  const out: OrgUpdate = {};
  for (const f of ORG_FIELDS) {
    const v = form[f].trim();
    if (f === "name") {
      if (v !== "") out.name = v;
    } else {
      out[f] = v === "" ? null : v;
    }
  }
  return out;
}

export const LOGO_MAX_BYTES = 2 * 1024 * 1024;
export const LOGO_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"];
const MIB = 1024 * 1024;

// Sizes in MB from 1 MiB (whole, or one decimal), else in KB (rounded, at least 1).
export function sizeText(bytes: number): { unit: "mb" | "kb"; size: string } {
  if (bytes >= MIB) {
    const mb = Math.round((bytes / MIB) * 10) / 10;
    return { unit: "mb", size: Number.isInteger(mb) ? String(mb) : mb.toFixed(1) };
  }
  return { unit: "kb", size: String(Math.max(1, Math.round(bytes / 1024))) };
}

// A file without a type is accepted; the server checks it again.
export function logoProblem(file: { size: number; type: string }): "tooLarge" | "wrongType" | null {
  if (file.size > LOGO_MAX_BYTES) return "tooLarge";
  if (file.type !== "" && !LOGO_TYPES.includes(file.type)) return "wrongType";
  return null;
}

export const CLEAR_ROWS = ["ev_event", "ev_ticket", "ev_reservation", "pos_invoice", "pos_product", "business_partner", "file_attachment", "ai_conversation"] as const;

// The eight named rows, then the sum of every other table as "other".
export function clearRows(counts: Readonly<Record<string, number>>): { key: string; count: number }[] {
  const named = new Set<string>(CLEAR_ROWS);
  const other = Object.entries(counts).filter(([k]) => !named.has(k)).reduce((sum, [, n]) => sum + n, 0);
  return [...CLEAR_ROWS.map((key) => ({ key, count: counts[key] ?? 0 })), { key: "other", count: other }];
}

export function sumOf(counts: Readonly<Record<string, number>>): number {
  return Object.values(counts).reduce((a, b) => a + b, 0);
}

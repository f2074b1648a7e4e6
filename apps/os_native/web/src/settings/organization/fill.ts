// Fill from the registers: the free lookup first, the paid APR lookup when the free one is not the
// service's own registry; only empty fields are filled, and a name still equal to the placeholder.
import type { CompanyDetails } from "../../contract/org.signup";
import { ORG_FIELDS, placeholderName, type OrgField, type OrgForm } from "./rules";

type Details = Partial<Omit<CompanyDetails, "name" | "companyId">> & { name?: string; companyId?: string };
export type FreeDetails = Details & { source: "registry" | "open_data" | "sef" | null };
export type AprAnswer = { ok: true; details: Details } | { ok: false; reason: string };

// A catalog key of organization.fill with its values.
export interface Note {
  key: string;
  values?: Record<string, string | number>;
}

export type FillOutcome =
  | { kind: "none"; note: Note | null }
  | { kind: "nothing"; note: Note | null }
  | { kind: "filled"; values: OrgForm; count: number; note: Note | null };

const REASON_KEYS: Readonly<Record<string, string>> = {
  no_registration_number: "noRegistrationNumber",
  not_configured: "notConfigured",
  quota_exhausted: "quotaExhausted",
  not_found: "notFound",
  upstream_error: "upstreamError",
};

const EIGHT = /^\d{8}$/;

export async function fillFromRegisters(
  pib: string,
  form: OrgForm,
  lookups: { details: (pib: string) => Promise<FreeDetails>; apr: (registrationNumber: string | undefined) => Promise<AprAnswer> },
): Promise<FillOutcome> {
  const free = await lookups.details(pib);
  let details: Details | null = free.source === null ? null : free;
  let note: Note | null = null;
  if (free.source !== "registry") {
    const typed = form.companyRegistrationId.trim();
    const number = EIGHT.test(typed) ? typed : EIGHT.test(free.companyRegistrationId ?? "") ? (free.companyRegistrationId as string) : undefined;
    try {
      const answer = await lookups.apr(number);
      if (answer.ok) {
        details = answer.details;
      } else if (answer.reason === "tin_mismatch") {
        note = { key: "tinMismatch", values: { number: number ?? "" } };
      } else {
        note = { key: REASON_KEYS[answer.reason] ?? "upstreamError" };
      }
    } catch {
      // The call itself failed: the same note as an upstream refusal.
      note = { key: "upstreamError" };
    }
  }
  if (details === null) {
    return { kind: "none", note };
  }
  const values = { ...form };
  let count = 0;
  for (const field of ORG_FIELDS) {
    const found = (details as Partial<Record<OrgField, string | null>>)[field];
    if (typeof found !== "string" || found.trim() === "") {
      continue;
    }
    const current = form[field].trim();
    if (current === "" || (field === "name" && current === placeholderName(pib))) {
      if (current !== found) {
        values[field] = found;
        count += 1;
      }
    }
  }
  const noStreet = !details.street || details.street.trim() === "";
  if (count === 0) {
    return { kind: "nothing", note: noStreet ? note : null };
  }
  return { kind: "filled", values, count, note: noStreet ? (note ?? { key: "noStreet" }) : null };
}

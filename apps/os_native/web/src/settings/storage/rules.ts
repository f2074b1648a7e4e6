// The file storage page's rules: the form read from the settings, the field checks after a tried save
// and the save's input (the limit in megabytes sent as bytes). The access key pair is never sent.
import type { StorageSettings } from "../../contract/settings.integrations";
import { httpUrlOrEmpty, orNull } from "../fieldRules";

export const BYTES_PER_MB = 1_048_576;

export type StorageForm = {
  provider: "" | "local" | "s3";
  bucket: string;
  region: string;
  endpoint: string;
  basePath: string;
  limitMb: string;
};

export const EMPTY_STORAGE_FORM: StorageForm = { provider: "", bucket: "", region: "", endpoint: "", basePath: "", limitMb: "" };

export function storageFormOf(s: StorageSettings): StorageForm {
  return {
    provider: s.provider ?? "",
    bucket: s.bucket ?? "",
    region: s.region ?? "",
    endpoint: s.endpoint ?? "",
    basePath: s.basePath ?? "",
    limitMb: s.maxStorageBytes === null || s.maxStorageBytes === undefined ? "" : String(Math.round(s.maxStorageBytes / BYTES_PER_MB)),
  };
}

export interface StorageErrors {
  bucket?: "required";
  endpoint?: "url";
}

// The bucket and endpoint are s3 fields, checked (and shown) only for s3.
export function storageErrors(form: StorageForm): StorageErrors {
  const errors: StorageErrors = {};
  if (form.provider !== "s3") {
    return errors;
  }
  if (form.bucket.trim() === "") {
    errors.bucket = "required";
  }
  if (!httpUrlOrEmpty(form.endpoint)) {
    errors.endpoint = "url";
  }
  return errors;
}

export function limitBytes(limitMb: string): number | null {
  const trimmed = limitMb.trim();
  if (trimmed === "") {
    return null;
  }
  const mb = Number(trimmed);
  return Number.isFinite(mb) ? Math.round(mb * BYTES_PER_MB) : null;
}

export interface StorageUpdate {
  provider: "local" | "s3";
  bucket: string | null;
  region: string | null;
  endpoint: string | null;
  basePath: string | null;
  maxStorageBytes: number | null;
}

export function storageSaveInput(form: StorageForm & { provider: "local" | "s3" }): StorageUpdate {
  return {
    provider: form.provider,
    bucket: orNull(form.bucket),
    region: orNull(form.region),
    endpoint: orNull(form.endpoint),
    basePath: orNull(form.basePath),
    maxStorageBytes: limitBytes(form.limitMb),
  };
}

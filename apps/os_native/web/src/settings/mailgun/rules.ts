// The mail page's rules: the form read from the settings (the API key is write-only and never
// pre-filled), the checks after a tried save and the save's input.
import type { MailgunSettings } from "../../contract/settings.integrations";
import { httpUrlOrEmpty, orNull } from "../fieldRules";

export type MailForm = {
  domain: string;
  fromEmail: string;
  region: "us" | "eu";
  baseUrl: string;
  apiKey: string;
  checkoutEmailSubject: string;
  checkoutEmailHtml: string;
  checkoutEmailText: string;
  usesDefaultCheckoutTemplate: boolean;
};

export const EMPTY_MAIL_FORM: MailForm = {
  domain: "",
  fromEmail: "",
  region: "us",
  baseUrl: "",
  apiKey: "",
  checkoutEmailSubject: "",
  checkoutEmailHtml: "",
  checkoutEmailText: "",
  usesDefaultCheckoutTemplate: true,
};

export function mailFormOf(s: MailgunSettings): MailForm {
  return {
    domain: s.domain ?? "",
    fromEmail: s.fromEmail ?? "",
    region: s.region ?? "us",
    baseUrl: s.baseUrl ?? "",
    apiKey: "",
    checkoutEmailSubject: s.checkoutEmailSubject ?? "",
    checkoutEmailHtml: s.checkoutEmailHtml ?? "",
    checkoutEmailText: s.checkoutEmailText ?? "",
    usesDefaultCheckoutTemplate: s.usesDefaultCheckoutTemplate,
  };
}

// The settings form's e-mail pattern.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;

export interface MailErrors {
  fromEmail?: "email";
  baseUrl?: "url";
}

export function mailErrors(form: MailForm): MailErrors {
  const errors: MailErrors = {};
  const from = form.fromEmail.trim();
  if (from !== "" && !EMAIL.test(from)) {
    errors.fromEmail = "email";
  }
  if (!httpUrlOrEmpty(form.baseUrl)) {
    errors.baseUrl = "url";
  }
  return errors;
}

export interface MailUpdate {
  domain: string | null;
  fromEmail: string | null;
  baseUrl: string | null;
  region: "us" | "eu";
  apiKey?: string;
  checkoutEmailSubject: string | null;
  checkoutEmailHtml: string | null;
  checkoutEmailText: string | null;
}

// The key goes only when one was typed; absent, the stored key stays.
export function mailSaveInput(form: MailForm): MailUpdate {
  return {
    domain: orNull(form.domain),
    fromEmail: orNull(form.fromEmail),
    baseUrl: orNull(form.baseUrl),
    region: form.region,
    ...(form.apiKey.trim() === "" ? {} : { apiKey: form.apiKey.trim() }),
    checkoutEmailSubject: orNull(form.checkoutEmailSubject),
    checkoutEmailHtml: orNull(form.checkoutEmailHtml),
    checkoutEmailText: orNull(form.checkoutEmailText),
  };
}

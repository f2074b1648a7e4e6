// The online payments page's rules: the form read from the gateway settings (the store key and API
// password are loaded as their masked texts and sent only when changed), the enable guard and the
// save's input.
import type { IntesaSettings } from "../../contract/banking";
import { orNull } from "../fieldRules";

export type PaymentsForm = {
  enabled: boolean;
  environment: "test" | "production";
  clientId: string;
  storeKey: string;
  apiUser: string;
  apiPassword: string;
  transactionType: "Auth" | "PreAuth";
  lang: "sr" | "en";
};

export const EMPTY_PAYMENTS_FORM: PaymentsForm = { enabled: false, environment: "test", clientId: "", storeKey: "", apiUser: "", apiPassword: "", transactionType: "Auth", lang: "sr" };

export function paymentsFormOf(s: IntesaSettings): PaymentsForm {
  return {
    enabled: s.enabled,
    environment: s.environment,
    clientId: s.clientId ?? "",
    storeKey: s.hasStoreKey ? (s.storeKeyMasked ?? "") : "",
    apiUser: s.apiUser ?? "",
    apiPassword: s.hasApiPassword ? (s.apiPasswordMasked ?? "") : "",
    transactionType: s.transactionType,
    lang: s.lang,
  };
}

// Card payments go on only with a merchant id and a store key, typed or already stored.
export function enableBlocked(form: PaymentsForm): boolean {
  return form.enabled && (form.clientId.trim() === "" || form.storeKey.trim() === "");
}

export interface PaymentsUpdate {
  enabled: boolean;
  environment: "test" | "production";
  clientId: string | null;
  apiUser: string | null;
  transactionType: "Auth" | "PreAuth";
  lang: "sr" | "en";
  storeKey?: string | null;
  apiPassword?: string | null;
}

// A secret goes only when its field changed (null when emptied); the masked text is never sent.
export function paymentsSaveInput(form: PaymentsForm, baseline: PaymentsForm): PaymentsUpdate {
  const input: PaymentsUpdate = {
    enabled: form.enabled,
    environment: form.environment,
    clientId: orNull(form.clientId),
    apiUser: orNull(form.apiUser),
    transactionType: form.transactionType,
    lang: form.lang,
  };
  if (form.storeKey.trim() !== baseline.storeKey.trim()) {
    input.storeKey = orNull(form.storeKey);
  }
  if (form.apiPassword.trim() !== baseline.apiPassword.trim()) {
    input.apiPassword = orNull(form.apiPassword);
  }
  return input;
}

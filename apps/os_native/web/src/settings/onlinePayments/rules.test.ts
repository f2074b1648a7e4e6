import { describe, expect, it } from "vitest";

import { EMPTY_PAYMENTS_FORM, enableBlocked, paymentsFormOf, paymentsSaveInput } from "./rules";

const stored = paymentsFormOf({
  enabled: true,
  environment: "test",
  clientId: "13IN001234",
  hasStoreKey: true,
  storeKeyMasked: "••••5678",
  apiUser: "api-user",
  hasApiPassword: true,
  apiPasswordMasked: "••••word",
  transactionType: "Auth",
  lang: "sr",
  gateUrl: null,
  apiUrl: null,
  webhookSecret: "whsec_x",
  effectiveGateUrl: "https://testsecurepay.eway2pay.com/fim/est3Dgate",
  effectiveApiUrl: "https://testsecurepay.eway2pay.com/fim/api",
  merchantCenterUrl: "https://testsecurepay.eway2pay.com/intesa/report/user.login",
});

describe("the card payment save input", () => {
  it.each([
    ["only the environment changed", { environment: "production" as const }, {}],
    ["the store key emptied", { storeKey: "" }, { storeKey: null }],
    ["a new store key", { storeKey: "  new-key  " }, { storeKey: "new-key" }],
    ["the password emptied", { apiPassword: " " }, { apiPassword: null }],
  ])("%s", (_name, change, secrets) => {
    const input = paymentsSaveInput({ ...stored, ...change }, stored);
    expect({ storeKey: input.storeKey, apiPassword: input.apiPassword }).toEqual({ storeKey: undefined, apiPassword: undefined, ...secrets });
    expect(JSON.stringify(input)).not.toContain("••••");
  });

  it.each([
    ["off", EMPTY_PAYMENTS_FORM, false],
    ["on without a merchant id", { ...EMPTY_PAYMENTS_FORM, enabled: true, storeKey: "k" }, true],
    ["on without a store key", { ...EMPTY_PAYMENTS_FORM, enabled: true, clientId: "13IN001234" }, true],
    ["on with both typed", { ...EMPTY_PAYMENTS_FORM, enabled: true, clientId: "13IN001234", storeKey: "k" }, false],
    ["on with a stored store key", stored, false],
  ])("the enable guard %s: blocked %s", (_name, form, blocked) => {
    expect(enableBlocked(form)).toBe(blocked);
  });
});

// The API keys page's rules: a key's status at a moment, the expiry choices and the create input.
import type { ApiKey } from "../../contract/settings.integrations";

export type ApiKeyStatus = "active" | "revoked" | "expired";

// Revoked wins; an expiry at or before now has passed.
export function apiKeyStatus(key: Pick<ApiKey, "revokedAt" | "expiresAt">, now: Date): ApiKeyStatus {
  if (key.revokedAt) {
    return "revoked";
  }
  if (key.expiresAt && key.expiresAt.getTime() <= now.getTime()) {
    return "expired";
  }
  return "active";
}

export type ExpiryChoice = "never" | 30 | 90 | 365;
export const EXPIRY_CHOICES: readonly ExpiryChoice[] = ["never", 30, 90, 365];
export const DEFAULT_EXPIRY: ExpiryChoice = 90;
export const NAME_MAX = 100;
// Every key the service issues starts with these characters.
export const KEY_PREFIX = "tk_";

export function nameAccepted(name: string): boolean {
  const trimmed = name.trim();
  return trimmed.length >= 1 && trimmed.length <= NAME_MAX;
}

export function createKeyInput(name: string, expiry: ExpiryChoice): { name: string; expiresInDays: number | null } {
  return { name: name.trim(), expiresInDays: expiry === "never" ? null : expiry };
}

// The organisation's enabled feature keys: the back end's list while it answers; when that read
// failed or is paused, the access manifest of the offline session's organisation; with neither,
// "no list known" (undefined once settled, so no screen waits for ever).
import type { AccessManifest } from "./routeAccess";

export interface OrganizationFeatures {
  features: { key: string; enabled: boolean }[];
}

export interface FeatureRead {
  data: OrganizationFeatures | undefined;
  failedOrPaused: boolean;
}

export type FeatureKeys = { state: "known"; keys: string[] } | { state: "loading" } | { state: "unknown" };

export function enabledFeatureKeys(read: FeatureRead, manifest: AccessManifest | undefined): FeatureKeys {
  // An earlier answer kept in the cache still serves when a later read fails.
  if (read.data) {
    return { state: "known", keys: read.data.features.filter((f) => f.enabled).map((f) => f.key) };
  }
  if (read.failedOrPaused) {
    return manifest ? { state: "known", keys: [...manifest.enabledFeatureKeys] } : { state: "unknown" };
  }
  return { state: "loading" };
}

export const FEATURES_STALE_MS = 300_000;
export const FEATURES_GC_MS = 600_000;
export const MEMBERSHIP_STALE_MS = 300_000;

import { describe, expect, it } from "vitest";

import { enabledFeatureKeys } from "./features";

const manifest = { organizationId: "o1", enabledFeatureKeys: ["pos", "events"], routeFeatures: [] };
const data = { features: [{ key: "pos", enabled: true }, { key: "ai", enabled: false }] };

describe("enabled feature keys", () => {
  it.each([
    ["the back end's list", { data, failedOrPaused: false }, manifest, { state: "known", keys: ["pos"] }],
    ["a failed read falls back to the manifest", { data: undefined, failedOrPaused: true }, manifest, { state: "known", keys: ["pos", "events"] }],
    ["a failed read without a manifest is no list known", { data: undefined, failedOrPaused: true }, undefined, { state: "unknown" }],
    ["still loading", { data: undefined, failedOrPaused: false }, manifest, { state: "loading" }],
  ] as const)("%s", (_name, read, m, expected) => {
    expect(enabledFeatureKeys(read, m)).toEqual(expected);
  });
});

import { afterEach, describe, expect, it } from "vitest";

import config from "../vite.config";

type ConfigFn = (env: { command: "build" | "serve"; mode: string; isSsrBuild?: boolean; isPreview?: boolean }) => {
  build?: { outDir?: string; rollupOptions?: { input?: unknown } };
  envPrefix?: string;
};

const saved = { ...process.env };
afterEach(() => {
  for (const key of Object.keys(process.env)) {
    if (key.startsWith("PUBLIC_")) {
      delete process.env[key];
    }
  }
  Object.assign(process.env, saved);
});

describe("the web build configuration", () => {
  it("refuses to build without a server URL, or with one that is not a URL", () => {
    delete process.env.PUBLIC_SERVER_URL;
    expect(() => (config as unknown as ConfigFn)({ command: "build", mode: "production" })).toThrow(/PUBLIC_SERVER_URL/);
    process.env.PUBLIC_SERVER_URL = "app.example.test";
    expect(() => (config as unknown as ConfigFn)({ command: "build", mode: "production" })).toThrow(/PUBLIC_SERVER_URL/);
    process.env.PUBLIC_SERVER_URL = "https://app.example.test";
    process.env.PUBLIC_SERVER_API_PATH = "api";
    expect(() => (config as unknown as ConfigFn)({ command: "build", mode: "production" })).toThrow(/API Path must start with/);
  });

  it("reads PUBLIC_ settings; the bench mode builds into dist-bench with the bench pages, dist never holds them", () => {
    process.env.PUBLIC_SERVER_URL = "https://app.example.test";
    const release = (config as unknown as ConfigFn)({ command: "build", mode: "production" });
    expect(release.envPrefix).toBe("PUBLIC_");
    expect(release.build?.outDir).toBe("dist");
    expect(release.build?.rollupOptions?.input).toEqual({ index: "index.html" });
    const bench = (config as unknown as ConfigFn)({ command: "build", mode: "bench" });
    expect(bench.build?.outDir).toBe("dist-bench");
    expect(bench.build?.rollupOptions?.input).toEqual({
      index: "index.html",
      bench: "test-bench/bench.html",
      contract: "test-bench/contract.html",
      offline: "test-bench/offline.html",
      update: "test-bench/update.html",
      receipt: "test-bench/receipt.html",
      device: "test-bench/device.html",
      list: "test-bench/list.html",
      register: "test-bench/register.html",
      seatmap: "test-bench/seatmap.html",
    });
  });
});

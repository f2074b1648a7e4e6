import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { parseBuildSettings } from "./src/core/buildSettings";
import { origins } from "./test-bench/origins";

const ENV_PREFIX = "PUBLIC_";

// The bench's preview server answers "/en/..." with the file of "...", as the program's asset server
// serves the interface under a locale prefix.
function localePrefixInPreview(): Plugin {
  return {
    name: "locale-prefix-in-preview",
    configurePreviewServer(server) {
      server.middlewares.use((req, _res, next) => {
        if (req.url) {
          req.url = req.url.replace(/^\/en(?=\/|$|\?)/, "") || "/";
        }
        next();
      });
    },
  };
}

// The build output is embedded in the desktop program, which serves it from its own origin. The mode
// "bench" builds the same production bundle plus the bench page into dist-bench, for the browser tests;
// dist never holds the bench page.
export default defineConfig(({ command, mode }) => {
  const bench = mode === "bench";
  if (command === "build") {
    const env = loadEnv(mode, process.cwd(), ENV_PREFIX);
    try {
      parseBuildSettings(env);
    } catch (error) {
      const issues = (error as { issues?: { path: PropertyKey[]; message: string }[] }).issues ?? [];
      const text = issues.map((i) => `${i.path.map(String).join(".")}: ${i.message}`).join("; ");
      throw new Error(`the web build settings are not valid (${text || String(error)}); set PUBLIC_SERVER_URL to the back end's absolute URL`);
    }
  }
  return {
    base: "/",
    plugins: bench ? [localePrefixInPreview()] : [],
    envPrefix: ENV_PREFIX,
    esbuild: { jsx: "automatic" },
    build: {
      outDir: bench ? "dist-bench" : "dist",
      emptyOutDir: true,
      target: "es2022",
      sourcemap: false,
      rollupOptions: {
        input: bench
          ? { index: "index.html", bench: "test-bench/bench.html", contract: "test-bench/contract.html" }
          : { index: "index.html" },
      },
    },
    preview: { host: "127.0.0.1", strictPort: true },
    test: {
      include: ["src/**/*.test.{ts,tsx}", "test-bench/**/*.test.ts", "tools/**/*.test.ts"],
      environment: "node",
      setupFiles: ["src/test-setup.ts"],
      // The modules read their build settings when evaluated; unit tests use the double's origin.
      env: { PUBLIC_SERVER_URL: origins.double },
    },
  };
});

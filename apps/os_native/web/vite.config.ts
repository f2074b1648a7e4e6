import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { parseBuildSettings } from "./src/core/buildSettings";
import { origins } from "./test-bench/origins";
import { base64Files, precompiledTemplates } from "./tools/templatePrecompile";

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

// The content-security policy of the entry page: scripts only from the page's own origin, no plugins,
// no <base>, and requests only to the page, the back end and this machine's fiscal processor. The
// desktop program sends the same policy as a header. Styles may be inline: components set style
// attributes and the toast component adds its sheet. Stored documents come from short-lived signed
// addresses: their origins (when not the back end's) follow the back end's in connect-src, and a
// fetched PDF is shown in a frame from its blob address.
export function contentSecurityPolicy(serverUrl: string, documentOrigins: readonly string[] = []): string {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `connect-src 'self' ${[new URL(serverUrl).origin, ...documentOrigins.map((o) => new URL(o).origin)].join(" ")} http://127.0.0.1:8989`,
    "frame-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
  ].join("; ");
}

// The origins of the back end's signed document addresses: the document store's
// (PUBLIC_DOCUMENT_STORAGE_URL) when the build names one; the bench build adds the double's other
// loopback name, where it serves them.
function documentOrigins(bench: boolean, documentStorageUrl: string | undefined): string[] {
  const named = documentStorageUrl ? [documentStorageUrl] : [];
  return bench ? [...named, `http://localhost:${new URL(origins.double).port}`] : named;
}

function policyMeta(serverUrl: string, extra: readonly string[]): Plugin {
  return {
    name: "content-security-policy",
    transformIndexHtml: {
      order: "post",
      handler: () => [{ tag: "meta", attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy(serverUrl, extra) }, injectTo: "head-prepend" }],
    },
  };
}

// The build output is embedded in the desktop program, which serves it from its own origin. The mode
// "bench" builds the same production bundle plus the bench page into dist-bench, for the browser tests;
// dist never holds the bench page.
export default defineConfig(({ command, mode }) => {
  const bench = mode === "bench";
  let serverUrl: string | undefined;
  let documentStorageUrl: string | undefined;
  if (command === "build") {
    const env = loadEnv(mode, process.cwd(), ENV_PREFIX);
    documentStorageUrl = env.PUBLIC_DOCUMENT_STORAGE_URL || undefined;
    try {
      if (documentStorageUrl !== undefined) new URL(documentStorageUrl);
    } catch {
      throw new Error("PUBLIC_DOCUMENT_STORAGE_URL must be an absolute URL when set");
    }
    try {
      serverUrl = parseBuildSettings(env).PUBLIC_SERVER_URL;
    } catch (error) {
      const issues = (error as { issues?: { path: PropertyKey[]; message: string }[] }).issues ?? [];
      const text = issues.map((i) => `${i.path.map(String).join(".")}: ${i.message}`).join("; ");
      throw new Error(`the web build settings are not valid (${text || String(error)}); set PUBLIC_SERVER_URL to the back end's absolute URL`);
    }
  }
  return {
    base: "/",
    plugins: [precompiledTemplates(), base64Files(), ...(bench ? [localePrefixInPreview()] : []), ...(serverUrl ? [policyMeta(serverUrl, documentOrigins(bench, documentStorageUrl))] : [])],
    envPrefix: ENV_PREFIX,
    esbuild: { jsx: "automatic" },
    build: {
      outDir: bench ? "dist-bench" : "dist",
      emptyOutDir: true,
      target: "es2022",
      sourcemap: false,
      rollupOptions: {
        input: bench
          ? {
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
            }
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

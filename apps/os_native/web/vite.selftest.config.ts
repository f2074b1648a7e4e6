import { defineConfig, type Plugin } from "vite";

// The self-test page's document becomes the entry document of its own build, as the program's
// asset table wants an index.html.
function selfTestPageAsIndex(): Plugin {
  return {
    name: "selftest-page-as-index",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["selftest.html"];
      if (page === undefined || page.type !== "asset") {
        this.error("the build has no selftest.html");
      }
      delete bundle["selftest.html"];
      this.emitFile({ type: "asset", fileName: "index.html", source: page.source });
    },
  };
}

// The self-test page of the test build only: its own output folder, which the release program
// never embeds.
export default defineConfig({
  base: "/",
  plugins: [selfTestPageAsIndex()],
  build: {
    outDir: "dist-selftest",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    rollupOptions: { input: "selftest.html" },
  },
});

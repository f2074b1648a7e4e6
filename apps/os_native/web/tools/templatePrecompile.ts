// Build step for the built-in document templates: an import of "x.template.json?precompiled" gives
// the checked template and every expression text in it precompiled by the moustache engine, so the
// interface never compiles template text at run time (the page's policy allows no eval).
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";

import Handlebars from "handlebars";
import type { Plugin } from "vite";

import { expressionTexts, parseTemplate } from "../src/documents/templateFormat";

const SUFFIX = ".template.json?precompiled";
// A virtual module id, so that the JSON plugin leaves the import alone.
const VIRTUAL = "\0precompiled-template:";

export function precompiledModule(json: string, file: string): string {
  let template;
  try {
    template = parseTemplate(JSON.parse(json));
  } catch (error) {
    throw new Error(`${file}: ${(error as Error).message}`);
  }
  const entries = expressionTexts(template).map((text) => `  ${JSON.stringify(text)}: ${Handlebars.precompile(text, { noEscape: true, strict: false })}`);
  return `const template = ${JSON.stringify(template)};\nconst expressions = {\n${entries.join(",\n")}\n};\nexport default { template, expressions };\n`;
}

const BASE64_SUFFIX = "?base64";
const BASE64_VIRTUAL = "\0base64-file:";

// "x.ttf?base64" gives the file's bytes as one Base64 text (the PDF writer takes fonts so).
export function base64Files(): Plugin {
  return {
    name: "base64-files",
    enforce: "pre",
    resolveId(source, importer) {
      if (!source.endsWith(BASE64_SUFFIX)) {
        return null;
      }
      const file = source.slice(0, -BASE64_SUFFIX.length);
      return `${BASE64_VIRTUAL}${importer ? resolve(dirname(importer), file) : resolve(file)}.js`;
    },
    load(id) {
      if (!id.startsWith(BASE64_VIRTUAL)) {
        return null;
      }
      const file = id.slice(BASE64_VIRTUAL.length, -".js".length);
      this.addWatchFile(file);
      return `export default ${JSON.stringify(readFileSync(file).toString("base64"))};\n`;
    },
  };
}

export function precompiledTemplates(): Plugin {
  return {
    name: "precompiled-document-templates",
    enforce: "pre",
    resolveId(source, importer) {
      if (!source.endsWith(SUFFIX)) {
        return null;
      }
      const file = source.slice(0, -"?precompiled".length);
      return `${VIRTUAL}${importer ? resolve(dirname(importer), file) : resolve(file)}.js`;
    },
    load(id) {
      if (!id.startsWith(VIRTUAL)) {
        return null;
      }
      const file = id.slice(VIRTUAL.length, -".js".length);
      this.addWatchFile(file);
      return precompiledModule(readFileSync(file, "utf8"), file);
    },
  };
}

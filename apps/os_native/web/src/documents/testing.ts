// For tests only: an engine that compiles any text at run time (the interface itself carries no
// compiler), with the options the build uses for the built-in templates.
import Handlebars from "handlebars";

import { DocumentTemplateEngine, type TextCompiler } from "./DocumentTemplateEngine";

export const runtimeCompiler: TextCompiler = (env, text) => env.template(new Function(`return ${Handlebars.precompile(text, { noEscape: true, strict: false })}`)() as never) as never;

export function testEngine(): DocumentTemplateEngine {
  return new DocumentTemplateEngine(runtimeCompiler);
}

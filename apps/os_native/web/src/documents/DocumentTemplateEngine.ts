// Binds a document template to data, giving the document model. Expressions run on the moustache
// engine without HTML escaping and non-strict (missing data gives empty text): the output is PDF
// text only, never HTML. The interface carries no template compiler: the built-in templates' texts
// are precompiled by the build, and each distinct text becomes a template function once.
import HandlebarsRuntime from "handlebars/runtime";

import { DEFAULT_LOCALE, DEFAULT_TIME_ZONE, helperTable } from "./helpers";
import type { DocumentBlock, DocumentModel, LabelledRow, Rgb } from "./model";
import { conditionText, parseTemplate, type DocumentTemplate, type TemplateBlock, type TemplateCellsRow, type TemplateLabelledRow } from "./templateFormat";

export type Environment = typeof HandlebarsRuntime;
export type TextTemplate = (context: unknown, options: { data: Record<string, unknown> }) => string;

// Turns one expression text into its template function within the engine's environment.
export type TextCompiler = (env: Environment, text: string) => TextTemplate;

// The texts the build precompiled (text -> the Handlebars runtime's precompiled template object).
export type PrecompiledTexts = Readonly<Record<string, unknown>>;

export function precompiledCompiler(...tables: PrecompiledTexts[]): TextCompiler {
  return (env, text) => {
    for (const table of tables) {
      if (Object.hasOwn(table, text)) {
        return env.template(table[text] as Parameters<Environment["template"]>[0]) as TextTemplate;
      }
    }
    throw new Error(`No precompiled expression for the template text ${JSON.stringify(text)}`);
  };
}

export interface BindOptions {
  locale?: string;
  timeZone?: string;
}

interface Scope {
  context: unknown;
  parent: unknown;
  root: unknown;
}

const FALSE_RESULTS = new Set(["", "0", "false", "null"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// "@root" and "@parent" start a path at the root or parent, "this" is skipped; only own properties
// and list indexes are read.
export function resolvePath(path: string, scope: Scope): unknown {
  let current: unknown = scope.context;
  path.split(".").forEach((segment, i) => {
    if (i === 0 && segment === "@root") {
      current = scope.root;
    } else if (i === 0 && segment === "@parent") {
      current = scope.parent;
    } else if (segment === "this" || current === undefined) {
      return;
    } else if (Array.isArray(current)) {
      current = /^\d+$/.test(segment) ? current[Number(segment)] : undefined;
    } else if (isRecord(current) && Object.hasOwn(current, segment)) {
      current = current[segment];
    } else {
      current = undefined;
    }
  });
  return current;
}

export class DocumentTemplateEngine {
  private readonly cache = new Map<string, TextTemplate>();
  private readonly envs = new Map<string, Environment>();

  constructor(private readonly compiler: TextCompiler) {}

  parse(value: unknown): DocumentTemplate {
    return parseTemplate(value);
  }

  bind(template: DocumentTemplate, data: unknown, options: BindOptions = {}): DocumentModel {
    const env = this.environment(options.locale ?? DEFAULT_LOCALE, options.timeZone ?? DEFAULT_TIME_ZONE);
    const binder = new Binder((text) => this.compiled(env, options, text));
    return binder.document(template, data);
  }

  private environment(locale: string, timeZone: string): Environment {
    const key = `${locale}|${timeZone}`;
    let env = this.envs.get(key);
    if (!env) {
      env = HandlebarsRuntime.create();
      for (const [name, fn] of Object.entries(helperTable({ locale, timeZone }))) {
        env.registerHelper(name, fn);
      }
      this.envs.set(key, env);
    }
    return env;
  }

  private compiled(env: Environment, options: BindOptions, text: string): TextTemplate {
    const key = `${options.locale ?? DEFAULT_LOCALE}|${options.timeZone ?? DEFAULT_TIME_ZONE}|${text}`;
    let fn = this.cache.get(key);
    if (!fn) {
      fn = this.compiler(env, text);
      this.cache.set(key, fn);
    }
    return fn;
  }
}

class Binder {
  constructor(private readonly compile: (text: string) => TextTemplate) {}

  document(template: DocumentTemplate, data: unknown): DocumentModel {
    const scope: Scope = { context: data, parent: undefined, root: data };
    const model: DocumentModel = { blocks: this.blocks(template.blocks, scope) };
    if (template.page?.orientation) model.orientation = template.page.orientation;
    if (template.page?.margin !== undefined) model.margin = template.page.margin;
    if (template.title !== undefined) model.title = this.text(template.title, scope);
    if (template.subtitle !== undefined) model.subtitle = this.text(template.subtitle, scope);
    if (template.metadata) {
      const meta: NonNullable<DocumentModel["metadata"]> = {};
      for (const key of ["title", "author", "subject"] as const) {
        const value = template.metadata[key];
        if (value !== undefined) meta[key] = this.text(value, scope);
      }
      model.metadata = meta;
    }
    return model;
  }

  text(text: string, scope: Scope): string {
    if (!text.includes("{{")) {
      return text;
    }
    return this.compile(text)(scope.context, { data: { root: scope.root, parent: scope.parent } });
  }

  holds(condition: string | undefined, scope: Scope): boolean {
    if (condition === undefined) {
      return true;
    }
    return !FALSE_RESULTS.has(this.text(conditionText(condition), scope).trim());
  }

  flag(value: unknown, scope: Scope): boolean {
    if (typeof value === "boolean") return value;
    if (typeof value !== "string" || value.trim() === "") return false;
    return this.holds(value, scope);
  }

  // The scopes of an element with each: one per list element, the former context as parent.
  scopes(each: string | undefined, scope: Scope): Scope[] {
    if (each === undefined) {
      return [scope];
    }
    const list = resolvePath(each, scope);
    return Array.isArray(list) ? list.map((item) => ({ context: item, parent: scope.context, root: scope.root })) : [];
  }

  blocks(blocks: TemplateBlock[], scope: Scope): DocumentBlock[] {
    const out: DocumentBlock[] = [];
    for (const block of blocks) {
      for (const s of this.scopes(block.each, scope)) {
        if (this.holds(block.if, s)) {
          const bound = this.block(block, s);
          if (bound) out.push(bound);
        }
      }
    }
    return out;
  }

  labelled(rows: unknown, scope: Scope): LabelledRow[] {
    const specs = (Array.isArray(rows) ? rows : [rows]) as TemplateLabelledRow[];
    return specs.flatMap((row) =>
      this.scopes(row.each, scope)
        .filter((s) => this.holds(row.if, s))
        .map((s) => ({ label: this.text(row.label, s), value: this.text(row.value, s), bold: this.flag(row.bold, s) })),
    );
  }

  cells(rows: unknown, scope: Scope): string[][] {
    const specs = (Array.isArray(rows) ? rows : [rows]) as (string[] | TemplateCellsRow)[];
    return specs.flatMap((row) => {
      if (Array.isArray(row)) {
        return [row.map((cell) => this.text(cell, scope))];
      }
      return this.scopes(row.each, scope)
        .filter((s) => this.holds(row.if, s))
        .map((s) => row.cells.map((cell) => this.text(cell, s)));
    });
  }

  block(block: TemplateBlock, scope: Scope): DocumentBlock | null {
    const b = block as Record<string, unknown>;
    const t = (name: string) => (typeof b[name] === "string" ? this.text(b[name] as string, scope) : undefined);
    const copy = (names: string[]): Record<string, unknown> => {
      const out: Record<string, unknown> = { type: block.type };
      for (const name of names) {
        if (b[name] !== undefined) out[name] = b[name];
      }
      return out;
    };
    switch (block.type) {
      case "heading":
        return { ...copy(["level", "align"]), text: t("text") ?? "" } as DocumentBlock;
      case "paragraph":
        return { ...copy(["size", "align", "muted"]), text: t("text") ?? "" } as DocumentBlock;
      case "spacer":
        return copy(["height"]) as DocumentBlock;
      case "hr":
        return { type: "hr" };
      case "table": {
        const out = copy(["style"]);
        if (Array.isArray(b.columns)) {
          out.columns = (b.columns as { header: string; width?: number; align?: string }[]).map((c) => ({ ...c, header: this.text(c.header, scope) }));
        }
        if (Array.isArray(b.headers)) out.headers = (b.headers as string[]).map((h) => this.text(h, scope));
        if (Array.isArray(b.foot)) out.foot = (b.foot as string[]).map((f) => this.text(f, scope));
        out.rows = this.cells(b.rows, scope);
        return out as DocumentBlock;
      }
      case "keyValue":
        return { ...copy(["labelWidth", "labelBold", "size"]), rows: this.labelled(b.rows, scope) } as DocumentBlock;
      case "totals":
        return { ...copy(["valueWidth", "size"]), rows: this.labelled(b.rows, scope) } as DocumentBlock;
      case "columns":
        return { ...copy(["widths", "gap"]), columns: (b.columns as TemplateBlock[][]).map((list) => this.blocks(list, scope)) } as DocumentBlock;
      case "panel":
        return { ...copy(["padding", "border"]), ...(b.fill !== undefined ? { fill: b.fill as Rgb | null } : {}), blocks: this.blocks(b.blocks as TemplateBlock[], scope) } as DocumentBlock;
      case "image": {
        const src = t("src") ?? "";
        if (src.trim() === "") return null;
        const out = copy(["width", "height", "align"]);
        const caption = t("caption");
        return { ...out, src, ...(caption !== undefined ? { caption } : {}) } as DocumentBlock;
      }
      case "footer":
        return { ...copy(["pageNumbers", "size"]), ...(b.text !== undefined ? { text: t("text") } : {}) } as DocumentBlock;
      default:
        return null;
    }
  }
}

// The engine of the interface: only the texts the build precompiled can be bound.
export function builtInEngine(...tables: PrecompiledTexts[]): DocumentTemplateEngine {
  return new DocumentTemplateEngine(precompiledCompiler(...tables));
}

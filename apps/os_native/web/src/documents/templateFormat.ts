// The document template format (version 1): the blocks of the document model whose texts may hold
// expressions, plus "if" (an expression) and "each" (a data path) on every block and on table,
// keyValue and totals rows. parseTemplate refuses anything else with the first reason found.

export interface TemplateRowSpec {
  each?: string;
  if?: string;
}
export interface TemplateLabelledRow extends TemplateRowSpec {
  label: string;
  value: string;
  bold?: boolean | string;
}
export interface TemplateCellsRow extends TemplateRowSpec {
  cells: string[];
}

// A validated block: the fields of its kind as the format allows them.
export interface TemplateBlock {
  type: string;
  if?: string;
  each?: string;
  [field: string]: unknown;
}

export interface DocumentTemplate {
  version: 1;
  page?: { orientation?: "portrait" | "landscape"; margin?: number };
  metadata?: { title?: string; author?: string; subject?: string };
  title?: string;
  subtitle?: string;
  blocks: TemplateBlock[];
}

export class TemplateFormatError extends Error {
  constructor(readonly reason: string) {
    super(`The document template is not valid: ${reason}`);
    this.name = "TemplateFormatError";
  }
}

type Check = (value: unknown, at: string) => void;

function fail(at: string, what: string): never {
  throw new TemplateFormatError(`${at} ${what}`);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text: Check = (v, at) => {
  if (typeof v !== "string") fail(at, "must be a text");
};
const num: Check = (v, at) => {
  if (typeof v !== "number" || !Number.isFinite(v)) fail(at, "must be a number");
};
const positive: Check = (v, at) => {
  num(v, at);
  if ((v as number) <= 0) fail(at, "must be greater than 0");
};
const nonNegative: Check = (v, at) => {
  num(v, at);
  if ((v as number) < 0) fail(at, "must not be negative");
};
const bool: Check = (v, at) => {
  if (typeof v !== "boolean") fail(at, "must be true or false");
};
const boolOrExpression: Check = (v, at) => {
  if (typeof v !== "boolean" && typeof v !== "string") fail(at, "must be true, false or an expression");
};
const align: Check = (v, at) => {
  if (v !== "left" && v !== "center" && v !== "right") fail(at, 'must be "left", "center" or "right"');
};
const rgb: Check = (v, at) => {
  if (!Array.isArray(v) || v.length !== 3 || v.some((c) => typeof c !== "number" || !Number.isInteger(c) || c < 0 || c > 255)) {
    fail(at, "must be three whole numbers from 0 to 255");
  }
};
const rgbOrNone: Check = (v, at) => {
  if (v !== null) rgb(v, at);
};
const textList: Check = (v, at) => {
  if (!Array.isArray(v)) fail(at, "must be a list of texts");
  v.forEach((item, i) => text(item, `${at}[${i}]`));
};
const oneOf =
  (...allowed: unknown[]): Check =>
  (v, at) => {
    if (!allowed.includes(v)) fail(at, `must be one of ${allowed.map((a) => JSON.stringify(a)).join(", ")}`);
  };

// Checks the fields of an object: required ones present, none unknown, each of its form.
function fields(value: unknown, at: string, required: Record<string, Check>, optional: Record<string, Check>): Record<string, unknown> {
  if (!isObject(value)) fail(at, "must be an object");
  for (const [name, check] of Object.entries(required)) {
    if (!Object.hasOwn(value, name)) fail(`${at}.${name}`, "is missing");
    check(value[name], `${at}.${name}`);
  }
  for (const [name, v] of Object.entries(value)) {
    if (Object.hasOwn(required, name)) continue;
    const check = optional[name];
    if (!check) fail(`${at}.${name}`, "is not a field of this element");
    check(v, `${at}.${name}`);
  }
  return value;
}

const rowScope = { each: text, if: text };

const labelledRows: Check = (v, at) => {
  const row: Check = (r, rat) => fields(r, rat, { label: text, value: text }, { ...rowScope, bold: boolOrExpression });
  if (Array.isArray(v)) {
    v.forEach((r, i) => row(r, `${at}[${i}]`));
  } else {
    row(v, at);
    if (!Object.hasOwn(v as object, "each")) fail(at, "must be a list of rows or a row with each");
  }
};

const tableRows: Check = (v, at) => {
  const spec: Check = (r, rat) => fields(r, rat, { cells: textList }, rowScope);
  if (Array.isArray(v)) {
    v.forEach((r, i) => (Array.isArray(r) ? textList(r, `${at}[${i}]`) : spec(r, `${at}[${i}]`)));
  } else {
    spec(v, at);
    if (!Object.hasOwn(v as object, "each")) fail(at, "must be a list of rows or a row with each");
  }
};

const blockList: Check = (v, at) => {
  if (!Array.isArray(v)) fail(at, "must be a list of blocks");
  v.forEach((b, i) => block(b, `${at}[${i}]`));
};

const tableColumns: Check = (v, at) => {
  if (!Array.isArray(v)) fail(at, "must be a list of columns");
  v.forEach((c, i) => fields(c, `${at}[${i}]`, { header: text }, { width: positive, align }));
};

const tableStyle: Check = (v, at) =>
  fields(v, at, {}, { headerFill: rgbOrNone, headerColor: rgb, headerBold: bool, border: bool, fontSize: positive, cellPadding: nonNegative, footFill: rgbOrNone });

const KINDS: Record<string, { required: Record<string, Check>; optional: Record<string, Check> }> = {
  heading: { required: { text }, optional: { level: oneOf(1, 2, 3), align } },
  paragraph: { required: { text }, optional: { size: positive, align, muted: bool } },
  spacer: { required: {}, optional: { height: nonNegative } },
  hr: { required: {}, optional: {} },
  table: { required: { rows: tableRows }, optional: { columns: tableColumns, headers: textList, foot: textList, style: tableStyle } },
  keyValue: { required: { rows: labelledRows }, optional: { labelWidth: positive, labelBold: bool, size: positive } },
  totals: { required: { rows: labelledRows }, optional: { valueWidth: positive, size: positive } },
  columns: {
    required: {
      columns: (v, at) => {
        if (!Array.isArray(v) || v.length === 0) fail(at, "must be a non-empty list of block lists");
        v.forEach((c, i) => blockList(c, `${at}[${i}]`));
      },
    },
    optional: {
      widths: (v, at) => {
        if (!Array.isArray(v)) fail(at, "must be a list of numbers");
        v.forEach((w, i) => positive(w, `${at}[${i}]`));
      },
      gap: nonNegative,
    },
  },
  panel: { required: { blocks: blockList }, optional: { padding: nonNegative, fill: rgbOrNone, border: bool } },
  image: { required: { src: text, width: positive }, optional: { height: positive, align, caption: text } },
  footer: { required: {}, optional: { text, pageNumbers: bool, size: positive } },
};

function block(value: unknown, at: string): void {
  if (!isObject(value)) fail(at, "must be an object");
  const kind = value.type;
  if (typeof kind !== "string" || !Object.hasOwn(KINDS, kind)) {
    fail(`${at}.type`, `must be one of ${Object.keys(KINDS).join(", ")}`);
  }
  const form = KINDS[kind]!;
  fields(value, at, { type: text, ...form.required }, { if: text, each: text, ...form.optional });
  if (kind === "table" && value.columns === undefined && value.headers === undefined) {
    fail(at, "needs columns or headers");
  }
}

export function parseTemplate(value: unknown): DocumentTemplate {
  fields(
    value,
    "template",
    { version: oneOf(1), blocks: blockList },
    {
      page: (v, at) => fields(v, at, {}, { orientation: oneOf("portrait", "landscape"), margin: nonNegative }),
      metadata: (v, at) => fields(v, at, {}, { title: text, author: text, subject: text }),
      title: text,
      subtitle: text,
    },
  );
  return value as unknown as DocumentTemplate;
}

// The if text as it is evaluated: itself when it holds an expression, else wrapped as one.
export function conditionText(condition: string): string {
  return condition.includes("{{") ? condition : `{{${condition}}}`;
}

// Every text the engine compiles for a template: texts holding "{{" and every if or bold expression.
// The build precompiles exactly these for the built-in templates.
export function expressionTexts(template: DocumentTemplate): string[] {
  const found = new Set<string>();
  const walk = (node: unknown, key: string): void => {
    if (typeof node === "string") {
      if ((key === "if" || key === "bold") && node.trim() !== "") {
        found.add(conditionText(node));
      } else if (key !== "each" && key !== "type" && node.includes("{{")) {
        found.add(node);
      }
    } else if (Array.isArray(node)) {
      node.forEach((item) => walk(item, key));
    } else if (isObject(node)) {
      for (const [k, v] of Object.entries(node)) walk(v, k);
    }
  };
  walk(template, "");
  return [...found];
}

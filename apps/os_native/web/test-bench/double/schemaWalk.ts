// The two schema walks of the double: reading query text as the kinds the input schema names (every
// GET leaf arrives as text), and the strict output check (a field the schema does not name is a
// fault of the double's handler, not something to drop).
import type { z } from "../../src/core/zod";
import { defOf, unwrap } from "../../src/contract/testing/reflect";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textLike(schema: z.ZodType): boolean {
  return defOf(unwrap(schema)).type === "string";
}

// Query text read as the schema's kinds: numbers, booleans and non-text literals; union forms other
// than text are tried first, so "10" for "text or number" becomes 10.
export function coerceQuery(schema: z.ZodType | undefined, value: unknown): unknown {
  if (schema === undefined) {
    return value;
  }
  const s = unwrap(schema);
  const d = defOf(s);
  switch (d.type) {
    case "number":
    case "int":
      return typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value)) ? Number(value) : value;
    case "boolean":
      return value === "true" ? true : value === "false" ? false : value;
    case "literal":
    case "enum": {
      const allowed = d.values ?? Object.values(d.entries ?? {});
      if (typeof value === "string") {
        const hit = allowed.find((a) => typeof a !== "string" && String(a) === value);
        return hit === undefined ? value : hit;
      }
      return value;
    }
    case "object":
      if (isPlainObject(value) && d.shape) {
        const out: Record<string, unknown> = { ...value };
        for (const [key, field] of Object.entries(d.shape)) {
          if (key in out) {
            out[key] = coerceQuery(field, out[key]);
          }
        }
        return out;
      }
      return value;
    case "array":
      return Array.isArray(value) && d.element ? value.map((v) => coerceQuery(d.element, v)) : value;
    case "record":
      if (isPlainObject(value) && d.valueType) {
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, coerceQuery(d.valueType, v)]));
      }
      return value;
    case "union": {
      const forms = [...(d.options ?? [])].sort((a, b) => Number(textLike(a)) - Number(textLike(b)));
      for (const form of forms) {
        const candidate = coerceQuery(form, value);
        if (form.safeParse(candidate).success) {
          return candidate;
        }
      }
      return value;
    }
    default:
      return value;
  }
}

export interface StrictIssue {
  path: (string | number)[];
  message: string;
}

// The output as the client would decode it, plus every field the decoded value lost (a field the
// schema does not name). The wire value is plain JSON.
export function strictOutputIssues(schema: z.ZodType, wire: unknown): StrictIssue[] {
  const parsed = schema.safeParse(wire);
  if (!parsed.success) {
    return parsed.error.issues.map((i) => ({ path: i.path.map((k) => (typeof k === "symbol" ? String(k) : k)), message: i.message }));
  }
  const issues: StrictIssue[] = [];
  const walk = (raw: unknown, decoded: unknown, path: (string | number)[]): void => {
    if (Array.isArray(raw) && Array.isArray(decoded)) {
      raw.forEach((item, i) => walk(item, decoded[i], [...path, i]));
    } else if (isPlainObject(raw) && isPlainObject(decoded)) {
      for (const [key, item] of Object.entries(raw)) {
        if (!(key in decoded)) {
          issues.push({ path: [...path, key], message: `Field "${key}" is not in the output schema` });
        } else {
          walk(item, decoded[key], [...path, key]);
        }
      }
    }
  };
  walk(wire, parsed.data, []);
  return issues;
}

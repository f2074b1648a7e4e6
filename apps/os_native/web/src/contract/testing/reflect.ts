// Reading a schema's kind at run time (zod's definition objects), for the double's query coercion and
// the checks over the table.
import type { z } from "../../core/zod";

export interface Def {
  type: string;
  innerType?: z.ZodType;
  in?: z.ZodType;
  out?: z.ZodType;
  options?: readonly z.ZodType[];
  shape?: Record<string, z.ZodType>;
  element?: z.ZodType;
  valueType?: z.ZodType;
  values?: readonly unknown[];
  entries?: Record<string, unknown>;
  getter?: () => z.ZodType;
}

export const defOf = (schema: z.ZodType): Def => (schema as unknown as { _zod: { def: Def } })._zod.def;

const WRAPPERS = new Set(["optional", "nullable", "default", "prefault", "readonly", "nonoptional", "catch"]);

// The schema under optional, nullable and default wrappers, transforms and lazy references.
export function unwrap(schema: z.ZodType): z.ZodType {
  let s = schema;
  for (;;) {
    const d = defOf(s);
    if (WRAPPERS.has(d.type) && d.innerType) {
      s = d.innerType;
    } else if (d.type === "pipe" && d.in && d.out) {
      s = defOf(d.in).type === "transform" ? d.out : d.in;
    } else if (d.type === "lazy" && d.getter) {
      s = d.getter();
    } else {
      return s;
    }
  }
}

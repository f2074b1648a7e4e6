// Checks over a descriptor table that catch faults of transcription: two procedures on one route, a
// path parameter that names no input field, a GET input that cannot travel as a query.
import type { z } from "../../core/zod";
import type { Contract, Procedure } from "../dsl";
import { defOf, unwrap } from "./reflect";

function routeKey(p: Procedure): string {
  return `${p.method} /${p.segments.map((s) => (s.kind === "param" ? ":" : s.text)).join("/")}`;
}

// Kinds a bracket-notation query cannot carry.
function queryFaults(schema: z.ZodType, path: string): string[] {
  const s = unwrap(schema);
  const d = defOf(s);
  switch (d.type) {
    case "object":
      return Object.entries(d.shape ?? {}).flatMap(([k, v]) => queryFaults(v, path === "" ? k : `${path}.${k}`));
    case "array":
      return d.element ? queryFaults(d.element, `${path}[]`) : [];
    case "union":
      return (d.options ?? []).flatMap((o) => queryFaults(o, path));
    case "record":
    case "custom":
    case "string":
    case "number":
    case "int":
    case "boolean":
    case "literal":
    case "enum":
    case "date":
      return [];
    default:
      return [`${path || "(input)"} is ${d.type}`];
  }
}

export function tableFaults(contract: Contract<unknown>): string[] {
  const faults: string[] = [];
  const routes = new Map<string, string>();
  for (const p of contract.procedures.values()) {
    const key = routeKey(p);
    const other = routes.get(key);
    if (other !== undefined) {
      faults.push(`${other} and ${p.id} share the route ${key}`);
    }
    routes.set(key, p.id);
    const shape = p.input ? defOf(unwrap(p.input)).shape : undefined;
    for (const name of p.params) {
      if (!shape || !(name in shape)) {
        faults.push(`${p.id}: the path parameter ${name} is not an input field`);
      }
    }
    if (p.method === "GET" && p.input) {
      const kind = defOf(unwrap(p.input)).type;
      // A free map (a gateway's return fields) is an object whose keys are the query's.
      if (kind !== "object" && kind !== "custom") {
        faults.push(`${p.id}: a GET input must be an object`);
      } else {
        faults.push(...queryFaults(p.input, "").map((f) => `${p.id}: ${f}, which a query cannot carry`));
      }
    }
  }
  return faults;
}

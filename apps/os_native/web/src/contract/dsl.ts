// The descriptor table of the back-end contract: each procedure written once, as data, from which the
// client, the query keys and the back-end double are all derived. TypeScript infers the types of the
// inputs and outputs from the table; nothing is generated.
import type { z } from "../core/zod";

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface ErrorEntry {
  readonly status: number;
  readonly message?: string;
}
export type ErrorMap = Readonly<Record<string, ErrorEntry>>;

// Entries every procedure may answer with; group and procedure entries come over them.
export const GLOBAL_ERRORS: ErrorMap = {
  INPUT_VALIDATION_FAILED: { status: 422 },
  UNAUTHORIZED: { status: 401, message: "Missing user session. Please log in!" },
  FORBIDDEN: { status: 403, message: "You do not have enough permission to perform this action." },
};

export interface ProcDef {
  // POST when not given.
  readonly method?: Method;
  // The procedure's path under its group's prefix; segments "{x}" and ":x" take input field x.
  readonly path: string;
  readonly input?: z.ZodType;
  readonly output: z.ZodType;
  readonly errors?: ErrorMap;
  // Documentation of the service's published API; plays no part in calls.
  readonly summary: string;
  readonly description?: string;
  // The screens that call the procedure; empty when no screen does.
  readonly callers: readonly string[];
}

export type ProcMap = Readonly<Record<string, ProcDef>>;

export interface GroupDef<K extends string = string, P extends ProcMap = ProcMap> {
  readonly key: K;
  readonly prefix: string;
  readonly tag: string;
  readonly procs: P;
  readonly errors?: ErrorMap;
}

export const proc = <const P extends ProcDef>(def: P): P => def;

export const group = <const K extends string, const P extends ProcMap>(
  key: K,
  prefix: string,
  tag: string,
  procs: P,
  errors?: ErrorMap,
): GroupDef<K, P> => (errors === undefined ? { key, prefix, tag, procs } : { key, prefix, tag, procs, errors });

// Procedure maps of one group written in several modules; a key written twice is a fault of the table.
export function merge<const A extends ProcMap, const B extends ProcMap>(a: A, b: B): A & B {
  for (const key of Object.keys(b)) {
    if (Object.prototype.hasOwnProperty.call(a, key)) {
      throw new Error(`procedure ${key} is declared twice`);
    }
  }
  return { ...a, ...b };
}

type Segment = { readonly kind: "static"; readonly text: string } | { readonly kind: "param"; readonly name: string };

// One procedure as the client and the double use it.
export interface Procedure {
  readonly group: string;
  readonly name: string;
  // "group.name"
  readonly id: string;
  readonly method: Method;
  // The normalised full path ("/pos/invoices/:id").
  readonly path: string;
  readonly params: readonly string[];
  readonly segments: readonly Segment[];
  readonly input: z.ZodType | undefined;
  readonly output: z.ZodType;
  // Global, then group, then procedure entries.
  readonly errors: ErrorMap;
  readonly summary: string;
  readonly callers: readonly string[];
  readonly tag: string;
  // The path parameters when the method and the normalised request path are this procedure's.
  match(method: string, path: string): Record<string, string> | null;
}

// Repeated "/" collapsed, no leading or trailing "/", then one "/" in front.
export function normalisePath(path: string): string {
  const inner = path.replace(/\/{2,}/g, "/").replace(/^\/+|\/+$/g, "");
  return `/${inner}`;
}

function parseSegments(path: string): Segment[] {
  if (path === "/") {
    return [];
  }
  return path
    .slice(1)
    .split("/")
    .map((part): Segment => {
      const braces = /^\{([A-Za-z_$][\w$]*)\}$/.exec(part);
      const colon = /^:([A-Za-z_$][\w$]*)$/.exec(part);
      const name = braces?.[1] ?? colon?.[1];
      return name === undefined ? { kind: "static", text: part } : { kind: "param", name };
    });
}

// Splits a request path the way procedure paths are normalised ("/x/" is "/x").
export function requestSegments(path: string): string[] {
  const normal = normalisePath(path);
  return normal === "/" ? [] : normal.slice(1).split("/");
}

function compile(groupDef: GroupDef, name: string, def: ProcDef): Procedure {
  const path = normalisePath(`${groupDef.prefix}/${def.path}`);
  const segments = parseSegments(path);
  const params = segments.flatMap((s) => (s.kind === "param" ? [s.name] : []));
  const method = def.method ?? "POST";
  const errors: ErrorMap = Object.freeze({ ...GLOBAL_ERRORS, ...(groupDef.errors ?? {}), ...(def.errors ?? {}) });
  const match = (requestMethod: string, requestPath: string): Record<string, string> | null => {
    if (requestMethod.toUpperCase() !== method) {
      return null;
    }
    const parts = requestSegments(requestPath);
    if (parts.length !== segments.length) {
      return null;
    }
    const found: Record<string, string> = {};
    for (const [i, segment] of segments.entries()) {
      const part = parts[i] as string;
      if (segment.kind === "static") {
        if (segment.text !== part) {
          return null;
        }
      } else {
        try {
          found[segment.name] = decodeURIComponent(part);
        } catch {
          return null;
        }
      }
    }
    return found;
  };
  return Object.freeze({
    group: groupDef.key,
    name,
    id: `${groupDef.key}.${name}`,
    method,
    path,
    params,
    segments,
    input: def.input,
    output: def.output,
    errors,
    summary: def.summary,
    callers: def.callers,
    tag: groupDef.tag,
    match,
  });
}

export type GroupsOf<T extends readonly GroupDef[]> = { readonly [G in T[number] as G["key"]]: G["procs"] };

export interface Contract<G = Record<string, ProcMap>> {
  // Groups in the contract's order.
  readonly groups: readonly GroupDef[];
  readonly procedures: ReadonlyMap<string, Procedure>;
  // Only for typing: the group map as written.
  readonly _types?: G;
  procedure(id: string): Procedure;
  // The procedure a request reaches; static segments win over parameters at the first place they differ.
  route(method: string, path: string): { procedure: Procedure; params: Record<string, string> } | null;
}

// Static before parameter, compared segment by segment from the left.
function moreSpecific(a: Procedure, b: Procedure): number {
  for (let i = 0; i < a.segments.length; i++) {
    const ka = a.segments[i]?.kind;
    const kb = b.segments[i]?.kind;
    if (ka !== kb) {
      return ka === "static" ? -1 : 1;
    }
  }
  return 0;
}

export function defineContract<const T extends readonly GroupDef[]>(groups: T): Contract<GroupsOf<T>> {
  const procedures = new Map<string, Procedure>();
  const keys = new Set<string>();
  for (const g of groups) {
    if (keys.has(g.key)) {
      throw new Error(`group ${g.key} is declared twice`);
    }
    keys.add(g.key);
    for (const [name, def] of Object.entries(g.procs)) {
      const compiled = compile(g, name, def);
      procedures.set(compiled.id, compiled);
    }
  }
  return Object.freeze({
    groups,
    procedures,
    procedure(id: string): Procedure {
      const found = procedures.get(id);
      if (!found) {
        throw new Error(`no procedure ${id} in the contract`);
      }
      return found;
    },
    route(method: string, path: string) {
      let best: { procedure: Procedure; params: Record<string, string> } | null = null;
      for (const p of procedures.values()) {
        const params = p.match(method, path);
        if (params !== null && (best === null || moreSpecific(p, best.procedure) < 0)) {
          best = { procedure: p, params };
        }
      }
      return best;
    },
  });
}

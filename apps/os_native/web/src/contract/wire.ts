// Inputs as they travel: values serialised to JSON kinds, a GET input as bracket-notation query
// parameters (filters[0][column]), and the double's reading of such a query back into an object.

// Dates become ISO text (an invalid one null), NaN and infinities null, list holes null, a Set a
// list, a Map a list of [key, value] pairs, big integers, regular expressions and URLs their text.
// Object fields that are undefined are left out, as JSON does.
export function serialise(value: unknown): unknown {
  if (value === undefined || value === null) {
    return value;
  }
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? null : value.toISOString();
  }
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : null;
  }
  if (typeof value === "bigint") {
    return value.toString();
  }
  if (value instanceof RegExp) {
    return value.toString();
  }
  if (value instanceof URL) {
    return value.href;
  }
  if (value instanceof Set) {
    return [...value].map((v) => serialiseItem(v));
  }
  if (value instanceof Map) {
    return [...value.entries()].map(([k, v]) => [serialiseItem(k), serialiseItem(v)]);
  }
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (let i = 0; i < value.length; i++) {
      out.push(serialiseItem(value[i]));
    }
    return out;
  }
  if (typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) {
      const s = serialise(v);
      if (s !== undefined) {
        out[k] = s;
      }
    }
    return out;
  }
  return value;
}

function serialiseItem(value: unknown): unknown {
  const s = serialise(value);
  return s === undefined ? null : s;
}

// Text, number and boolean leaves as one parameter each; null and absent leaves are left out.
export function toQuery(value: unknown): URLSearchParams {
  const params = new URLSearchParams();
  const walk = (v: unknown, key: string): void => {
    if (v === null || v === undefined) {
      return;
    }
    if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") {
      params.append(key, String(v));
      return;
    }
    if (Array.isArray(v)) {
      v.forEach((item, i) => walk(item, `${key}[${i}]`));
      return;
    }
    if (typeof v === "object") {
      for (const [k, item] of Object.entries(v)) {
        walk(item, key === "" ? k : `${key}[${k}]`);
      }
    }
  };
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    walk(value, "");
  }
  return params;
}

const INDEX = /^(?:0|[1-9]\d*)$/;
const UNSAFE_KEYS = new Set(["__proto__", "prototype", "constructor"]);

// A bracket-notation query back into an object; brackets may come raw or percent-encoded. Objects
// whose keys are all indexes become lists. Every leaf is text.
export function fromQuery(search: URLSearchParams): Record<string, unknown> {
  const root: Record<string, unknown> = {};
  for (const [rawKey, value] of search.entries()) {
    const head = /^([^[\]]*)((?:\[[^[\]]*\])*)$/.exec(rawKey);
    if (!head) {
      root[rawKey] = value;
      continue;
    }
    const path = [head[1] as string, ...[...(head[2] as string).matchAll(/\[([^[\]]*)\]/g)].map((m) => m[1] as string)];
    // A key naming the prototype would reach every object of the process.
    if (path.some((k) => UNSAFE_KEYS.has(k))) {
      continue;
    }
    let node = root;
    for (let i = 0; i < path.length - 1; i++) {
      const k = path[i] as string;
      const next = node[k];
      if (typeof next !== "object" || next === null) {
        node[k] = {};
      }
      node = node[k] as Record<string, unknown>;
    }
    node[path[path.length - 1] as string] = value;
  }
  return listsFromIndexes(root) as Record<string, unknown>;
}

function listsFromIndexes(value: unknown): unknown {
  if (typeof value !== "object" || value === null) {
    return value;
  }
  const entries = Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, listsFromIndexes(v)] as const);
  if (entries.length > 0 && entries.every(([k]) => INDEX.test(k))) {
    const out: unknown[] = [];
    for (const [k, v] of entries) {
      out[Number(k)] = v;
    }
    return Array.from(out, (v) => (v === undefined ? null : v));
  }
  return Object.fromEntries(entries);
}

// The double's terms (categories and tags): a tree of at most three levels per scope, listed in tree
// order (each parent followed at once by its children, siblings by name) with each term's depth and
// path. A search keeps the tree order of the terms it finds; archived terms only when asked for.
// Deleting a term moves its children up to its parent. Each organisation starts with three categories.
import type { Handlers, HandlerContext } from "../server";
import type { contract } from "../../../src/contract/index";
import { crud, type Store } from "../state";

interface TermRow {
  id: string;
  organizationId: string;
  scope: string;
  parentId: string | null;
  name: string;
  slug: string;
  description: string | null;
  color: string | null;
  sortOrder: number;
  archivedAt: string | null;
  createdAt: string;
  updatedAt: string;
  usageCount: number;
  [key: string]: unknown;
}

type TreeTerm = TermRow & { depth: number; path: string };

export const MAX_TERM_DEPTH = 3;
const DEPTH_MESSAGE = "Categories can be nested at most three levels deep.";
const CYCLE_MESSAGE = "A category cannot be placed under itself or one of its own subcategories.";

const terms = crud<TermRow>("terms", "term");
const SEEDED = ["Hrana", "Piće", "Usluge"];

function slugOf(name: string): string {
  return name
    .toLowerCase()
    .normalize("NFD")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

function rowsOf(store: Store, organizationId: string, now: string): TermRow[] {
  if (store.collection("terms").size === 0 && !store.collection("termsSeeded").has("done")) {
    store.collection("termsSeeded").set("done", { id: "done" });
    for (const name of SEEDED) {
      terms.create(store, blank(organizationId, name, now));
    }
  }
  return terms.list(store);
}

function blank(organizationId: string, name: string, now: string): Omit<TermRow, "id"> {
  return { organizationId, scope: "category", parentId: null, name, slug: slugOf(name), description: null, color: null, sortOrder: 0, archivedAt: null, createdAt: now, updatedAt: now, usageCount: 0 };
}

// Every term of the scope in tree order, with its depth (0 for a root) and the names from the root.
export function treeOrder(rows: readonly TermRow[]): TreeTerm[] {
  const children = new Map<string | null, TermRow[]>();
  const ids = new Set(rows.map((r) => r.id));
  for (const row of rows) {
    const parent = row.parentId !== null && ids.has(row.parentId) ? row.parentId : null;
    children.set(parent, [...(children.get(parent) ?? []), row]);
  }
  const out: TreeTerm[] = [];
  const walk = (parent: string | null, depth: number, path: string) => {
    const level = [...(children.get(parent) ?? [])].sort((a, b) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name, "sr"));
    for (const row of level) {
      const own = path === "" ? row.name : `${path} / ${row.name}`;
      out.push({ ...row, depth, path: own });
      walk(row.id, depth + 1, own);
    }
  };
  walk(null, 0, "");
  return out;
}

function scoped(ctx: HandlerContext, scope: string): TreeTerm[] {
  const organisation = ctx.organisation ?? ctx.fail("FORBIDDEN");
  return treeOrder(rowsOf(ctx.store, organisation.id, ctx.clock.now().toISOString()).filter((t) => t.scope === scope));
}

function viewOf(ctx: HandlerContext, id: string): TreeTerm {
  const row = terms.get(ctx.store, id) ?? ctx.fail("NOT_FOUND", "Term not found");
  return scoped(ctx, row.scope).find((t) => t.id === id)!;
}

// The levels under a term, itself included (1 for a leaf).
function heightOf(tree: readonly TreeTerm[], id: string): number {
  const at = tree.findIndex((t) => t.id === id);
  let deepest = tree[at]!.depth;
  for (let i = at + 1; i < tree.length && tree[i]!.depth > tree[at]!.depth; i += 1) {
    deepest = Math.max(deepest, tree[i]!.depth);
  }
  return deepest - tree[at]!.depth + 1;
}

// A parent that does not exist, would make a cycle or would nest the term too deep is refused.
function checkParent(ctx: HandlerContext, tree: readonly TreeTerm[], parentId: string | null, termId: string | null): void {
  if (parentId === null) {
    return;
  }
  const parent = tree.find((t) => t.id === parentId) ?? ctx.refuse("The parent category was not found.");
  if (termId !== null) {
    if (isUnder(tree, parent.id, termId)) {
      ctx.refuse(CYCLE_MESSAGE);
    }
  }
  const height = termId === null ? 1 : heightOf(tree, termId);
  if (parent.depth + 1 + height > MAX_TERM_DEPTH) {
    ctx.refuse(DEPTH_MESSAGE);
  }
}

function isUnder(tree: readonly TreeTerm[], id: string, ancestorId: string): boolean {
  const byId = new Map(tree.map((t) => [t.id, t]));
  for (let at = byId.get(id); at; at = at.parentId ? byId.get(at.parentId) : undefined) {
    if (at.id === ancestorId) {
      return true;
    }
  }
  return false;
}

// The terms a record holds, as the invoices answer them; an id no longer known is left out.
export function termRefs(ctx: HandlerContext, ids: readonly string[]): { id: string; name: string; slug: string; color: string | null; path: string }[] {
  const organisation = ctx.organisation;
  if (!organisation || ids.length === 0) {
    return [];
  }
  const tree = treeOrder(rowsOf(ctx.store, organisation.id, ctx.clock.now().toISOString()).filter((t) => t.scope === "category"));
  return ids.flatMap((id) => {
    const term = tree.find((t) => t.id === id);
    return term ? [{ id: term.id, name: term.name, slug: term.slug, color: term.color, path: term.path }] : [];
  });
}

export const taxonomyHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  taxonomy: {
    listTerms: (input, ctx) => {
      const search = (input?.search ?? "").trim().toLowerCase();
      const page = input?.page ?? 1;
      const pageSize = input?.pageSize ?? 10;
      const found = scoped(ctx, input?.scope ?? "category").filter((t) => (input?.includeArchived === true || t.archivedAt === null) && t.name.toLowerCase().includes(search));
      return { data: found.slice((page - 1) * pageSize, page * pageSize), total: found.length, page, pageSize };
    },
    createTerm: (input, ctx) => {
      const organisation = ctx.organisation ?? ctx.fail("FORBIDDEN");
      const scope = input.scope ?? "category";
      const parentId = input.parentId ?? null;
      checkParent(ctx, scoped(ctx, scope), parentId, null);
      const now = ctx.clock.now().toISOString();
      const row = terms.create(ctx.store, {
        ...blank(organisation.id, input.name, now),
        scope,
        parentId,
        slug: input.slug ?? slugOf(input.name),
        description: input.description ?? null,
        color: input.color ?? null,
        archivedAt: input.archived ? now : null,
      });
      return viewOf(ctx, row.id);
    },
    updateTerm: (input, ctx) => {
      const { id, archived, ...patch } = input;
      const row = terms.get(ctx.store, id) ?? ctx.fail("NOT_FOUND", "Term not found");
      if (patch.parentId !== undefined) {
        checkParent(ctx, scoped(ctx, row.scope), patch.parentId ?? null, id);
      }
      const clean = Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined));
      const now = ctx.clock.now().toISOString();
      const archivedAt = archived === undefined ? row.archivedAt : archived ? (row.archivedAt ?? now) : null;
      terms.update(ctx.store, id, { ...clean, archivedAt, updatedAt: now } as Partial<TermRow>);
      return viewOf(ctx, id);
    },
    deleteTerm: (input, ctx) => {
      const row = terms.get(ctx.store, input.id) ?? ctx.fail("NOT_FOUND", "Term not found");
      const children = terms.list(ctx.store).filter((t) => t.parentId === row.id);
      for (const child of children) {
        terms.update(ctx.store, child.id, { parentId: row.parentId });
      }
      terms.remove(ctx.store, row.id);
      return { success: true, id: row.id, reparentedChildren: children.length, removedAssignments: 0 };
    },
  },
};

// The double's terms (categories and tags): the sample records the generic list page is tested on.
// A list searches names, pages and sorts by name; each organisation starts with three categories.
import type { Handlers } from "../server";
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
  depth: number;
  path: string;
  usageCount: number;
  [key: string]: unknown;
}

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
  return { organizationId, scope: "category", parentId: null, name, slug: slugOf(name), description: null, color: null, sortOrder: 0, archivedAt: null, createdAt: now, updatedAt: now, depth: 0, path: name, usageCount: 0 };
}

export const taxonomyHandlers: Handlers<NonNullable<(typeof contract)["_types"]>> = {
  taxonomy: {
    listTerms: (input, ctx) => {
      if (ctx.organisation === null) {
        return ctx.fail("FORBIDDEN");
      }
      const search = (input?.search ?? "").trim().toLowerCase();
      const page = input?.page ?? 1;
      const pageSize = input?.pageSize ?? 10;
      const found = rowsOf(ctx.store, ctx.organisation.id, ctx.clock.now().toISOString())
        .filter((t) => (input?.scope === undefined || t.scope === input.scope) && t.name.toLowerCase().includes(search))
        .sort((a, b) => a.name.localeCompare(b.name, "sr"));
      return { data: found.slice((page - 1) * pageSize, page * pageSize), total: found.length, page, pageSize };
    },
    createTerm: (input, ctx) => {
      if (ctx.organisation === null) {
        return ctx.fail("FORBIDDEN");
      }
      const now = ctx.clock.now().toISOString();
      rowsOf(ctx.store, ctx.organisation.id, now);
      return terms.create(ctx.store, { ...blank(ctx.organisation.id, input.name, now), scope: input.scope ?? "category", description: input.description ?? null });
    },
    updateTerm: (input, ctx) => {
      const { id, ...patch } = input;
      const clean = Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined));
      const row = terms.update(ctx.store, id, { ...clean, updatedAt: ctx.clock.now().toISOString() } as Partial<TermRow>);
      return row ?? ctx.fail("NOT_FOUND", "Term not found");
    },
    deleteTerm: (input, ctx) => {
      if (!terms.remove(ctx.store, input.id)) {
        return ctx.fail("NOT_FOUND", "Term not found");
      }
      return { success: true, id: input.id, reparentedChildren: 0, removedAssignments: 0 };
    },
  },
};

// The categories page's rules: the colours, the save payload, the tree's descendants and the parent
// choices a term may not take (itself and everything under it).
import type { Term } from "../../contract/engagements";

export const CATEGORY_COLOURS = ["#64748b", "#dc2626", "#ea580c", "#ca8a04", "#16a34a", "#0891b2", "#2563eb", "#7c3aed", "#db2777"] as const;
// The form's value of "No colour" and of "None (top level)".
export const NO_COLOUR = "";
export const TOP_LEVEL = "";
export const INDENT_PX = 16;

export interface CategoryFields {
  name: string;
  parentId: string;
  color: string;
  description: string;
  status: "active" | "archived";
}

export interface CategoryPayload {
  scope: "category";
  name: string;
  parentId: string | null;
  color: string | null;
  description: string | null;
  archived: boolean;
}

export function categoryPayload(fields: CategoryFields): CategoryPayload {
  const description = fields.description.trim();
  return {
    scope: "category",
    name: fields.name.trim(),
    parentId: fields.parentId === TOP_LEVEL ? null : fields.parentId,
    color: fields.color === NO_COLOUR ? null : fields.color,
    description: description === "" ? null : description,
    archived: fields.status === "archived",
  };
}

type TreeTerm = Pick<Term, "id" | "depth">;

// In tree order, the terms after one while their depth is greater than its depth.
export function descendantsOf(terms: readonly TreeTerm[], id: string): Set<string> {
  const out = new Set<string>();
  const at = terms.findIndex((t) => t.id === id);
  if (at < 0) {
    return out;
  }
  const depth = terms[at]!.depth;
  for (let i = at + 1; i < terms.length && terms[i]!.depth > depth; i += 1) {
    out.add(terms[i]!.id);
  }
  return out;
}

// The parent choices offered disabled while editing a term; none for a new one.
export function disabledParents(terms: readonly TreeTerm[], editingId: string | null): Set<string> {
  if (editingId === null) {
    return new Set();
  }
  const out = descendantsOf(terms, editingId);
  out.add(editingId);
  return out;
}

export function indentOf(depth: number): number {
  return Math.max(0, depth) * INDENT_PX;
}

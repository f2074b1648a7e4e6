import { describe, expect, it } from "vitest";

import { categoryPayload, disabledParents, indentOf, type CategoryFields } from "./rules";

const base: CategoryFields = { name: " Utilities ", parentId: "", color: "", description: "", status: "active" };

describe("the category payload", () => {
  it.each([
    ["no colour, top level, blank description", base, { scope: "category", name: "Utilities", parentId: null, color: null, description: null, archived: false }],
    ["a colour and a parent", { ...base, parentId: "term-2", color: "#2563eb" }, { parentId: "term-2", color: "#2563eb" }],
    ["a description kept trimmed", { ...base, description: "  Power, water  " }, { description: "Power, water" }],
    ["archived", { ...base, status: "archived" as const }, { archived: true }],
  ])("%s", (_name, fields, expected) => {
    expect(categoryPayload(fields)).toMatchObject(expected);
  });
});

// A three-level tree in tree order, and a second root.
const TREE = [
  { id: "a", depth: 0 },
  { id: "a1", depth: 1 },
  { id: "a1x", depth: 2 },
  { id: "a2", depth: 1 },
  { id: "b", depth: 0 },
  { id: "b1", depth: 1 },
];

describe("the parent choices disabled while editing", () => {
  it.each([
    ["a new category", null, []],
    ["the root", "a", ["a", "a1", "a1x", "a2"]],
    ["the middle term", "a1", ["a1", "a1x"]],
    ["a leaf", "a1x", ["a1x"]],
    ["the last middle term of a root", "a2", ["a2"]],
    ["the second root", "b", ["b", "b1"]],
    ["an id not in the list", "zz", ["zz"]],
  ])("%s", (_name, editing, disabled) => {
    expect([...disabledParents(TREE, editing)].sort()).toEqual([...disabled].sort());
  });

  it("indents 16 pixels a level below the first", () => {
    expect([0, 1, 2].map(indentOf)).toEqual([0, 16, 32]);
  });
});

import { describe, expect, it } from "vitest";

import { precompiledModule } from "../../tools/templatePrecompile";
import { builtInEngine, resolvePath } from "./DocumentTemplateEngine";
import { TemplateFormatError } from "./templateFormat";
import { testEngine } from "./testing";

const engine = testEngine();

function paragraphs(blocks: unknown[], data: unknown): string[] {
  const model = engine.bind(engine.parse({ version: 1, blocks }), data);
  return model.blocks.map((b) => ("text" in b ? (b.text ?? "") : b.type));
}

const p = (text: string, extra: Record<string, unknown> = {}) => ({ type: "paragraph", text, ...extra });

describe("binding texts and helpers", () => {
  const data = {
    amount: "1234,5",
    half: 2.5,
    small: 0.1234,
    at: "2026-03-05T13:07:09Z",
    name: "Petar & <Sin>",
    empty: "",
    zero: 0,
    list: ["a", "", null, "b"],
    rows: [{ n: "x" }, { n: "y" }],
    title: "Root",
  };
  it.each([
    ["money of a text with a decimal comma", "{{money amount}}", "1.234,50"],
    ["money with a currency", '{{money amount "RSD"}}', "1.234,50 RSD"],
    ["money of a non-number", "{{money name}}", ""],
    ["number with 2 decimals", "{{number half 2}}", "2,50"],
    ["number with at most 3 decimals", "{{number small}}", "0,123"],
    ["percent", "{{percent 12.345}}", "12,35%"],
    ["date in full: dots, no commas, Belgrade time", '{{date at "full"}}', "05.03.2026 14:07:09"],
    ["date short", "{{date at}}", "05.03.2026"],
    ["date with time", '{{date at "datetime"}}', "05.03.2026 14:07"],
    ["time", '{{date at "time"}}', "14:07:09"],
    ["iso date", '{{date at "iso"}}', "2026-03-05"],
    ["not a date", '{{date name "full"}}', ""],
    ["no HTML escaping", "{{name}}", "Petar & <Sin>"],
    ["missing data is empty", "[{{nothing.deeper}}]", "[]"],
    ["upper and lower", "{{upper name}} {{lower title}}", "PETAR & <SIN> root"],
    ["default skips empty", '{{default empty missing "x"}}', "x"],
    ["concat", '{{concat title "-" missing 1}}', "Root-1"],
    ["join drops empty elements", "{{join list}}|{{join list \"/\"}}|{{join title}}", "a, b|a/b|"],
    ["eq is loose, gt counts a text as 0", "{{#if (eq zero \"0\")}}eq{{/if}} {{#if (gt name -1)}}gt{{/if}} {{#if (lt half 3)}}lt{{/if}}", "eq gt lt"],
    ["and, or, not", "{{#if (and title (or empty half) (not empty))}}yes{{/if}}", "yes"],
    ["no prototype properties", "[{{rows.constructor}}{{title.toString}}{{title.length}}]", "[4]"],
  ])("%s", (_name, text, expected) => {
    expect(paragraphs([p(text)], data)).toEqual([expected]);
  });

  it.each([
    ["empty text", "empty", false],
    ["the number 0", "zero", false],
    ['the text "false"', '{{#if 1}}false{{/if}}', false],
    ['the text "null"', "{{missing}}null", false],
    ["white space only", "{{empty}}  ", false],
    ["a missing path", "nothing", false],
    ["a value", "title", true],
    ["unless on a flag", "{{#unless zero}}1{{/unless}}", true],
  ])("if with %s holds: %s", (_name, condition, holds) => {
    expect(paragraphs([p("kept", { if: condition })], data)).toEqual(holds ? ["kept"] : []);
  });

  it("repeats a block for each element with parent and root in reach", () => {
    const out = paragraphs([{ ...p("{{n}}/{{@parent.title}}/{{@root.title}}/{{this.n}}"), each: "rows" }, { ...p("never"), each: "title" }], data);
    expect(out).toEqual(["x/Root/Root/x", "y/Root/Root/y"]);
  });

  it("reads paths from the root, the parent and through list indexes, own properties only", () => {
    const scope = { context: { a: [{ b: "deep" }] }, parent: { up: 1 }, root: { top: true } };
    expect(resolvePath("a.0.b", scope)).toBe("deep");
    expect(resolvePath("this.a.0.b", scope)).toBe("deep");
    expect(resolvePath("@parent.up", scope)).toBe(1);
    expect(resolvePath("@root.top", scope)).toBe(true);
    expect(resolvePath("a.x", scope)).toBeUndefined();
    expect(resolvePath("a.constructor", scope)).toBeUndefined();
    expect(resolvePath("toString", scope)).toBeUndefined();
  });

  it("binds rows given with each, if and bold expressions", () => {
    const model = engine.bind(
      engine.parse({
        version: 1,
        blocks: [
          { type: "table", headers: ["N"], rows: [["head {{title}}"], { each: "rows", cells: ["{{n}}", "{{@parent.title}}"], if: '{{#if (ne n "y")}}1{{/if}}' }] },
          { type: "keyValue", rows: [{ label: "L", value: "{{title}}", bold: "title" }, { label: "gone", value: "", if: "empty" }, { each: "rows", label: "{{n}}:", value: "v", bold: true }] },
          { type: "totals", rows: { each: "rows", label: "{{n}}", value: "{{@root.half}}", bold: "empty" } },
          { type: "image", src: "{{missing}}", width: 10 },
        ],
      }),
      data,
    );
    expect(model.blocks).toEqual([
      { type: "table", headers: ["N"], rows: [["head Root"], ["x", "Root"]] },
      { type: "keyValue", rows: [{ label: "L", value: "Root", bold: true }, { label: "x:", value: "v", bold: true }, { label: "y:", value: "v", bold: true }] },
      { type: "totals", rows: [{ label: "x", value: "2.5", bold: false }, { label: "y", value: "2.5", bold: false }] },
    ]);
  });

  it("keeps two footer blocks in the model; the renderer draws the last", () => {
    expect(paragraphs([{ type: "footer", text: "first" }, { type: "footer", text: "{{title}}" }], data)).toEqual(["first", "Root"]);
  });
});

describe("the template format", () => {
  it.each([
    ["a wrong version", { version: 2, blocks: [] }, "template.version must be one of 1"],
    ["no blocks", { version: 1 }, "template.blocks is missing"],
    ["an unknown kind", { version: 1, blocks: [{ type: "chart" }] }, "template.blocks[0].type must be one of"],
    ["an unknown field", { version: 1, blocks: [{ type: "hr", colour: 1 }] }, "template.blocks[0].colour is not a field of this element"],
    ["an image without its width", { version: 1, blocks: [{ type: "image", src: "x" }] }, "template.blocks[0].width is missing"],
    ["a heading level 4", { version: 1, blocks: [{ type: "heading", text: "x", level: 4 }] }, "template.blocks[0].level must be one of 1, 2, 3"],
    ["a bad colour", { version: 1, blocks: [{ type: "panel", blocks: [], fill: [0, 0, 300] }] }, "template.blocks[0].fill must be three whole numbers"],
    ["a nested bad block", { version: 1, blocks: [{ type: "columns", columns: [[{ type: "spacer", height: "6" }]] }] }, "template.blocks[0].columns[0][0].height must be a number"],
    ["a table without headers", { version: 1, blocks: [{ type: "table", rows: [] }] }, "template.blocks[0] needs columns or headers"],
    ["rows that are one row without each", { version: 1, blocks: [{ type: "keyValue", rows: { label: "a", value: "b" } }] }, "template.blocks[0].rows must be a list of rows or a row with each"],
    ["a bold that is a number", { version: 1, blocks: [{ type: "totals", rows: [{ label: "a", value: "b", bold: 1 }] }] }, "template.blocks[0].rows[0].bold must be true, false or an expression"],
  ])("refuses %s with its reason, before binding", (_name, value, reason) => {
    let thrown: unknown;
    try {
      engine.parse(value);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(TemplateFormatError);
    expect((thrown as TemplateFormatError).reason).toContain(reason);
  });

  it("the build precompiles every expression text, and the built-in engine binds only those", async () => {
    const source = { version: 1, blocks: [p("{{money amount}}", { if: "amount" }), p("plain")] };
    const code = precompiledModule(JSON.stringify(source), "t.template.json");
    const url = `data:text/javascript;base64,${Buffer.from(code).toString("base64")}`;
    const built = (await import(/* @vite-ignore */ url)).default as { template: unknown; expressions: Record<string, unknown> };
    expect(Object.keys(built.expressions).sort()).toEqual(["{{amount}}", "{{money amount}}"]);
    const own = builtInEngine(built.expressions);
    expect(own.bind(own.parse(built.template), { amount: 7 }).blocks).toEqual([{ type: "paragraph", text: "7,00" }, { type: "paragraph", text: "plain" }]);
    expect(() => own.bind(own.parse({ version: 1, blocks: [p("{{other}}")] }), {})).toThrow(/No precompiled expression/);
    expect(() => precompiledModule(JSON.stringify({ version: 1, blocks: [{ type: "x" }] }), "bad.template.json")).toThrow(/bad.template.json: .*blocks\[0\].type/);
  });
});

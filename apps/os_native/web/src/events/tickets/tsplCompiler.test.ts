import { describe, expect, it } from "vitest";

import type { TicketPrintOptions, TicketTemplate, TicketTextElement } from "../../contract/shared";
import {
  calibration,
  compile,
  defaultTemplate,
  escapeTspl,
  expandPattern,
  fieldValue,
  fitText,
  mmToDots,
  normaliseRotation,
  pointSize,
  ticketNotes,
  withFontDownload,
  type TicketPrintData,
} from "./tsplCompiler";

// The test ticket's token: the admission prefix and the 15-character sample, 26 characters in all.
// One character short of a well-formed token, so a printed test ticket scans as invalid_token.
const SAMPLE_TOKEN = "tvk_ticket_testPrintSample";

const testData: TicketPrintData = {
  ticketId: "TEST",
  admissionToken: SAMPLE_TOKEN,
  referenceCode: "SCR-260101-TEST01",
  eventName: "Štampa ČĆŽŠĐ",
  displayStartTime: "2026-01-01T19:30:00.000Z",
  sectionTitle: null,
  seatingNote: null,
  sectionNote1: null,
  sectionNote2: null,
  seatRow: "Z",
  seatNumber: "9",
  totalAmount: null,
  currency: null,
  contactName: null,
  contactEmail: null,
  contactPhone: null,
};

function ok(template: TicketTemplate, data: TicketPrintData = testData): string[] {
  const result = compile(template, data);
  if (!result.ok) {
    throw new Error(result.message);
  }
  expect(result.tspl.endsWith("\r\n")).toBe(true);
  return result.tspl.slice(0, -2).split("\r\n");
}

function withOptions(options: TicketPrintOptions, elements?: TicketTemplate["elements"]): TicketTemplate {
  const t = defaultTemplate();
  return { ...t, printOptions: { ...t.printOptions, ...options }, elements: elements ?? t.elements };
}

type Expected = { ok: boolean; line?: string; message?: string };

function textElement(over: Partial<TicketTextElement>): TicketTextElement {
  return { id: "t", type: "text", x: 10, y: 20, field: "eventName", font: "0", rotation: 0, xMul: 1, yMul: 1, ...over };
}

describe("compile", () => {
  it("turns the default template and the test ticket into the fourteen golden lines", () => {
    const result = compile(defaultTemplate(), testData);
    expect(result).toEqual({
      ok: true,
      tspl: [
        "SIZE 80 mm,50 mm",
        "DIRECTION 0",
        "BLINE 2 mm,0 mm",
        "REFERENCE 0,0",
        "OFFSET 0 mm",
        "DENSITY 8",
        "SPEED 4",
        "CODEPAGE UTF-8",
        "CLS",
        'TEXT 50,50,"NOTO.TTF",0,12,12,"Štampa ČĆŽŠĐ"',
        'TEXT 50,100,"NOTO.TTF",0,12,12,"Red: Z - Mesto: 9"',
        'TEXT 50,150,"NOTO.TTF",0,12,12,"Ref: SCR-260101-TEST01"',
        `QRCODE 400,50,L,5,A,0,"${SAMPLE_TOKEN}"`,
        "PRINT 1",
      ]
        .map((l) => `${l}\r\n`)
        .join(""),
    });
  });

  it("uses the defaults for a template without print options", () => {
    const { printOptions: _omitted, ...bare } = defaultTemplate();
    const lines = ok(bare);
    expect(lines).toEqual(expect.arrayContaining(["BLINE 2 mm,0 mm", "DENSITY 8", "SPEED 4", "CODEPAGE UTF-8", "PRINT 1"]));
  });

  it.each([
    [{ direction: 0, mirror: 1 }, "DIRECTION 0,1"],
    [{ direction: 1, mirror: 0 }, "DIRECTION 1"],
    [{ direction: 1, mirror: 1 }, "DIRECTION 1,1"],
  ] as const)("writes %o as %s", (options, line) => {
    expect(ok(withOptions(options))[1]).toBe(line);
  });

  it.each([
    [90, 270, 0],
    [90, 0, 90],
    [180, 90, 270],
    [270, 270, 180],
  ] as const)("adds content rotation %i to element rotation %i, giving %i", (contentRotation, rotation, expected) => {
    const lines = ok(withOptions({ contentRotation }, [textElement({ rotation })]));
    expect(lines.find((l) => l.startsWith("TEXT"))).toBe(`TEXT 10,20,"NOTO.TTF",${expected},12,12,"Štampa ČĆŽŠĐ"`);
  });

  it.each([
    // rotation, second line's position: lines follow downwards, to the left, upwards, to the right
    [0, "TEXT 100,241"],
    [90, "TEXT 59,200"],
    [180, "TEXT 100,159"],
    [270, "TEXT 141,200"],
  ] as const)("moves a wrapped text's second line by the advance at rotation %i", (rotation, second) => {
    const el = textElement({ x: 100, y: 200, rotation, field: "contactName", overflow: "wrap", maxWidthDots: 60 });
    const lines = ok(withOptions({}, [el]), { ...testData, contactName: "alpha beta" }).filter((l) => l.startsWith("TEXT"));
    expect(lines).toHaveLength(2);
    expect(lines[1]!.startsWith(`${second},`)).toBe(true);
    expect(lines[1]!.endsWith('"beta"')).toBe(true);
  });

  it.each([
    // 20 characters at 7 dots: 140 wide
    ["twice its limit: whole at the smallest size", 70, 'TEXT 10,20,"NOTO.TTF",0,6,6,"ABCDEFGHIJKLMNOPQRST"'],
    ["three times its limit: cut to twice the limit with an ellipsis", 46, 'TEXT 10,20,"NOTO.TTF",0,6,6,"ABCDEFGHIJKL…"'],
    ["a little wider: scale rounded down", 126, 'TEXT 10,20,"NOTO.TTF",0,10,10,"ABCDEFGHIJKLMNOPQRST"'],
  ])("shrinks a text %s", (_case, maxWidthDots, line) => {
    const lines = ok(withOptions({}, [textElement({ maxWidthDots, truncate: true })]), { ...testData, eventName: "ABCDEFGHIJKLMNOPQRST" });
    expect(lines.filter((l) => l.startsWith("TEXT"))).toEqual([line]);
  });

  it.each([
    ["no overflow (shrink) truncates with an ellipsis", {}, 'TEXT 10,20,"0",0,2,1,"ABCDEF…"'],
    ["truncate without ellipsis", { overflow: "truncate" }, 'TEXT 10,20,"0",0,2,1,"ABCDEFG"'],
    ["truncate with ellipsis", { overflow: "truncate", ellipsis: true }, 'TEXT 10,20,"0",0,2,1,"ABCDEF…"'],
    ["truncate false prints everything", { truncate: false }, 'TEXT 10,20,"0",0,2,1,"ABCDEFGHIJKLMNOPQRST"'],
  ] as const)("in bitmap encoding, %s", (_case, over, line) => {
    const el = textElement({ xMul: 2, maxWidthDots: 100, ...over });
    const lines = ok(withOptions({ textEncoding: "bitmap" }, [el]), { ...testData, eventName: "ABCDEFGHIJKLMNOPQRST" });
    expect(lines).not.toContain("CODEPAGE UTF-8");
    expect(lines.filter((l) => l.startsWith("TEXT"))).toEqual([line]);
  });

  it.each([
    ["30 characters print at module size 1", "x".repeat(30), { ok: true, line: 'QRCODE 400,50,L,1,A,0,"' + "x".repeat(30) + '"' }],
    ["100 characters cannot fit", "y".repeat(100), { ok: false, message: "QR ticket-qr cannot fit maxWidthDots" }],
  ] as [string, string, Expected][])("fits a QR in 40 dots: %s", (_case, token, expected) => {
    const t = defaultTemplate();
    const qr = { ...t.elements[3]!, maxWidthDots: 40 };
    const result = compile({ ...t, elements: [qr] }, { ...testData, admissionToken: token });
    if (expected.ok) {
      expect(result.ok && result.tspl.split("\r\n")).toContain(expected.line);
    } else {
      expect(result).toEqual({ ok: false, code: "INVALID_TSPL", message: expected.message });
    }
  });

  it.each([
    [[" density 10 "], { ok: true, line: "density 10" }],
    [["GAPDETECT", "offset 1.5 mm", "REFERENCE 10, 20", "speed 3", "AUTODETECT"], { ok: true, line: "offset 1.5 mm" }],
    [["PRINT"], { ok: false, message: "INVALID_TSPL: disallowed initCommands: PRINT" }],
    [["CLS", "DENSITY 5", " PRINT 3 "], { ok: false, message: "INVALID_TSPL: disallowed initCommands: CLS;  PRINT 3 " }],
    [["DENSITY 5\r\nPRINT 9"], { ok: false, message: "INVALID_TSPL: disallowed initCommands: DENSITY 5\r\nPRINT 9" }],
    [["OFFSET 2 furlong"], { ok: false, message: "INVALID_TSPL: disallowed initCommands: OFFSET 2 furlong" }],
  ] as [string[], Expected][])("checks initCommands %j", (initCommands, expected) => {
    const result = compile(withOptions({ initCommands }), testData);
    if (expected.ok) {
      const lines = result.ok ? result.tspl.split("\r\n") : [];
      expect(lines.indexOf(expected.line!)).toBeGreaterThan(lines.indexOf("SPEED 4"));
      expect(lines.indexOf(expected.line!)).toBeLessThan(lines.indexOf("CLS"));
    } else {
      expect(result).toEqual({ ok: false, code: "INVALID_TSPL", message: expected.message });
    }
  });

  it("escapes a quote in the event name and a line break in a contact field", () => {
    const el = textElement({ field: "contactName", y: 60 });
    const lines = ok(withOptions({}, [textElement({}), el]), { ...testData, eventName: 'The "Big" Night', contactName: "Ana\r\nMarić\tR." });
    expect(lines).toContain('TEXT 10,20,"NOTO.TTF",0,12,12,"The \\"Big\\" Night"');
    expect(lines).toContain('TEXT 10,60,"NOTO.TTF",0,12,12,"Ana Marić R."');
  });

  it("refuses a malformed template with INVALID_TSPL instead of throwing", () => {
    const broken = { ...defaultTemplate(), version: 2 } as unknown as TicketTemplate;
    expect(compile(broken, testData)).toMatchObject({ ok: false, code: "INVALID_TSPL" });
    expect(compile(null as unknown as TicketTemplate, testData)).toMatchObject({ ok: false, code: "INVALID_TSPL" });
  });

  it("converts mm positions and offsets to dots", () => {
    const t = { ...withOptions({ offsetXMm: 1, offsetYMm: -1 }, [textElement({ x: 10, y: 5 })]), coordinateUnit: "mm" as const };
    expect(ok(t)).toContain('TEXT 88,32,"NOTO.TTF",0,12,12,"Štampa ČĆŽŠĐ"');
  });
});

describe("escapeTspl", () => {
  it.each([
    ['say "hi"', 'say \\"hi\\"'],
    ["a\r\nb\rc\nd\te", "a b c d e"],
    ["  padded  ", "padded"],
    ["C:\\tickets\\new", "C:\\tickets\\new"],
    ["ends in a backslash\\", "ends in a backslash"],
    ["ends in two\\\\ \\", "ends in two"],
    ['before \\"quote', 'before \\"quote'],
    ['run \\\\"quote', 'run \\"quote'],
  ])("escapes %j as %j", (input, expected) => {
    expect(escapeTspl(input)).toBe(expected);
  });
});

describe("sizes and content", () => {
  it.each([
    [80, 639],
    [50, 400],
    [25.4, 203],
    [0, 0],
    [-1, -8],
  ])("turns %d mm into %d dots", (mm, dots) => {
    expect(mmToDots(mm)).toBe(dots);
  });

  it.each([
    [1, 1, 12],
    [2, 2, 24],
    [1, 2, 18],
    [6, 6, 72],
    [10, 10, 72],
  ])("pointSize(%i, %i) is %i", (x, y, p) => {
    expect(pointSize(x, y)).toBe(p);
  });

  it.each([
    [360, 0],
    [-90, 270],
    [450, 90],
    [45, 0],
    [179.6, 180],
  ])("normaliseRotation(%d) is %d", (deg, r) => {
    expect(normaliseRotation(deg)).toBe(r);
  });

  it.each([
    ["{{name}} and {eventName}", "{name} and Štampa ČĆŽŠĐ"],
    ["[Sekcija: {sectionTitle} - ]Red: {seatRow}", "Red: Z"],
    ["[fixed ]{seatRow}", "fixed Z"],
    ["[{unknown}]x", "x"],
    ["}} {nope}", "} "],
  ])("expands %j to %j", (pattern, expected) => {
    expect(expandPattern(pattern, testData, (n) => fieldValue(n, testData, undefined))).toBe(expected);
  });

  it.each([
    ["a section title keeps the bracketed part", { sectionTitle: "Parter" }, "Sekcija: Parter - Red: Z - Mesto: 9"],
    ["an unnumbered display prints the seating note", { seatingNote: "  Slobodna mesta " }, "Slobodna mesta"],
    ["a blank section title drops the bracket", { sectionTitle: "  " }, "Red: Z - Mesto: 9"],
  ])("seatLabel: %s", (_case, over, expected) => {
    expect(fieldValue("seatLabel", { ...testData, ...over }, undefined)).toBe(expected);
  });

  it("prints the price with its currency and nothing for an unknown field", () => {
    const data = { ...testData, totalAmount: "1200.00", currency: "RSD" };
    expect(fieldValue("priceWithCurrency", data, undefined)).toBe("1200.00 RSD");
    expect(fieldValue("priceWithCurrency", testData, undefined)).toBe("");
    expect(fieldValue("nonsense", data, undefined)).toBe("");
  });

  it("derives the notes of a ticket from the display's presentation", () => {
    const presentation = { unnumberedSeating: true, sectionNotes: { s1: { line1: " Ulaz A ", line2: " " } } };
    expect(ticketNotes(presentation, "s1", "  ")).toEqual({ seatingNote: "Mesta nisu numerisana.", sectionNote1: "Ulaz A", sectionNote2: null });
    expect(ticketNotes({ sectionNotes: { s1: { line1: "x" } } }, null, "note")).toEqual({ seatingNote: null, sectionNote1: null, sectionNote2: null });
  });
});

describe("fitText", () => {
  const measure = (s: string) => s.length * 10;
  it.each([
    ["fits", "abc", 30, "wrap" as const, undefined, { lines: ["abc"], scale: 1 }],
    ["wraps into two lines", "aa bb cc", 50, "wrap" as const, undefined, { lines: ["aa bb", "cc"], scale: 1 }],
    ["cuts a long word into pieces", "abcdefgh", 30, "wrap" as const, 3, { lines: ["abc", "def", "gh"], scale: 1 }],
    ["joins the rest into the last line with an ellipsis", "aa bb cc dd ee", 50, "wrap" as const, 2, { lines: ["aa bb", "cc d…"], scale: 1 }],
    ["truncates without an ellipsis", "abcdef", 30, "truncate" as const, undefined, { lines: ["abc"], scale: 1 }],
  ])("%s", (_case, text, width, overflow, maxLines, expected) => {
    expect(fitText(text, width, overflow, maxLines, overflow !== "truncate", measure)).toEqual(expected);
  });
});

describe("calibration and the font download", () => {
  it("writes SIZE, the sensor line and the detect command", () => {
    expect(calibration(withOptions({ sensorMode: "gap", blineMm: 3, offsetMm: 0.5 }))).toBe("SIZE 80 mm,50 mm\r\nGAP 3 mm,0.5 mm\r\nGAPDETECT\r\n");
    expect(calibration(defaultTemplate())).toBe("SIZE 80 mm,50 mm\r\nBLINE 2 mm,0 mm\r\nBLINEDETECT\r\n");
  });

  it("prefixes the font's DOWNLOAD line and bytes to the job", () => {
    const font = new Uint8Array([0, 1, 255, 13, 10]);
    const stream = withFontDownload("CLS\r\n", font);
    expect(Array.from(stream)).toEqual([...Buffer.from('DOWNLOAD F,"NOTO.TTF",5\r\n'), 0, 1, 255, 13, 10, ...Buffer.from("CLS\r\n")]);
    expect(Array.from(withFontDownload("Š\r\n", null))).toEqual([...Buffer.from("Š\r\n", "utf8")]);
    expect(Array.from(withFontDownload("x", new Uint8Array()))).toEqual([120]);
  });
});

// A small seeded generator, so a failure names a template that can be replayed.
function generator(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  const int = (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = <T,>(items: readonly T[]): T => items[int(0, items.length - 1)]!;
  return { int, pick, next };
}

const nasty = ["", "plain", 'q"uote', "line\r\nbreak", "tab\there", "back\\", "Ćirilica Ђ", "{{x}}", "[{seatRow}]", "  "];

function randomTemplate(seed: number): { template: TicketTemplate; data: TicketPrintData; refused: boolean } {
  const g = generator(seed);
  const refused = g.next() < 0.25;
  const elements: TicketTemplate["elements"] = [];
  for (let i = 0, n = g.int(1, 6); i < n; i++) {
    if (g.next() < 0.3) {
      elements.push({ id: `qr${i}`, type: "qrcode", x: g.int(0, 600), y: g.int(0, 400), field: g.pick(["admissionToken", "eventName"]), ecc: "M", cellWidth: g.int(1, 10), mode: "A", rotation: g.pick([0, 90, 180, 270] as const), ...(refused ? {} : {}) });
    } else {
      elements.push(
        textElement({
          id: `t${i}`,
          x: g.int(0, 600),
          y: g.int(0, 400),
          field: g.pick(["eventName", "seatLabel", "contactName", "price", "nonsense"]),
          rotation: g.pick([0, 90, 180, 270] as const),
          xMul: g.int(1, 4),
          yMul: g.int(1, 4),
          text: g.pick([undefined, "", "{eventName} / {{x}}", "[{sectionTitle}]!"]),
          maxWidthDots: g.pick([undefined, 8, 60, 300]),
          overflow: g.pick([undefined, "shrink", "truncate", "wrap"] as const),
          maxLines: g.pick([undefined, 2, 5]),
        }),
      );
    }
  }
  const template: TicketTemplate = {
    version: 1,
    label: { widthMm: g.int(1, 3000) / 10, heightMm: g.int(1, 3000) / 10 },
    printOptions: {
      textEncoding: g.pick(["bitmap", "unicode"] as const),
      mirror: g.pick([0, 1] as const),
      copies: g.int(1, 10),
      initCommands: refused ? ["DENSITY 4", g.pick(["PRINT 1", "CLS", "DOWNLOAD F", "density"])] : g.pick([[], ["density 3"], ["OFFSET -1 mm"]]),
    },
    elements,
  };
  const data = { ...testData, eventName: g.pick(nasty), contactName: g.pick(nasty), sectionTitle: g.pick([null, ...nasty]), admissionToken: g.pick([null, ...nasty]) };
  return { template, data, refused };
}

describe("compile over generated templates", () => {
  it("ends every line in CRLF, never leaves a bare CR or LF, and emits nothing for a refused template", () => {
    for (let seed = 1; seed <= 400; seed++) {
      const { template, data, refused } = randomTemplate(seed);
      const result = compile(template, data);
      if (refused) {
        expect(result, `seed ${seed}`).toMatchObject({ ok: false, code: "INVALID_TSPL" });
        expect("tspl" in result, `seed ${seed}`).toBe(false);
        continue;
      }
      expect(result.ok, `seed ${seed}: ${result.ok ? "" : result.message}`).toBe(true);
      const tspl = result.ok ? result.tspl : "";
      expect(tspl.endsWith("\r\n"), `seed ${seed}`).toBe(true);
      const lines = tspl.split("\r\n").slice(0, -1);
      for (const line of lines) {
        expect(/[\r\n]/.test(line), `seed ${seed}: ${JSON.stringify(line)}`).toBe(false);
      }
      expect(lines[0]!.startsWith("SIZE "), `seed ${seed}`).toBe(true);
      expect(lines.at(-1), `seed ${seed}`).toBe(`PRINT ${template.printOptions!.copies}`);
      // Every quoted string ends where its line does: nothing spills past the closing quote.
      for (const line of lines.filter((l) => l.startsWith("TEXT") || l.startsWith("QRCODE"))) {
        expect(line.endsWith('"') && !line.endsWith('\\"'), `seed ${seed}: ${line}`).toBe(true);
      }
    }
  });
});

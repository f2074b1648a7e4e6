// The value notation of the back-end contract as schema primitives, one per term. Decoding an answer
// turns date-times into Dates, drops fields an object does not name and tries union forms in order;
// maps and "any" pass unchanged. The service's own input rules (trim, limits, patterns with their
// messages) are written on these with zod's methods, so the double refuses input as the service does.
import { z } from "../core/zod";

export { z };
export type Schema = z.ZodType;

export const INVALID_DATE = "Invalid date format";

// ISO 8601: a calendar date, optionally with a time of day and a zone.
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;
const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;
const DECIMAL_TEXT = /^-?\d+(?:\.\d+)?$/;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    return false;
  }
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

export const text = () => z.string();
export const num = () => z.number();
export const whole = () => z.number().int();
export const bool = () => z.boolean();

// A point in time, written as ISO 8601 text; a Date is accepted where the interface sends one.
export const dateTime = () =>
  z.union([z.date(), z.string()]).transform((value, ctx) => {
    const date = value instanceof Date ? value : ISO_DATE_TIME.test(value) ? new Date(value) : new Date(Number.NaN);
    if (Number.isNaN(date.getTime())) {
      ctx.issues.push({ code: "custom", message: INVALID_DATE, input: value });
      return z.NEVER;
    }
    return date;
  });

// A point in time without the format check: a text that parses becomes a Date, one that does not stays
// the text, so nothing the service sent is lost (screens show such a value as sent).
export const dateTimeLenient = () =>
  z.union([z.date(), z.string()]).transform((value): Date | string => {
    if (value instanceof Date) {
      return value;
    }
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? value : date;
  });

// ISO 8601 text that stays text.
export const dateTimeText = () => z.string();

// A calendar date "YYYY-MM-DD", kept as text.
export const date = () => z.string().regex(ISO_DATE, INVALID_DATE);

// Money as decimal text ("1234.50"); it stays text.
export const decimalText = () => z.string().regex(DECIMAL_TEXT, "Invalid decimal");

// An input the service takes as a number or a text and stores as decimal text.
export const decimalInput = () => z.union([z.number(), z.string()]);

// Money as a whole number of minor units (hundredths) of a currency, as engagements and tasks keep it;
// branded so that it cannot be taken for a major-unit amount or mixed with decimal text.
export type MinorUnits = number & z.$brand<"MinorUnits">;
export const minorUnits = () => z.number().brand<"MinorUnits">();
// The input form: a whole number from 0.
export const minorUnitsInput = () => z.number().int().min(0);

// An input that also arrives as a query parameter, where every value is text: the text is read as a
// number before the rule is checked.
export function numericText<T extends z.ZodNumber>(rule: T): z.ZodType<z.output<T>, number | string> {
  return z.preprocess(
    (value) => (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value)) ? Number(value) : value),
    rule,
  ) as unknown as z.ZodType<z.output<T>, number | string>;
}

// The same for booleans: "true" and "false" are read as the booleans.
export function booleanText(): z.ZodType<boolean, boolean | "true" | "false"> {
  return z.preprocess(
    (value) => (value === "true" ? true : value === "false" ? false : value),
    z.boolean(),
  ) as unknown as z.ZodType<boolean, boolean | "true" | "false">;
}

export const list = <T extends z.ZodType>(item: T) => z.array(item);

// A JSON object with free keys; neither its keys nor its values are checked or stripped.
export const map = <T extends z.ZodType = z.ZodUnknown>(_value?: T) =>
  z.custom<Record<string, z.output<T>>>((value) => isPlainObject(value), { message: "Expected an object" });

// Any JSON value, not checked.
export const any = () => z.unknown();

export function oneOf<const T extends readonly [string, ...string[]]>(...values: T) {
  return z.enum(values as unknown as { [K in T[number]]: K });
}

export const always = <const T extends string | number | boolean | null>(value: T) => z.literal(value);

export const obj = <S extends z.ZodRawShape>(shape: S) => z.object(shape);

// Union forms tried in the given order; the first that fits is taken.
export const either = <const T extends readonly [z.ZodType, z.ZodType, ...z.ZodType[]]>(...forms: T) => z.union(forms);

export type Infer<S extends z.ZodType> = z.output<S>;
export type InferInput<S extends z.ZodType> = z.input<S>;

// The helpers template expressions call. Each takes the engine's options object as its last argument,
// which is dropped. Dates are always dd.mm.yyyy (with HH:MM[:SS]) on the Belgrade calendar unless the
// binding names another zone.

export interface HelperSettings {
  locale: string;
  timeZone: string;
}

export const DEFAULT_LOCALE = "sr-Latn-RS";
export const DEFAULT_TIME_ZONE = "Europe/Belgrade";

// A finite number, or a non-blank text that reads as one with its first "," taken as the decimal point.
export function toNumber(value: unknown): number | null {
  if (typeof value === "number") {
    return Number.isFinite(value) ? value : null;
  }
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value.trim().replace(",", "."));
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function toDate(value: unknown): Date | null {
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? null : value;
  }
  if ((typeof value === "string" && value.trim() !== "") || typeof value === "number") {
    const d = new Date(value);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  return null;
}

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || value === "";
}

function asText(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

export type DateForm = "iso" | "short" | "datetime" | "full" | "time";

export function formatDate(value: unknown, form: DateForm, timeZone: string): string {
  const d = toDate(value);
  if (!d) {
    return "";
  }
  if (form === "iso") {
    return d.toISOString().slice(0, 10);
  }
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-GB", { timeZone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })
      .formatToParts(d)
      .map((p) => [p.type, p.value]),
  ) as Record<string, string>;
  const day = `${parts.day}.${parts.month}.${parts.year}`;
  const hm = `${parts.hour}:${parts.minute}`;
  switch (form) {
    case "datetime":
      return `${day} ${hm}`;
    case "full":
      return `${day} ${hm}:${parts.second}`;
    case "time":
      return `${hm}:${parts.second}`;
    default:
      return day;
  }
}

function decimals(locale: string, min: number, max: number): Intl.NumberFormat {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: true });
}

export function helperTable(settings: HelperSettings): Record<string, (...args: unknown[]) => unknown> {
  const { locale, timeZone } = settings;
  const money2 = decimals(locale, 2, 2);
  const number3 = decimals(locale, 0, 3);
  const percent2 = decimals(locale, 0, 2);
  // The engine passes its options object last; helpers see only the template's arguments.
  const given = (fn: (args: unknown[]) => unknown) => (...args: unknown[]) => fn(args.slice(0, -1));
  return {
    money: given(([value, currency]) => {
      const n = toNumber(value);
      if (n === null) return "";
      return money2.format(n) + (typeof currency === "string" && currency !== "" ? ` ${currency}` : "");
    }),
    number: given(([value, places]) => {
      const n = toNumber(value);
      if (n === null) return "";
      const d = toNumber(places);
      if (d !== null) {
        const whole = Math.min(Math.max(Math.trunc(d), 0), 20);
        return decimals(locale, whole, whole).format(n);
      }
      return number3.format(n);
    }),
    percent: given(([value]) => {
      const n = toNumber(value);
      return n === null ? "" : `${percent2.format(n)}%`;
    }),
    date: given(([value, form]) => {
      const known: DateForm[] = ["iso", "short", "datetime", "full", "time"];
      return formatDate(value, known.includes(form as DateForm) ? (form as DateForm) : "short", timeZone);
    }),
    upper: given(([value]) => asText(value).toLocaleUpperCase(locale)),
    lower: given(([value]) => asText(value).toLocaleLowerCase(locale)),
    default: given((args) => args.find((a) => !isBlank(a)) ?? ""),
    concat: given((args) => args.map(asText).join("")),
    join: given(([list, separator]) => {
      if (!Array.isArray(list)) return "";
      return list
        .filter((item) => !isBlank(item))
        .map(asText)
        .join(typeof separator === "string" ? separator : ", ");
    }),
    // Loose on purpose: a template compares texts from the data with numbers it writes.
    eq: given(([a, b]) => a == b),
    ne: given(([a, b]) => a != b),
    gt: given(([a, b]) => (toNumber(a) ?? 0) > (toNumber(b) ?? 0)),
    lt: given(([a, b]) => (toNumber(a) ?? 0) < (toNumber(b) ?? 0)),
    and: given((args) => args.every(Boolean)),
    or: given((args) => args.some(Boolean)),
    not: given(([a]) => !a),
  };
}

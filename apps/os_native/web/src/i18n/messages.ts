// Messages of one locale's catalog, formatted with ICU message syntax. A key that is missing, names a
// group, or whose message cannot be formatted shows "namespace.key" and is reported once as an error.
import { IntlMessageFormat } from "intl-messageformat";

import { logger } from "../bridge/logger";
import type { LocaleCatalog, MessageTree } from "./catalog";
import { formattingLocale, type Locale } from "./locale";

export type Value = string | number | boolean | Date | null | undefined;
export type Values = Readonly<Record<string, Value>>;
// Rich text: a tag pair in the message is rendered by the caller's function over the enclosed parts.
export type TagRenderer<T> = (parts: Array<string | T>) => T;
export type RichValues<T> = Readonly<Record<string, Value | TagRenderer<T>>>;

export interface Translator {
  (key: string, values?: Values): string;
  // The message's parts, where tags became the caller's values.
  parts<T>(key: string, values?: RichValues<T>): Array<string | T>;
  has(key: string): boolean;
}

const SCOPE = "i18n";

function lookup(tree: MessageTree | undefined, key: string): string | MessageTree | undefined {
  let node: string | MessageTree | undefined = tree;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null || !Object.prototype.hasOwnProperty.call(node, part)) {
      return undefined;
    }
    node = node[part];
  }
  return node;
}

export class MessageSource {
  private readonly compiled = new Map<string, IntlMessageFormat | null>();
  private readonly reported = new Set<string>();

  constructor(
    readonly locale: Locale,
    private readonly catalog: LocaleCatalog,
  ) {}

  translator(namespace: string): Translator {
    const t = ((key: string, values?: Values) => {
      const out = this.format(namespace, key, values);
      return Array.isArray(out) ? out.join("") : String(out);
    }) as Translator;
    t.parts = <T,>(key: string, values?: RichValues<T>) => {
      const out = this.format(namespace, key, values as Record<string, unknown> | undefined);
      return (Array.isArray(out) ? out : [out]) as Array<string | T>;
    };
    t.has = (key: string) => typeof lookup(this.catalog[namespace], key) === "string";
    return t;
  }

  private report(id: string, message: string, detail?: unknown): void {
    if (this.reported.has(id)) {
      return;
    }
    this.reported.add(id);
    logger.error(SCOPE, message, detail);
  }

  private compile(namespace: string, key: string): IntlMessageFormat | null {
    const id = `${namespace}.${key}`;
    const known = this.compiled.get(id);
    if (known !== undefined) {
      return known;
    }
    const found = lookup(this.catalog[namespace], key);
    let compiled: IntlMessageFormat | null = null;
    if (typeof found !== "string") {
      this.report(
        id,
        found === undefined
          ? `missing message ${id} (${this.locale})`
          : `${id} names a group of messages, not a message (${this.locale})`,
      );
    } else {
      try {
        compiled = new IntlMessageFormat(found, formattingLocale(this.locale));
      } catch (error) {
        this.report(id, `message ${id} cannot be read (${this.locale})`, error);
      }
    }
    this.compiled.set(id, compiled);
    return compiled;
  }

  private format(namespace: string, key: string, values?: Record<string, unknown>): unknown {
    const fallback = `${namespace}.${key}`;
    const compiled = this.compile(namespace, key);
    if (!compiled) {
      return fallback;
    }
    try {
      return compiled.format(values as Parameters<IntlMessageFormat["format"]>[0]);
    } catch (error) {
      this.report(`${fallback}#format`, `message ${fallback} could not be formatted (${this.locale})`, error);
      return fallback;
    }
  }
}

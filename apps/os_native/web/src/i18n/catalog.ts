// The message catalog: one JSON file per namespace and locale under messages/, bundled into the page.
import type { Locale } from "./locale";

export const NAMESPACES = [
  "common",
  "auth",
  "dashboard",
  "desktop",
  "pos",
  "events",
  "settings",
  "ui",
  "notifications",
  "ai",
  "website",
  "engagements",
] as const;
export type Namespace = (typeof NAMESPACES)[number];

// Keys may be grouped any number of levels deep and are addressed with dots.
export interface MessageTree {
  readonly [key: string]: string | MessageTree;
}
export type LocaleCatalog = Readonly<Record<string, MessageTree>>;
export type Catalogs = Readonly<Partial<Record<Locale, LocaleCatalog>>>;

const files = import.meta.glob<MessageTree>("./messages/*/*.json", { eager: true, import: "default" });

// Groups the files by locale and namespace ("./messages/sr/common.json").
export function catalogsFromFiles(found: Record<string, MessageTree>): Record<string, Record<string, MessageTree>> {
  const out: Record<string, Record<string, MessageTree>> = {};
  for (const [path, tree] of Object.entries(found)) {
    const match = /\/([a-z]{2})\/([A-Za-z]+)\.json$/.exec(path);
    if (match) {
      const [, locale, namespace] = match as unknown as [string, string, string];
      (out[locale] ??= {})[namespace] = tree;
    }
  }
  return out;
}

export const CATALOGS: Catalogs = catalogsFromFiles(files);

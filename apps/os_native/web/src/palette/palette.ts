// The command palette's page entries and matching: text normalised so that Serbian diacritics do not
// matter, every typed word required, and titles that start with the first word first.
import type { IconName, NavGroup } from "../navigation/navigation";

export const SEARCH_MIN_CHARS = 2;
export const MAX_PAGE_RESULTS = 8;
export const MAX_ROWS = 5;
export const SEARCH_DEBOUNCE_MS = 250;
export const SEARCH_FRESH_MS = 30_000;

export interface PageEntry {
  url: string;
  title: string;
  section: string;
  icon: IconName | string;
}

export function normalise(text: string): string {
  return text.toLowerCase().replace(/đ/g, "dj").normalize("NFD").replace(/\p{M}/gu, "").trim();
}

export function pageEntries(groups: readonly NavGroup[], settings: readonly { path: string; label: string; icon: string }[], settingsSection: string): PageEntry[] {
  const out: PageEntry[] = [];
  const seen = new Set<string>();
  const add = (entry: PageEntry) => {
    if (!seen.has(entry.url)) {
      seen.add(entry.url);
      out.push(entry);
    }
  };
  for (const group of groups) {
    for (const item of group.items) {
      add({ url: item.url, title: item.title, section: group.label, icon: item.icon });
      for (const sub of item.items) {
        add({ url: sub.url, title: `${item.title} › ${sub.title}`, section: group.label, icon: item.icon });
      }
    }
  }
  for (const page of settings) {
    add({ url: page.path, title: page.label, section: settingsSection, icon: page.icon });
  }
  return out;
}

export function matchPages(entries: readonly PageEntry[], query: string): PageEntry[] {
  const words = normalise(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) {
    return entries.slice(0, MAX_PAGE_RESULTS);
  }
  const scored: { entry: PageEntry; score: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    const title = normalise(entry.title);
    const haystack = `${title} ${normalise(entry.section)}`;
    if (!words.every((w) => haystack.includes(w))) {
      return;
    }
    const score = title.startsWith(words[0]!) ? 0 : words.every((w) => title.includes(w)) ? 1 : 2;
    scored.push({ entry, score, index });
  });
  return scored
    .sort((a, b) => a.score - b.score || a.index - b.index)
    .slice(0, MAX_PAGE_RESULTS)
    .map((s) => s.entry);
}

// Whether the navigation leads to that page, with whatever query its entries carry.
export function hasUrl(groups: readonly NavGroup[], path: string): boolean {
  const leads = (url: string) => url.split("?")[0] === path;
  return groups.some((g) => g.items.some((i) => leads(i.url) || i.items.some((s) => leads(s.url))));
}

export function isApple(platform: string, userAgent: string): boolean {
  return /mac|iphone|ipad/i.test(platform) || /mac|iphone|ipad/i.test(userAgent);
}

export const shortcutLabel = (apple: boolean): string => (apple ? "⌘K" : "Ctrl K");

export function isPaletteShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "k";
}

// The action group shows while the query is empty or part of the action's name.
export function showsNewTask(query: string, newTaskLabel: string): boolean {
  const q = normalise(query);
  return q === "" || normalise(newTaskLabel).includes(q);
}

export function invoiceTitle(row: { documentNumber?: string | null | undefined; state?: string | undefined; sefInvoiceId?: number | null | undefined }, texts: { draft: string; noNumber: string }): string {
  if (row.documentNumber) return row.documentNumber;
  if (row.state === "draft") return texts.draft;
  if (row.sefInvoiceId !== null && row.sefInvoiceId !== undefined) return `SEF ${row.sefInvoiceId}`;
  return texts.noNumber;
}

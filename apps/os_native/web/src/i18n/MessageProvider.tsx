// The message provider: the current locale's catalog (the default locale's for one without a catalog),
// re-created when the locale changes, and the translators screens take from it.
import { createContext, Fragment, useContext, useEffect, useMemo, type ReactNode } from "react";

import { CATALOGS, type Catalogs } from "./catalog";
import { currentLocale, DEFAULT_LOCALE, syncLocaleCookie, type Locale } from "./locale";
import { MessageSource, type RichValues, type Translator, type Values } from "./messages";

const sources = new Map<string, MessageSource>();

function sourceFor(locale: Locale, catalogs: Catalogs): MessageSource {
  const id = catalogs === CATALOGS ? locale : undefined;
  const cached = id === undefined ? undefined : sources.get(id);
  if (cached) {
    return cached;
  }
  const source = new MessageSource(locale, catalogs[locale] ?? catalogs[DEFAULT_LOCALE] ?? {});
  if (id !== undefined) {
    sources.set(id, source);
  }
  return source;
}

// Outside React (toasts, services): the translator of a namespace in the current locale.
export function translations(namespace: string, locale: Locale = currentLocale()): Translator {
  return sourceFor(locale, CATALOGS).translator(namespace);
}

const MessageContext = createContext<MessageSource | null>(null);

export interface MessageProviderProps {
  locale?: Locale;
  catalogs?: Catalogs;
  children?: ReactNode;
}

export function MessageProvider({ locale, catalogs = CATALOGS, children }: MessageProviderProps) {
  const chosen = locale ?? currentLocale();
  const source = useMemo(() => sourceFor(chosen, catalogs), [chosen, catalogs]);
  useEffect(() => {
    syncLocaleCookie();
  }, [chosen]);
  return <MessageContext.Provider value={source}>{children}</MessageContext.Provider>;
}

export function useLocale(): Locale {
  return useContext(MessageContext)?.locale ?? currentLocale();
}

export interface ReactTranslator {
  (key: string, values?: Values): string;
  // A message with tags, each rendered by the caller's element ("<add>invite</add>").
  rich(key: string, values?: RichValues<ReactNode>): ReactNode;
  has(key: string): boolean;
}

export function useTranslations(namespace: string): ReactTranslator {
  const source = useContext(MessageContext) ?? sourceFor(currentLocale(), CATALOGS);
  return useMemo(() => {
    const t = source.translator(namespace);
    const out = ((key: string, values?: Values) => t(key, values)) as ReactTranslator;
    out.rich = (key, values) => t.parts<ReactNode>(key, values).map((part, i) => <Fragment key={i}>{part}</Fragment>);
    out.has = t.has;
    return out;
  }, [source, namespace]);
}

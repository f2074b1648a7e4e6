// The bench page (test build only): the foundations on one page, in the order the start-up will run
// them, so the browser tests can drive them before any screen exists.
import "../../src/styles/tokens.css";
import "./bench.css";

import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import {
  type CardStatusEvent,
  framework,
  installLogForwarder,
  onCardStatus,
  invoke,
  isDesktopHost,
  logger,
  SecureTokenStorage,
  secureStorageStatus,
} from "../../src/bridge";
import { connectivity, healthCheck } from "../../src/core/connectivity";
import { settings } from "../../src/core/settings";
import { useOffline } from "../../src/core/useOffline";
import { CATALOGS, catalogsFromFiles, type Catalogs, type MessageTree } from "../../src/i18n/catalog";
import {
  currentLocale,
  formattingLocale,
  LOCALES,
  localeDisplayName,
  switchLocale,
} from "../../src/i18n/locale";
import { MessageProvider, useLocale, useTranslations } from "../../src/i18n/MessageProvider";

const own = catalogsFromFiles(
  import.meta.glob<MessageTree>("./messages/*/*.json", { eager: true, import: "default" }),
);
const catalogs: Catalogs = Object.fromEntries(
  LOCALES.map((l) => [l, { ...CATALOGS[l], ...own[l] }]),
);

function LocaleSection() {
  const t = useTranslations("bench");
  const locale = useLocale();
  return (
    <section aria-labelledby="locale-heading">
      <h2 id="locale-heading">{t("locale.heading")}</h2>
      <p data-testid="locale">
        {t("locale.current", { name: localeDisplayName(locale), formatting: formattingLocale(locale) })}
      </p>
      <div className="row">
        {LOCALES.filter((l) => l !== locale).map((l) => (
          <button key={l} type="button" data-testid={`switch-${l}`} onClick={() => switchLocale(l)}>
            {t("locale.switchTo", { name: localeDisplayName(l) })}
          </button>
        ))}
      </div>
    </section>
  );
}

function MessagesSection({ version }: { version: string }) {
  const t = useTranslations("bench");
  const desktop = useTranslations("desktop");
  const counts = [0, 1, 2, 5, 21];
  return (
    <section aria-labelledby="messages-heading">
      <h2 id="messages-heading">{t("messages.heading")}</h2>
      <p data-testid="update-available">{desktop("updateAvailable", { version })}</p>
      <ul data-testid="plurals">
        {counts.map((count) => (
          <li key={count}>{t("messages.items", { count })}</li>
        ))}
      </ul>
      <p data-testid="rich">{t.rich("messages.rich", { help: (parts) => <a href="#guide">{parts}</a> })}</p>
    </section>
  );
}

function HostSection({ version, secure }: { version: string; secure: boolean | null }) {
  const t = useTranslations("bench");
  const [refused, setRefused] = useState<string | null>(null);
  const callOutside = async () => {
    try {
      await invoke("plugin:window|set_title", { value: "Torvik" });
      setRefused(null);
    } catch (error) {
      setRefused(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <section aria-labelledby="host-heading">
      <h2 id="host-heading">{t("host.heading")}</h2>
      <p data-testid="host">{t(isDesktopHost() ? "host.desktop" : "host.browser")}</p>
      {isDesktopHost() && <p data-testid="version">{t("host.version", { version })}</p>}
      {secure !== null && (
        <p data-testid="secure-storage">
          {t("host.secureStorage", { kind: secure ? "secure" : isDesktopHost() ? "memory" : "local" })}
        </p>
      )}
      {isDesktopHost() && (
        <button type="button" data-testid="call-outside" onClick={() => void callOutside()}>
          {t("host.callOutside")}
        </button>
      )}
      {refused !== null && (
        <p data-testid="refused" className="error">
          {t("host.refused", { reason: refused })}
        </p>
      )}
    </section>
  );
}

function CardSection() {
  const t = useTranslations("bench");
  const [status, setStatus] = useState<CardStatusEvent | null>(null);
  useEffect(() => {
    let end: (() => void) | undefined;
    let gone = false;
    onCardStatus(setStatus).then(
      (unsubscribe) => (gone ? unsubscribe() : (end = unsubscribe)),
      (error) => logger.warn("bench", "no card events", error),
    );
    return () => {
      gone = true;
      end?.();
    };
  }, []);
  return (
    <section aria-labelledby="card-heading">
      <h2 id="card-heading">{t("card.heading")}</h2>
      <div data-testid="card">
        {status === null ? (
          <p>{t("card.waiting")}</p>
        ) : (
          <>
            <p>{t(status.cardPresent ? "card.present" : "card.missing")}</p>
            {!status.readerPresent && <p>{t("card.noReader")}</p>}
            {status.reconnected && <p>{t("card.reconnected")}</p>}
          </>
        )}
      </div>
    </section>
  );
}

function LogSection() {
  const t = useTranslations("bench");
  const [written, setWritten] = useState(0);
  const write = (level: "info" | "warn" | "error") => {
    const detail = { screen: "bench", headers: { Authorization: "Bearer bench-secret" } };
    logger[level]("bench", `${level} line from the bench page`, detail);
    setWritten((n) => n + 1);
  };
  return (
    <section aria-labelledby="log-heading">
      <h2 id="log-heading">{t("log.heading")}</h2>
      <div className="row">
        <button type="button" data-testid="log-info" onClick={() => write("info")}>
          {t("log.info")}
        </button>
        <button type="button" data-testid="log-warn" onClick={() => write("warn")}>
          {t("log.warn")}
        </button>
        <button type="button" data-testid="log-error" onClick={() => write("error")}>
          {t("log.error")}
        </button>
      </div>
      <p data-testid="log-count">{t("log.written", { count: written })}</p>
    </section>
  );
}

function ConnectivitySection() {
  const t = useTranslations("bench");
  const offline = useOffline();
  return (
    <section aria-labelledby="connectivity-heading">
      <h2 id="connectivity-heading">{t("connectivity.heading")}</h2>
      <p data-testid="connectivity" className={offline ? "error" : "ok"}>
        {t(offline ? "connectivity.offline" : "connectivity.online")}
      </p>
      <div className="row">
        <button type="button" data-testid="mark-unreachable" onClick={() => connectivity.markUnreachable()}>
          {t("connectivity.markUnreachable")}
        </button>
        <button type="button" data-testid="health-check" onClick={() => void healthCheck()}>
          {t("connectivity.check")}
        </button>
      </div>
    </section>
  );
}

function Bench() {
  const t = useTranslations("bench");
  const [version, setVersion] = useState("0.0.0");
  const [secure, setSecure] = useState<boolean | null>(null);
  useEffect(() => {
    if (isDesktopHost()) {
      framework.appVersion().then(setVersion, (error) => logger.warn("bench", "no program version", error));
    }
    void secureStorageStatus(new SecureTokenStorage()).then((s) => setSecure(s.secure));
  }, []);
  return (
    <main data-testid="bench" data-ready={secure !== null ? "yes" : "no"}>
      <h1>{t("title")}</h1>
      <p className="muted">{t("intro")}</p>
      <LocaleSection />
      <MessagesSection version={version} />
      <HostSection version={version} secure={secure} />
      {isDesktopHost() && <CardSection />}
      <LogSection />
      <ConnectivitySection />
    </main>
  );
}

async function start(): Promise<void> {
  const locale = currentLocale();
  document.documentElement.lang = locale;
  if (isDesktopHost()) {
    try {
      await installLogForwarder();
    } catch (error) {
      console.warn("[start] native log forwarding unavailable:", error);
    }
    // Only the confirmation logic moves the flag: the probe itself does not report.
    connectivity.registerProbe(() => healthCheck(2_000, false));
  }
  logger.info("start", `bench page against ${settings.PUBLIC_SERVER_URL}${settings.PUBLIC_SERVER_API_PATH}`);
  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <MessageProvider locale={locale} catalogs={catalogs}>
          <Bench />
        </MessageProvider>
      </StrictMode>,
    );
  }
}

void start();

// The contract bench page (test build only): one bench procedure called through the real contract
// client from the page's origin to the double's, with credentials and a bearer, and its answer shown;
// and the seeded organisation read through the contract's organizations.getCurrent.
import "../../src/styles/tokens.css";
import "../page/bench.css";

import { StrictMode, useState, type FormEvent } from "react";
import { createRoot } from "react-dom/client";

import { apiBaseUrl, createClient, type FetchLike } from "../../src/contract/client";
import { defineContract } from "../../src/contract/dsl";
import { contractGroups } from "../../src/contract/index";
import { benchGroup } from "../../src/contract/testing/fixtureContract";
import { settings } from "../../src/core/settings";
import { CATALOGS, catalogsFromFiles, type Catalogs, type MessageTree } from "../../src/i18n/catalog";
import { currentLocale, LOCALES } from "../../src/i18n/locale";
import { MessageProvider, useTranslations } from "../../src/i18n/MessageProvider";

const own = catalogsFromFiles(import.meta.glob<MessageTree>("./messages/*/*.json", { eager: true, import: "default" }));
const catalogs: Catalogs = Object.fromEntries(LOCALES.map((l) => [l, { ...CATALOGS[l], ...own[l] }]));

// The seeded owner of the double's "test" seed.
const BENCH_TOKEN = "test-owner-token";

let renewedToken: string | null = null;
// The page reads the renewed token the double exposes, as the sign-in client reads its own.
const readingFetch: FetchLike = async (input, init) => {
  const response = await fetch(input, init);
  renewedToken = response.headers.get("set-auth-token");
  return response;
};

const client = createClient(defineContract([...contractGroups, benchGroup]), {
  baseUrl: apiBaseUrl(settings.PUBLIC_SERVER_URL, settings.PUBLIC_SERVER_API_PATH),
  getToken: () => BENCH_TOKEN,
  getLocale: () => currentLocale(),
  fetch: readingFetch,
});

type Outcome = { kind: "idle" } | { kind: "pending" } | { kind: "answer"; text: string; token: string | null } | { kind: "failed"; message: string };

function ContractBench() {
  const t = useTranslations("contractBench");
  const [text, setText] = useState("zdravo");
  const [delay, setDelay] = useState("0");
  const [outcome, setOutcome] = useState<Outcome>({ kind: "idle" });
  const [organisation, setOrganisation] = useState<string | null>(null);

  const loadOrganisation = async () => {
    try {
      setOrganisation((await client.organizations.getCurrent({})).name);
    } catch (error) {
      setOutcome({ kind: "failed", message: error instanceof Error ? error.message : String(error) });
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setOutcome({ kind: "pending" });
    try {
      const answer = await client.bench.echoSlowly({ text, delayMs: Number(delay) });
      setOutcome({ kind: "answer", text: answer.text, token: renewedToken });
    } catch (error) {
      setOutcome({ kind: "failed", message: error instanceof Error ? error.message : String(error) });
    }
  };

  return (
    <main data-testid="contract-bench">
      <h1>{t("title")}</h1>
      <p className="muted">{t("intro")}</p>
      <form onSubmit={(e) => void submit(e)}>
        <label>
          {t("text")} <input data-testid="text" value={text} onChange={(e) => setText(e.target.value)} />
        </label>
        <label>
          {t("delay")} <input data-testid="delay" inputMode="numeric" value={delay} onChange={(e) => setDelay(e.target.value)} />
        </label>
        <button type="submit" data-testid="call">
          {t("call")}
        </button>
      </form>
      <p data-testid="outcome" className={outcome.kind === "failed" ? "error" : "ok"}>
        {outcome.kind === "pending" && t("pending")}
        {outcome.kind === "answer" && t("answer", { text: outcome.text })}
        {outcome.kind === "failed" && t("failed", { message: outcome.message })}
      </p>
      <button type="button" data-testid="load-organisation" onClick={() => void loadOrganisation()}>
        {t("loadOrganisation")}
      </button>
      {organisation !== null && <p data-testid="organisation">{t("organisation", { text: organisation })}</p>}
      {outcome.kind === "answer" && (
        <p data-testid="renewed-token">{outcome.token === null ? t("noToken") : t("renewedToken", { token: outcome.token })}</p>
      )}
    </main>
  );
}

const root = document.getElementById("root");
if (root) {
  const locale = currentLocale();
  document.documentElement.lang = locale;
  createRoot(root).render(
    <StrictMode>
      <MessageProvider locale={locale} catalogs={catalogs}>
        <ContractBench />
      </MessageProvider>
    </StrictMode>,
  );
}

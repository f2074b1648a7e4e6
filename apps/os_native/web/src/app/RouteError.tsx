// The screen of a route whose check or screen threw. It sits in the main module: after an update it
// must still show when the screen's own module is gone.
import { useRouter, type ErrorComponentProps } from "@tanstack/react-router";
import { useEffect, useState } from "react";

import { logger } from "../bridge/logger";
import { isNetworkFailure } from "../core/connectivity";
import { useTranslations } from "../i18n/MessageProvider";
import { countClientError } from "./clientErrors";
import { isLostModule } from "./lazyScreen";

export function RouteError({ error, reset }: ErrorComponentProps) {
  const t = useTranslations("desktop");
  const router = useRouter();
  const [retrying, setRetrying] = useState(false);
  // A module gone after an update reads "Failed to fetch dynamically imported module": not offline.
  const offline = isNetworkFailure(error) && !isLostModule(error);
  const message = error instanceof Error ? error.message : String(error);
  useEffect(() => {
    if (offline) {
      logger.warn("route", "failed to load (server unreachable)", error);
    } else {
      logger.error("route", "failed to load", error);
      countClientError(`route: ${message}`);
    }
  }, [error, offline, message]);
  const retry = async () => {
    setRetrying(true);
    try {
      await router.invalidate();
      reset();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div role="alert" data-route-error={offline ? "offline" : "error"}>
      <span aria-hidden="true">{offline ? "⚠" : "✕"}</span>
      <h1>{t(offline ? "routeErrorOfflineTitle" : "routeErrorTitle")}</h1>
      <p>{t(offline ? "routeErrorOfflineDescription" : "routeErrorDescription")}</p>
      <button type="button" onClick={() => void retry()} disabled={retrying}>
        {retrying ? <span className="spin" aria-hidden="true">↻</span> : null}
        {t("routeErrorRetry")}
      </button>
      <a href="/">{t("routeErrorHome")}</a>
      <details>
        <summary>{t("routeErrorDetails")}</summary>
        <pre style={{ whiteSpace: "pre-wrap" }}>{message}</pre>
      </details>
    </div>
  );
}

// A path that matches no route: the fixed text the router has always shown.
export function NotFound() {
  return <p data-not-found="">Not Found</p>;
}

// The open-data tool: the register import's holdings and last run, read only while the panel is
// open; a refresh that was queued re-reads the status every 5 s until the last run's time changes,
// or for at most 5 minutes.
import { useQuery } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { Panel } from "./Panel";
import { OPEN_DATA_POLL_MS, OPEN_DATA_WAIT_MS, slashDate, slashDateTime } from "./rules";

export function OpenDataTool() {
  const t = useTranslations("settings");
  const [open, setOpen] = useState(false);
  // The last run's time when the refresh was queued, while waiting for a newer one.
  const [waiting, setWaiting] = useState<{ ranAt: string | null } | null>(null);
  const [asking, setAsking] = useState(false);
  const status = useQuery({
    queryKey: queryKey("organizations.getCompanyOpenDataStatus", {}),
    queryFn: () => api.organizations.getCompanyOpenDataStatus({}),
    enabled: open,
    refetchInterval: waiting ? OPEN_DATA_POLL_MS : false,
    // Read on opening and on the wait's schedule only.
    refetchOnWindowFocus: false,
  });
  const lastRan = status.data?.lastRun?.ranAt ?? null;
  useEffect(() => {
    if (waiting && status.data && lastRan !== waiting.ranAt) {
      setWaiting(null);
    }
  }, [waiting, lastRan, status.data]);
  const deadline = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!waiting) return;
    deadline.current = setTimeout(() => setWaiting(null), OPEN_DATA_WAIT_MS);
    return () => clearTimeout(deadline.current ?? undefined);
  }, [waiting]);

  const refresh = async () => {
    setAsking(true);
    try {
      const answer = await api.organizations.refreshCompanyOpenData({});
      if (!answer.queued) {
        toast.error(t("manager.openData.notQueued"));
        return;
      }
      toast.success(t("manager.openData.queued"));
      setWaiting({ ranAt: lastRan });
    } catch (error) {
      toast.error(error instanceof Error ? error.message : t("manager.openData.notQueued"));
    } finally {
      setAsking(false);
    }
  };

  const data = status.data;
  const run = data?.lastRun ?? null;
  const busy = asking || waiting !== null;
  return (
    <>
      <button type="button" className="btn" onClick={() => setOpen(true)} data-open-data="">
        {t("manager.openData.open")}
      </button>
      <Panel open={open} onClose={() => { setOpen(false); setWaiting(null); }} title={t("manager.openData.title")} description={t("manager.openData.description")} name="open-data">
        {data ? (
          <>
            <h3>{t("manager.openData.holdsTitle")}</h3>
            <p>{data.companies > 0 ? t("manager.openData.holds", { companies: data.companies, withTin: data.companiesWithTin, date: slashDate(data.aprSnapshotDate) ?? "—" }) : t("manager.openData.empty")}</p>
            <h3>{t("manager.openData.runTitle")}</h3>
            <p className={run?.status === "failed" ? "text-bad" : undefined} data-open-data-run="">
              {run === null
                ? t("manager.openData.runNever")
                : run.status === "failed"
                  ? t("manager.openData.runFailed", { date: slashDateTime(run.ranAt) ?? "", error: run.error ?? "" })
                  : run.status === "unchanged"
                    ? t("manager.openData.runUnchanged", { date: slashDateTime(run.ranAt) ?? "" })
                    : t("manager.openData.runOk", { date: slashDateTime(run.ranAt) ?? "" })}
            </p>
            {data.lastImport ? (
              <p>
                {t("manager.openData.lastImport", { date: slashDateTime(data.lastImport.ranAt) ?? "", added: data.lastImport.added, removed: data.lastImport.removed, changed: data.lastImport.changed })}
              </p>
            ) : null}
          </>
        ) : null}
        <p className="field-hint">{t("manager.openData.runHelp")}</p>
        <button type="button" className="btn primary" disabled={busy} onClick={() => void refresh()} data-open-data-refresh="">
          <RefreshCw size={15} aria-hidden="true" className={waiting ? "spin" : undefined} />
          {waiting ? t("manager.openData.refreshing") : t("manager.openData.refresh")}
        </button>
      </Panel>
    </>
  );
}

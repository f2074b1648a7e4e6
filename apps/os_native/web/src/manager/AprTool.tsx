// The APR tool of the registry page: the budget on its button, and a panel that fetches a company by
// its matični broj (again with forceRefresh), with the monthly budget and the change feed. Every
// organizations query is read again after a fetch, as the budget and the list both move.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { Panel } from "./Panel";
import { aprReasonKey, isRegistrationNumber, slashDate, slashDateTime } from "./rules";

export function AprTool(props: { onFetched: () => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [number, setNumber] = useState("");
  const budget = useQuery({ queryKey: queryKey("organizations.getAprLookupBudget", {}), queryFn: () => api.organizations.getAprLookupBudget({}) });
  const fetch = useMutation({
    mutationFn: (forceRefresh: boolean) => api.organizations.lookupCompanyFromApr({ registrationNumber: number, ...(forceRefresh ? { forceRefresh: true } : {}) }),
    onSettled: () => void client.invalidateQueries({ queryKey: [["organizations"]] }),
    onSuccess: (answer) => {
      if (!answer.ok) {
        toast.error(t(aprReasonKey(answer.reason), { message: answer.message ?? "" }));
        return;
      }
      setNumber("");
      props.onFetched();
      const company = answer.company;
      const values = { name: company?.name ?? company?.tin ?? "", tin: company?.tin ?? "", date: slashDate(answer.syncedAt) ?? t("manager.aprLookup.never") };
      if (answer.fromRegistry) {
        (answer.stale ? toast.warning : toast.info)(t(answer.stale ? "manager.aprLookup.fromRegistryStale" : "manager.aprLookup.fromRegistry", values));
      } else {
        toast.success(t("manager.aprLookup.found", values));
      }
      if (company && !company.email) {
        toast.warning(t("manager.aprLookup.noEmail", values));
      }
    },
    onError: (error) => toast.error(t(aprReasonKey("upstream_error"), { message: error instanceof Error ? error.message : "" })),
  });

  const shown = budget.data;
  if (!shown || !shown.configured) {
    return null;
  }
  const ready = isRegistrationNumber(number) && !fetch.isPending;
  const sync = shown.changeSync;
  const budgetText = t("manager.aprLookup.budget", { remaining: shown.remaining, limit: shown.limit });
  return (
    <>
      <button type="button" className="btn" onClick={() => setOpen(true)} data-apr-tool="">
        {t("manager.aprLookup.open")} <span className={shown.exhausted ? "text-bad" : "muted"}>{`${shown.remaining}/${shown.limit}`}</span>
      </button>
      <Panel open={open} onClose={() => setOpen(false)} title={t("manager.aprLookup.title")} name="apr">
        <form
          className="apr-lookup"
          onSubmit={(e) => {
            e.preventDefault();
            if (ready) fetch.mutate(false);
          }}
        >
          <div className="field">
            <label htmlFor="apr-number">{t("manager.aprLookup.placeholder")}</label>
            <input id="apr-number" inputMode="numeric" value={number} maxLength={8} onChange={(e) => setNumber(e.target.value.replace(/\D/g, "").slice(0, 8))} />
            <p className="field-hint">{t("manager.aprLookup.lookupHelp")}</p>
          </div>
          <div className="button-row">
            <button type="submit" className="btn primary" disabled={!ready}>
              {fetch.isPending ? t("manager.aprLookup.searching") : t("manager.aprLookup.button")}
            </button>
            <button type="button" className="btn small" disabled={!ready} onClick={() => fetch.mutate(true)}>
              {t("manager.aprLookup.refresh")}
            </button>
          </div>
        </form>
        <h3>{t("manager.aprLookup.budgetTitle")}</h3>
        <p className={shown.exhausted ? "text-bad" : undefined} data-apr-budget="">
          {budgetText}
        </p>
        <h3>{t("manager.aprLookup.syncTitle")}</h3>
        {sync === null ? (
          <p>{t("manager.aprLookup.syncNever")}</p>
        ) : sync.error || sync.status === "failed" ? (
          <p className="text-bad">{t("manager.aprLookup.syncFailed", { date: slashDateTime(sync.ranAt) ?? "", error: sync.error ?? sync.status })}</p>
        ) : (
          <p>{t("manager.aprLookup.syncOk", { date: slashDateTime(sync.ranAt) ?? "", matched: sync.matched, changed: sync.changed, refreshed: sync.refreshed })}</p>
        )}
        <p className="field-hint">{t("manager.aprLookup.syncHelp")}</p>
      </Panel>
    </>
  );
}

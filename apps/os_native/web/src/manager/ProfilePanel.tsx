// The company profile: the registry entry's fields, the register's raw groups in number order, and
// a refresh from APR by the entry's matični broj (inactive companies included).
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { Panel } from "./Panel";
import type { RegistryRowItem } from "./RegistryPage";
import { aprReasonKey, slashDate, slashDateTime, sortedAprGroups } from "./rules";

const dash = (v: string | null | undefined) => (v === null || v === undefined || v === "" ? "-" : v);

export function ProfilePanel(props: { row: RegistryRowItem | null; onClose: () => void; onRefreshed: () => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const row = props.row;
  const key = queryKey("organizations.getCompanyRegistryEntry", { tin: row?.tin });
  const entry = useQuery({ queryKey: key, queryFn: () => api.organizations.getCompanyRegistryEntry({ tin: row!.tin }), enabled: row !== null });
  const company = entry.data?.ok ? entry.data.company : null;
  const refresh = useMutation({
    mutationFn: (registrationNumber: string) => api.organizations.lookupCompanyFromApr({ registrationNumber, forceRefresh: true, allowInactive: true }),
    onSuccess: (answer) => {
      if (!answer.ok) {
        toast.error(t(aprReasonKey(answer.reason), { message: answer.message ?? "" }));
        return;
      }
      toast.success(t("companyRegistry.refreshed"));
      void client.invalidateQueries({ queryKey: key });
      props.onRefreshed();
    },
    onError: (error) => toast.error(t(aprReasonKey("upstream_error"), { message: error instanceof Error ? error.message : "" })),
  });
  const registerText = (code: string | null) => (code === "1" ? t("companyRegistry.registerCompany") : code === "2" ? t("companyRegistry.registerEntrepreneur") : dash(code));
  const pairs: [string, string][] = company
    ? [
        [t("companyRegistry.tin"), company.tin],
        [t("companyRegistry.companyRegistrationId"), dash(company.companyRegistrationId)],
        [t("companyRegistry.name"), dash(company.name)],
        [t("companyRegistry.registrationName"), dash(company.registrationName)],
        [t("companyRegistry.legalForm"), dash(company.legalForm)],
        [t("companyRegistry.status"), dash(company.status)],
        [t("companyRegistry.registerCode"), registerText(company.registerCode)],
        [t("companyRegistry.foundedAt"), dash(slashDate(company.foundedAt) ?? company.foundedAt)],
        [t("companyRegistry.street"), dash(company.street)],
        [t("companyRegistry.city"), dash(company.city)],
        [t("companyRegistry.postalCode"), dash(company.postalCode)],
        [t("companyRegistry.country"), dash(company.country)],
        [t("companyRegistry.email"), dash(company.email)],
        [t("companyRegistry.bankAccount"), dash(company.bankAccount)],
        [t("companyRegistry.claimedBy"), company.organizationId ?? t("companyRegistry.unclaimed")],
        [t("companyRegistry.source"), company.source],
        [t("companyRegistry.aprSyncedAt"), slashDateTime(company.aprSyncedAt) ?? t("companyRegistry.aprNeverSynced")],
      ]
    : [];
  const number = company?.companyRegistrationId ?? null;
  return (
    <Panel open={row !== null} onClose={props.onClose} title={t("companyRegistry.profileTitle")} description={row ? row.name ?? row.tin : null} busy={refresh.isPending} name="profile">
      {entry.isPending ? <p>{t("companyRegistry.profileLoading")}</p> : null}
      {entry.data && !entry.data.ok ? <p>{t("companyRegistry.profileNotFound")}</p> : null}
      {company ? (
        <>
          <dl className="profile-pairs">
            {pairs.map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          {company.aprGroups ? (
            <details className="apr-groups" data-apr-groups="">
              <summary>{t("companyRegistry.rawAprData")}</summary>
              <p className="field-hint">{t("companyRegistry.rawAprDataHint")}</p>
              {sortedAprGroups(company.aprGroups).map(([group, fields]) => (
                <section key={group} data-apr-group={group}>
                  <h4>{`grupa ${group}`}</h4>
                  <dl className="mono">
                    {Object.entries(fields).map(([field, value]) => (
                      <div key={field}>
                        <dt>{field}</dt>
                        <dd>{dash(value)}</dd>
                      </div>
                    ))}
                  </dl>
                </section>
              ))}
            </details>
          ) : null}
        </>
      ) : null}
      <div className="button-row">
        <button
          type="button"
          className="btn"
          disabled={refresh.isPending || !company}
          title={company && !number ? t("companyRegistry.noRegistrationNumber") : undefined}
          onClick={() => (number ? refresh.mutate(number) : toast.info(t("companyRegistry.noRegistrationNumber")))}
        >
          {refresh.isPending ? t("companyRegistry.refreshing") : t("companyRegistry.refreshFromApr")}
        </button>
        <button type="button" className="btn" disabled={refresh.isPending} onClick={props.onClose}>
          {t("companyRegistry.close")}
        </button>
      </div>
    </Panel>
  );
}

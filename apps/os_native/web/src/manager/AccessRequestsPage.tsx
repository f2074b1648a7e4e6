// "/manager/access-requests": the requests of people who could not register their company alone,
// pending or all; each can get its account (only with a TIN), be marked resolved, rejected or reopened.
import "./manager.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { Badge, PageHeader, SegmentedControl } from "../blocks/parts";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { AccountForm } from "./AccountsPanel";
import { Panel } from "./Panel";
import { ACCESS_REQUEST_PAGE_SIZE, slashDateTime } from "./rules";

type Filter = "pending" | "all";
type Request = Awaited<ReturnType<typeof api.organizations.listCompanyAccessRequests>>["data"][number];

const STATUS_BADGE: Readonly<Record<string, { key: string; variant: "warn" | "ok" | "neu" }>> = {
  pending: { key: "manager.accessRequests.statusPending", variant: "warn" },
  resolved: { key: "manager.accessRequests.statusResolved", variant: "ok" },
  rejected: { key: "manager.accessRequests.statusRejected", variant: "neu" },
};

export default function AccessRequestsPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [filter, setFilter] = useState<Filter>("pending");
  const [marking, setMarking] = useState<string | null>(null);
  const [creating, setCreating] = useState<Request | null>(null);
  const input = { status: filter, page: 1, pageSize: ACCESS_REQUEST_PAGE_SIZE };
  const list = useQuery({ queryKey: queryKey("organizations.listCompanyAccessRequests", input), queryFn: () => api.organizations.listCompanyAccessRequests(input) });
  const reread = () => void client.invalidateQueries({ queryKey: [["organizations", "listCompanyAccessRequests"]] });

  const mark = async (id: string, status: "resolved" | "rejected" | "pending") => {
    setMarking(id);
    try {
      const answer = await api.organizations.resolveCompanyAccessRequest({ id, status });
      if (!answer.ok) toast.error(t("manager.accessRequests.notFound"));
    } catch (error) {
      toast.error(error instanceof Error ? error.message : t("manager.accessRequests.notFound"));
    } finally {
      setMarking(null);
      reread();
    }
  };

  const requests = list.data?.data ?? [];
  const regNo = t("manager.accessRequests.registrationNumber");
  return (
    <section className="access-requests-page" data-access-requests="">
      <PageHeader title={t("manager.accessRequests.title")} description={t("manager.accessRequests.description")} />
      <div className="access-bar">
        <span data-pending-count="">{t("manager.accessRequests.pendingCount", { count: list.data?.pendingCount ?? 0 })}</span>
        <SegmentedControl<Filter>
          label={t("manager.accessRequests.title")}
          options={[
            { value: "pending", label: t("manager.accessRequests.filterPending") },
            { value: "all", label: t("manager.accessRequests.filterAll") },
          ]}
          value={filter}
          onChange={setFilter}
        />
      </div>
      {list.isPending ? <span className="spin-box" role="status" aria-busy="true" /> : null}
      {list.data && requests.length === 0 ? <p>{t("manager.accessRequests.empty")}</p> : null}
      <ul className="request-list">
        {requests.map((r) => {
          const badge = STATUS_BADGE[r.status] ?? STATUS_BADGE.rejected!;
          const busy = marking === r.id;
          return (
            <li key={r.id} data-request={r.id}>
              <div className="request-head">
                <strong>{r.companyName ?? `${regNo} ${r.registrationNumber}`}</strong>
                <Badge variant={badge.variant}>{t(badge.key)}</Badge>
                {r.hasOrganization ? <Badge variant="info">{t("manager.accessRequests.hasOrganization")}</Badge> : null}
              </div>
              <span className="muted">
                {`${regNo}: ${r.registrationNumber}`}
                {r.tin ? ` · ${t("companyRegistry.tin")}: ${r.tin}` : ""}
                {` · ${slashDateTime(r.createdAt) ?? ""}`}
              </span>
              <span>
                {r.contactName} · <a href={`mailto:${r.contactEmail}`}>{r.contactEmail}</a>
                {r.contactPhone ? (
                  <>
                    {" · "}
                    <a href={`tel:${r.contactPhone.replace(/[^\d+]/g, "")}`}>{r.contactPhone}</a>
                  </>
                ) : null}
              </span>
              {r.message ? <p className="request-message">{r.message}</p> : null}
              {r.note ? (
                <p>
                  {t("manager.accessRequests.note")}: <em>{r.note}</em>
                </p>
              ) : null}
              <div className="button-row">
                {r.status === "pending" ? (
                  <>
                    <button type="button" className="btn primary" disabled={busy || !r.tin} onClick={() => setCreating(r)}>
                      {t("manager.createAccount")}
                    </button>
                    <button type="button" className="btn" disabled={busy} onClick={() => void mark(r.id, "resolved")}>
                      {t("manager.accessRequests.markResolved")}
                    </button>
                    <button type="button" className="btn" disabled={busy} onClick={() => void mark(r.id, "rejected")}>
                      {t("manager.accessRequests.reject")}
                    </button>
                  </>
                ) : (
                  <button type="button" className="btn" disabled={busy} onClick={() => void mark(r.id, "pending")}>
                    {t("manager.accessRequests.reopen")}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      <Panel open={creating !== null} onClose={() => setCreating(null)} title={t("manager.createAccountTitle")} description={creating ? creating.companyName ?? creating.tin : null} name="request-account">
        {creating?.tin ? (
          <AccountForm
            tin={creating.tin}
            roles={null}
            fromRequest
            start={{ name: creating.contactName, email: creating.contactEmail }}
            onCancel={() => setCreating(null)}
            onCreated={() => setCreating(null)}
          />
        ) : null}
      </Panel>
    </section>
  );
}

// "/pos/customers": the partner directory with the role tabs and their counts (the last counts the
// server gave stay when an answer comes without them, as the local copy's do), the partner form in
// the side sheet, and the import of invoice counterparties.
import "../styles/blocks.css";
import "./partners.css";

import { keepPreviousData, useMutation, useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import type { ColumnDef } from "@tanstack/react-table";
import { Eye } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { api } from "../app/services";
import { useNarrow } from "../app/shell/useNarrow";
import { CrudPageLayout } from "../blocks/CrudPageLayout";
import { serverSort, useListControls } from "../blocks/listControls";
import { Badge, SegmentedControl } from "../blocks/parts";
import { onlineFirst } from "../core/connectivity";
import { useOffline } from "../core/useOffline";
import { queryKey } from "../contract/client";
import type { BusinessPartnerInput, BusinessPartnerListItem } from "../contract/settings.partners";
import { useTranslations } from "../i18n/MessageProvider";
import { listPartners as listLocalPartners } from "../offline/readModels/catalog";
import { localSync } from "../offline/services";
import { avatarInitials, cardInitials, dottedDate, turnoverText } from "./helpers";
import { ImportCandidatesButton } from "./ImportCandidates";
import { PartnerForm, partnerInputOf } from "./PartnerForm";

export type RoleTab = "all" | "customer" | "supplier";

export interface RoleCounts {
  all: number;
  customer: number;
  supplier: number;
}

interface ListInput {
  page: number;
  pageSize: number;
  search?: string;
  role?: "customer" | "supplier";
  sortBy?: string;
  sortOrder?: "asc" | "desc";
}

// The local copy has no role filter and no counts.
async function localPage(input: ListInput) {
  const found = await listLocalPartners(localSync, { page: input.page, pageSize: input.pageSize, ...(input.search ? { search: input.search } : {}) });
  const data: BusinessPartnerListItem[] = found.data.map((p) => ({ ...p, organizationId: p.organizationId ?? "" }));
  return { data, total: found.total, page: input.page, pageSize: input.pageSize };
}

export function RoleBadges(props: { roles: readonly string[] }) {
  const t = useTranslations("settings");
  const roles = props.roles;
  if (roles.length === 0) {
    return <>—</>;
  }
  if (roles.includes("customer") && roles.includes("supplier")) {
    return <Badge variant="neu">{`${t("businessPartners.customer")} · ${t("businessPartners.supplier")}`}</Badge>;
  }
  return (
    <>
      {roles.map((r) => (
        <Badge key={r} variant={r === "customer" ? "info" : r === "supplier" ? "warn" : "neu"}>
          {r === "customer" ? t("businessPartners.customer") : r === "supplier" ? t("businessPartners.supplier") : r}
        </Badge>
      ))}
    </>
  );
}

export function PartnerAvatar(props: { name: string; subtitle?: string | null; large?: boolean }) {
  return (
    <span className={`partner-avatar${props.large ? " large" : ""}`}>
      <span className="avatar-tile" aria-hidden="true">
        {avatarInitials(props.name)}
      </span>
      <span className="avatar-text">
        <span className="avatar-name">{props.name}</span>
        {props.subtitle ? <span className="muted">{props.subtitle}</span> : null}
      </span>
    </span>
  );
}

export default function CustomersPage() {
  const t = useTranslations("settings");
  const navigate = useNavigate();
  const [tab, setTab] = useState<RoleTab>("all");
  const { paging, setPaging, search, sort, bind, sortBind } = useListControls();
  const [counts, setCounts] = useState<RoleCounts | null>(null);
  const offline = useOffline();
  // A local copy of the directory for the times the server is unreachable.
  useEffect(() => {
    if (!offline) {
      localSync.warm("partners", {}, true);
    }
  }, [offline]);

  const narrow = useNarrow();
  const input: ListInput = {
    page: paging.page,
    pageSize: paging.pageSize,
    ...(search ? { search } : {}),
    ...(tab === "all" ? {} : { role: tab }),
    ...serverSort(sort, narrow, (column) => (column === "contact" ? "email" : column)),
  };
  const list = useQuery({
    queryKey: queryKey("settings.listBusinessPartners", input),
    queryFn: () => onlineFirst(() => api.settings.listBusinessPartners(input), () => localPage(input)),
    placeholderData: keepPreviousData,
  });
  const answered = list.data as { roleCounts?: RoleCounts } | undefined;
  useEffect(() => {
    if (answered?.roleCounts) {
      setCounts(answered.roleCounts);
    }
  }, [answered]);

  const create = useMutation({ mutationFn: (v: BusinessPartnerInput) => api.settings.createBusinessPartner(v) });
  const update = useMutation({ mutationFn: (v: BusinessPartnerInput & { id: string }) => api.settings.updateBusinessPartner(v) });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.settings.deleteBusinessPartner(v) });
  const open = (id: string) => void navigate({ to: "/pos/customers/$partnerId", params: { partnerId: id } });

  const columns = useMemo<ColumnDef<BusinessPartnerListItem, unknown>[]>(
    () => [
      {
        accessorKey: "name",
        header: t("businessPartners.name"),
        cell: ({ row }) => (
          <Link to="/pos/customers/$partnerId" params={{ partnerId: row.original.id }} className="partner-link">
            <PartnerAvatar name={row.original.name} subtitle={row.original.tin ? `${t("businessPartners.tin")} ${row.original.tin}` : null} />
          </Link>
        ),
      },
      { id: "roles", enableSorting: false, header: t("businessPartners.roles"), cell: ({ row }) => <RoleBadges roles={row.original.roles} /> },
      {
        id: "turnover12m",
        enableSorting: false,
        header: () => <span className="num">{t("businessPartners.turnover12m")}</span>,
        cell: ({ row }) => <span className="num">{turnoverText(row.original.turnover12m)}</span>,
      },
      { id: "lastInvoice", enableSorting: false, header: t("businessPartners.lastInvoice"), cell: ({ row }) => dottedDate(row.original.lastInvoiceAt ?? null) },
      {
        id: "contact",
        header: t("businessPartners.contact"),
        cell: ({ row }) =>
          row.original.email || row.original.phone ? (
            <span className="contact">
              {row.original.email ? <span>{row.original.email}</span> : null}
              {row.original.phone ? <span className="muted">{row.original.phone}</span> : null}
            </span>
          ) : (
            "—"
          ),
      },
    ],
    [t],
  );

  const tabLabel = (key: string, count: number | undefined) => (
    <>
      {t(key)} {count === undefined ? null : <span className="muted" data-tab-count="">{count}</span>}
    </>
  );
  const total = list.data?.total ?? 0;
  const description =
    counts && counts.all > 0
      ? t("businessPartners.roleSummary", { all: counts.all, customer: counts.customer, supplier: counts.supplier })
      : total > 0
        ? t("businessPartners.totalCount", { count: total })
        : undefined;

  return (
    <section className="customers-page" data-customers-page="">
      <CrudPageLayout<BusinessPartnerListItem, BusinessPartnerInput, BusinessPartnerInput & { id: string }>
        listQuery={list}
        createMutation={create}
        updateMutation={update}
        deleteMutation={remove}
        columns={columns}
        FormComponent={PartnerForm as never}
        formDataKey="partner"
        extractFormData={partnerInputOf}
        extractUpdateData={(id, fields) => ({ id, ...partnerInputOf(fields) })}
        entityName={t("businessPartners.entityName")}
        entityNamePlural={t("businessPartners.titlePlural")}
        {...bind}
        {...sortBind}
        title={t("businessPartners.titlePlural")}
        description={description}
        createLabel={t("businessPartners.newPartner")}
        createSheetTitle={t("businessPartners.newPartner")}
        headerActions={<ImportCandidatesButton />}
        tabs={
          <div className="partner-tabs" data-partner-tabs="">
            <SegmentedControl<RoleTab>
              label={t("businessPartners.roles")}
              options={[
                { value: "all", label: tabLabel("businessPartners.tabAll", counts?.all) },
                { value: "customer", label: tabLabel("businessPartners.tabCustomers", counts?.customer) },
                { value: "supplier", label: tabLabel("businessPartners.tabSuppliers", counts?.supplier) },
              ]}
              value={tab}
              onChange={(next) => {
                setTab(next);
                setPaging((p) => ({ ...p, page: 1 }));
              }}
            />
          </div>
        }
        rowIconActions={(row) => (
          <button type="button" className="icon-button" aria-label={t("businessPartners.viewDetails")} title={t("businessPartners.viewDetails")} onClick={() => open(row.id)}>
            <Eye size={15} aria-hidden="true" />
          </button>
        )}
        emptyMessage={t("businessPartners.emptyMessage")}
        mobileCard={(p) => ({
          title: p.name,
          initials: cardInitials(p.name),
          ...(p.turnover12m ? { amount: p.turnover12m, currency: "RSD" } : {}),
          status: <RoleBadges roles={p.roles} />,
          meta: [p.tin ? `${t("businessPartners.tin")} ${p.tin}` : null, p.email, p.phone, p.lastInvoiceAt ? dottedDate(p.lastInvoiceAt) : null].filter(Boolean).join(" · "),
        })}
        mobileListLabel={t("businessPartners.titlePlural")}
        mobilePrimary={{ label: t("businessPartners.openPartner"), run: (p) => open(p.id) }}
      />
    </section>
  );
}

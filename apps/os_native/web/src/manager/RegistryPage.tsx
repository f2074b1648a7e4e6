// "/manager/": the company registry as the generic list (20 a page, newest change first), its row
// form, and the toolbar's APR tool, CSV import and open-data tool; a row opens the company's profile.
import "../styles/blocks.css";
import "./manager.css";

import { keepPreviousData, useMutation, useQuery } from "@tanstack/react-query";
import type { ColumnDef } from "@tanstack/react-table";
import { CreditCard, IdCard, Users } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { CrudPageLayout } from "../blocks/CrudPageLayout";
import type { Sort } from "../blocks/DataTable";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { RegistryImportButton } from "../partners/RegistryImport";
import { AccountsPanel } from "./AccountsPanel";
import { AprTool } from "./AprTool";
import { OpenDataTool } from "./OpenDataTool";
import { ProfilePanel } from "./ProfilePanel";
import { RegistryForm } from "./RegistryForm";
import { SubscriptionPanel } from "./SubscriptionPanel";
import { createRegistryCompany } from "./registryCalls";
import { REGISTRY_PAGE_SIZE, registryFieldsOf, slashDate, slashDateTime, sourceKey, type RegistryFields } from "./rules";

export type RegistryRowItem = Awaited<ReturnType<typeof api.organizations.listCompanyRegistry>>["data"][number];

const DEFAULT_SORT: Sort = { id: "updatedAt", desc: true };
const dash = (v: string | null | undefined) => (v ? v : "-");

export default function RegistryPage() {
  const t = useTranslations("settings");
  const [page, setPage] = useState({ page: 1, pageSize: REGISTRY_PAGE_SIZE });
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort | null>(DEFAULT_SORT);
  const [profile, setProfile] = useState<RegistryRowItem | null>(null);
  const [plan, setPlan] = useState<RegistryRowItem | null>(null);
  const [accounts, setAccounts] = useState<RegistryRowItem | null>(null);
  const shown = sort ?? DEFAULT_SORT;
  const input = {
    page: page.page,
    pageSize: page.pageSize,
    ...(search ? { search } : {}),
    sortBy: shown.id,
    sortOrder: shown.desc ? ("desc" as const) : ("asc" as const),
  };
  const list = useQuery({
    queryKey: queryKey("organizations.listCompanyRegistry", input),
    queryFn: () => api.organizations.listCompanyRegistry(input),
    placeholderData: keepPreviousData,
  });
  const reread = () => void list.refetch();
  // The delete of the generic page names rows by id; the service deletes by TIN.
  const tins = useRef(new Map<string, string>());
  for (const row of list.data?.data ?? []) tins.current.set(row.id, row.tin);

  const create = useMutation({
    mutationFn: async (v: { manual: boolean; fields: RegistryFields }) => {
      const done = await createRegistryCompany(v, { upsert: (f) => api.organizations.upsertCompanyRegistry(f), addFromApr: (i) => api.organizations.addCompanyFromApr(i) as never }, t);
      if (done) toast.success(done);
    },
  });
  const update = useMutation({
    mutationFn: async (fields: RegistryFields) => {
      try {
        await api.organizations.upsertCompanyRegistry(fields);
      } catch (error) {
        throw new Error(`${t("manager.companySaveError")}: ${error instanceof Error ? error.message : ""}`);
      }
    },
    onSuccess: () => toast.success(t("manager.companySaved")),
    onError: (error) => toast.error(error.message),
  });
  const remove = useMutation({
    mutationFn: async ({ id }: { id: string }) => {
      try {
        await api.organizations.deleteCompanyRegistry({ tin: tins.current.get(id) ?? id });
      } catch (error) {
        toast.error(`${t("manager.companyDeleteError")}: ${error instanceof Error ? error.message : ""}`);
        throw error;
      }
    },
  });

  const columns = useMemo<ColumnDef<RegistryRowItem, unknown>[]>(
    () => [
      { accessorKey: "tin", header: t("companyRegistry.tin"), cell: ({ row }) => <span className="mono">{row.original.tin}</span> },
      { accessorKey: "name", header: t("companyRegistry.name"), cell: ({ row }) => dash(row.original.name) },
      { accessorKey: "city", header: t("companyRegistry.city"), cell: ({ row }) => dash(row.original.city) },
      { id: "status", enableSorting: false, header: t("companyRegistry.status"), cell: ({ row }) => dash(row.original.status) },
      {
        id: "source",
        enableSorting: false,
        header: t("companyRegistry.source"),
        cell: ({ row }) => {
          const synced = row.original.aprSyncedAt ?? null;
          const tip = synced ? `${t("companyRegistry.aprSyncedAt")}: ${slashDateTime(synced)}` : t("companyRegistry.aprNeverSynced");
          return (
            <span title={tip} data-registry-source="">
              {t(sourceKey(row.original.source))}
              {synced ? ` · ${slashDate(synced)}` : ""}
            </span>
          );
        },
      },
      { id: "plan", enableSorting: false, header: t("manager.subscriptionPlan"), cell: ({ row }) => dash(row.original.currentPlanName) },
    ],
    [t],
  );

  return (
    <section className="registry-page" data-registry-page="">
      <CrudPageLayout<RegistryRowItem, { manual: boolean; fields: RegistryFields }, RegistryFields>
        listQuery={list}
        createMutation={create}
        updateMutation={update}
        deleteMutation={remove}
        columns={columns}
        FormComponent={RegistryForm as never}
        formDataKey="company"
        extractFormData={(fields) => ({ manual: fields.manualEntry === "on", fields: registryFieldsOf(fields) })}
        extractUpdateData={(_id, fields) => registryFieldsOf(fields)}
        entityName={t("manager.companyEntity")}
        entityNamePlural={t("manager.companyEntityPlural")}
        page={page.page}
        pageSize={page.pageSize}
        onPageChange={(p, s) => setPage({ page: p, pageSize: s })}
        search={search}
        onSearchChange={setSearch}
        sort={sort}
        onSortChange={setSort}
        title={t("companyRegistry.title")}
        description={t("companyRegistry.description")}
        searchPlaceholder={t("companyRegistry.searchPlaceholder")}
        emptyMessage={t("companyRegistry.noResults")}
        toolbarExtra={
          <>
            <AprTool onFetched={reread} />
            <RegistryImportButton onDone={reread} />
            <OpenDataTool />
          </>
        }
        customActions={(row) => (
          <>
            <button type="button" className="icon-button" aria-label={t("companyRegistry.profile")} title={t("companyRegistry.profile")} onClick={() => setProfile(row)}>
              <IdCard size={15} aria-hidden="true" />
            </button>
            <button type="button" className="icon-button" aria-label={t("manager.subscriptionPlan")} title={t("manager.subscriptionPlan")} onClick={() => setPlan(row)}>
              <CreditCard size={15} aria-hidden="true" />
            </button>
            <button type="button" className="icon-button" aria-label={t("manager.manageAccounts")} title={t("manager.manageAccounts")} onClick={() => setAccounts(row)}>
              <Users size={15} aria-hidden="true" />
            </button>
          </>
        )}
      />
      <ProfilePanel row={profile} onClose={() => setProfile(null)} onRefreshed={reread} />
      <SubscriptionPanel row={plan} onClose={() => setPlan(null)} onSaved={reread} />
      <AccountsPanel row={accounts} onClose={() => setAccounts(null)} onChanged={reread} />
    </section>
  );
}

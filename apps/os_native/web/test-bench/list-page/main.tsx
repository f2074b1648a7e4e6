// The list page bench (test build only): the generic list-and-edit page over the double's categories,
// read and written through the real contract client with the stored session token.
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";

import { QueryClient, QueryClientProvider, useMutation, useQuery } from "@tanstack/react-query";
import type { ColumnDef } from "@tanstack/react-table";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";

import { api } from "../../src/app/services";
import { CrudPageLayout, type CrudFormProps } from "../../src/blocks/CrudPageLayout";
import { useListControls } from "../../src/blocks/listControls";
import type { Term } from "../../src/contract/engagements";
import { CATALOGS, catalogsFromFiles, type Catalogs, type MessageTree } from "../../src/i18n/catalog";
import { currentLocale, LOCALES } from "../../src/i18n/locale";
import { MessageProvider, useTranslations } from "../../src/i18n/MessageProvider";

const own = catalogsFromFiles(import.meta.glob<MessageTree>("../page/messages/*/*.json", { eager: true, import: "default" }));
const catalogs: Catalogs = Object.fromEntries(LOCALES.map((l) => [l, { ...CATALOGS[l], ...own[l] }]));

function TermForm(props: CrudFormProps<Term>) {
  const t = useTranslations("listBench");
  return (
    <>
      <div className="field">
        <label htmlFor="term-name">{t("name")}</label>
        <input id="term-name" name="name" defaultValue={props.item?.name ?? ""} required />
      </div>
      <div className="field">
        <label htmlFor="term-description">{t("descriptionField")}</label>
        <input id="term-description" name="description" defaultValue={props.item?.description ?? ""} />
      </div>
    </>
  );
}

function ListBench() {
  const t = useTranslations("listBench");
  const { paging, search, bind, sortBind } = useListControls();
  const input = { scope: "category" as const, page: String(paging.page), pageSize: String(paging.pageSize), ...(search ? { search } : {}) };
  const list = useQuery({ queryKey: ["taxonomy.listTerms", input], queryFn: () => api.taxonomy.listTerms(input) });
  const create = useMutation({ mutationFn: (v: { name: string; description: string | null }) => api.taxonomy.createTerm({ scope: "category", ...v }) });
  const update = useMutation({ mutationFn: (v: { id: string; name: string; description: string | null }) => api.taxonomy.updateTerm(v) });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.taxonomy.deleteTerm(v) });
  const columns: ColumnDef<Term, unknown>[] = [
    { accessorKey: "name", header: t("name") },
    { accessorKey: "slug", header: t("slug") },
    { id: "description", header: t("descriptionField"), cell: ({ row }) => row.original.description ?? "—" },
  ];
  return (
    <main style={{ padding: 24 }}>
      <CrudPageLayout<Term, { name: string; description: string | null }, { id: string; name: string; description: string | null }>
        listQuery={list}
        createMutation={create}
        updateMutation={update}
        deleteMutation={remove}
        columns={columns}
        FormComponent={TermForm}
        formDataKey="term"
        extractFormData={(f) => ({ name: f.name ?? "", description: f.description?.trim() || null })}
        extractUpdateData={(id, f) => ({ id, name: f.name ?? "", description: f.description?.trim() || null })}
        entityName={t("entity")}
        entityNamePlural={t("entityPlural")}
        {...bind}
        {...sortBind}
        title={t("title")}
        description={t("description")}
        createAnotherLabel={t("createAnother")}
        mobileCard={(term) => ({ title: term.name, meta: term.slug })}
        mobileListLabel={t("entityPlural")}
      />
    </main>
  );
}

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MessageProvider locale={currentLocale()} catalogs={catalogs}>
      <QueryClientProvider client={queryClient}>
        <ListBench />
        <Toaster position="bottom-right" />
      </QueryClientProvider>
    </MessageProvider>
  </StrictMode>,
);

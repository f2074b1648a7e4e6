// "/settings/categories": the organisation's invoice categories, a tree of at most three levels, on
// the generic list-and-edit page. A second read of up to 500 terms feeds the parent choices, where the
// category being edited and everything under it are offered disabled.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { ColumnDef } from "@tanstack/react-table";
import { createContext, useContext, useMemo } from "react";

import { api } from "../../app/services";
import { refreshGroups } from "../../banking/refresh";
import { CrudPageLayout, type CrudFormProps, type FormFields } from "../../blocks/CrudPageLayout";
import { useListControls } from "../../blocks/listControls";
import { Badge } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import type { Term } from "../../contract/engagements";
import { useTranslations } from "../../i18n/MessageProvider";
import { CATEGORY_COLOURS, categoryPayload, disabledParents, indentOf, NO_COLOUR, TOP_LEVEL, type CategoryFields, type CategoryPayload } from "./rules";

const ALL_INPUT = { scope: "category" as const, includeArchived: "true" as const, page: "1", pageSize: "500" };

const ParentChoices = createContext<readonly Term[]>([]);

function fieldsOf(f: FormFields): CategoryFields {
  return {
    name: f.name ?? "",
    parentId: f.parentId ?? TOP_LEVEL,
    color: f.color ?? NO_COLOUR,
    description: f.description ?? "",
    status: f.status === "archived" ? "archived" : "active",
  };
}

function ColourDot({ color }: { color: string | null }) {
  return color ? <span className="colour-dot" style={{ background: color }} aria-hidden="true" /> : null;
}

function CategoryForm(props: CrudFormProps<Term>) {
  const t = useTranslations("settings");
  const all = useContext(ParentChoices);
  const item = props.item;
  const disabled = disabledParents(all, item?.id ?? null);
  return (
    <>
      <div className="field">
        <label htmlFor="category-name">{t("categories.name")}</label>
        <input id="category-name" name="name" required defaultValue={item?.name ?? ""} placeholder={t("categories.namePlaceholder")} />
      </div>
      <div className="field">
        <label htmlFor="category-parent">{t("categories.parent")}</label>
        <select id="category-parent" name="parentId" defaultValue={item?.parentId ?? TOP_LEVEL}>
          <option value={TOP_LEVEL}>{t("categories.topLevel")}</option>
          {all.map((term) => (
            <option key={term.id} value={term.id} disabled={disabled.has(term.id)}>
              {term.path}
            </option>
          ))}
        </select>
        <p className="help">{t("categories.parentHelp")}</p>
      </div>
      <div className="field">
        <label htmlFor="category-colour">{t("categories.colour")}</label>
        <select id="category-colour" name="color" defaultValue={item?.color ?? NO_COLOUR}>
          <option value={NO_COLOUR}>{t("categories.noColour")}</option>
          {CATEGORY_COLOURS.map((c) => (
            <option key={c} value={c} style={{ color: c }}>
              {`● ${c}`}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor="category-description">{t("categories.description")}</label>
        <textarea id="category-description" name="description" rows={3} defaultValue={item?.description ?? ""} placeholder={t("categories.descriptionPlaceholder")} />
      </div>
      <div className="field">
        <label htmlFor="category-status">{t("categories.status")}</label>
        <select id="category-status" name="status" defaultValue={item?.archivedAt ? "archived" : "active"}>
          <option value="active">{t("categories.active")}</option>
          <option value="archived">{t("categories.archived")}</option>
        </select>
        <p className="help">{t("categories.statusHelp")}</p>
      </div>
    </>
  );
}

export default function CategoriesPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const { paging, search, bind } = useListControls();
  const input = { scope: "category" as const, includeArchived: "true" as const, page: String(paging.page), pageSize: String(paging.pageSize), ...(search ? { search } : {}) };
  const list = useQuery({ queryKey: queryKey("taxonomy.listTerms", input), queryFn: () => api.taxonomy.listTerms(input) });
  const all = useQuery({ queryKey: queryKey("taxonomy.listTerms", ALL_INPUT), queryFn: () => api.taxonomy.listTerms(ALL_INPUT) });
  const refresh = () => void refreshGroups(client, ["taxonomy"]);
  const create = useMutation({ mutationFn: (v: CategoryPayload) => api.taxonomy.createTerm(v), onSuccess: refresh });
  const update = useMutation({ mutationFn: (v: CategoryPayload & { id: string }) => api.taxonomy.updateTerm(v), onSuccess: refresh });
  const remove = useMutation({ mutationFn: (v: { id: string }) => api.taxonomy.deleteTerm(v), onSuccess: refresh });

  const columns = useMemo<ColumnDef<Term, unknown>[]>(
    () => [
      {
        id: "name",
        enableSorting: false,
        header: t("categories.name"),
        cell: ({ row }) => {
          const term = row.original;
          return (
            <span className={term.archivedAt ? "category-name muted" : "category-name"} style={{ paddingInlineStart: indentOf(term.depth) }} data-depth={term.depth}>
              <ColourDot color={term.color} />
              {term.name}
              {term.archivedAt ? <Badge variant="neu">{t("categories.archived")}</Badge> : null}
            </span>
          );
        },
      },
      { id: "slug", enableSorting: false, header: t("categories.key"), cell: ({ row }) => row.original.slug },
      { id: "description", enableSorting: false, header: t("categories.description"), cell: ({ row }) => row.original.description || "-" },
      { id: "usage", enableSorting: false, header: t("categories.inUse"), cell: ({ row }) => row.original.usageCount },
    ],
    [t],
  );

  return (
    <section className="settings-page" data-categories-page="">
      <ParentChoices.Provider value={all.data?.data ?? []}>
        <CrudPageLayout<Term, CategoryPayload, CategoryPayload & { id: string }>
          listQuery={list}
          createMutation={create}
          updateMutation={update}
          deleteMutation={remove}
          columns={columns}
          FormComponent={CategoryForm}
          formDataKey="category"
          extractFormData={(f) => categoryPayload(fieldsOf(f))}
          extractUpdateData={(id, f) => ({ id, ...categoryPayload(fieldsOf(f)) })}
          entityName={t("categories.entity")}
          entityNamePlural={t("categories.entityPlural")}
          {...bind}
          title={t("categories.title")}
          description={t("categories.pageDescription")}
          emptyMessage={t("categories.empty")}
          mobileCard={(term) => ({
            title: term.name,
            status: term.archivedAt ? <Badge variant="neu">{t("categories.archived")}</Badge> : <ColourDot color={term.color} />,
            meta: `${term.depth > 0 ? term.path : t("categories.usedOn", { count: term.usageCount })} · ${term.slug}${term.description ? ` · ${term.description}` : ""}`,
          })}
          mobileListLabel={t("categories.entityPlural")}
        />
      </ParentChoices.Provider>
    </section>
  );
}

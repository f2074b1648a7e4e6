// The invoice's categories: the organisation's category terms indented by depth, each a checkbox,
// and the fields the form submits (categoryIds with their marker, so that none chosen clears them).
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";

import { api } from "../app/services";
import { queryKey } from "../contract/client";
import { useTranslations } from "../i18n/MessageProvider";
import { indentOf } from "../settings/categories/rules";
import { pickerTerms, type CategoryRef } from "./editing";

const TERMS_INPUT = { scope: "category" as const, page: "1", pageSize: "500" };
export const TERMS_FRESH_MS = 60_000;

export interface CategoryPickerProps {
  selected: readonly string[];
  onChange: (ids: string[]) => void;
  // The categories the saved invoice holds (an archived one is not listed otherwise).
  held?: readonly CategoryRef[];
  disabled?: boolean;
  // Where the categories are managed, shown when there are none.
  manageLink?: ReactNode;
  // The list was closed (the open document saves its choice then).
  onClose?: () => void;
}

// The organisation's category terms, shared by the form's picker and the list's filter.
export function useCategoryTerms() {
  return useQuery({ queryKey: queryKey("taxonomy.listTerms", TERMS_INPUT), queryFn: () => api.taxonomy.listTerms(TERMS_INPUT), staleTime: TERMS_FRESH_MS, retry: false });
}

export function CategoryPicker({ selected, onChange, held = [], disabled = false, manageLink, onClose }: CategoryPickerProps) {
  const t = useTranslations("pos");
  const terms = useCategoryTerms();
  const shown = pickerTerms(terms.data?.data ?? [], held);
  const chosen = new Set(selected);
  const names = shown.filter((term) => chosen.has(term.id)).map((term) => term.name);
  const toggle = (id: string, on: boolean) => onChange(on ? [...selected.filter((s) => s !== id), id] : selected.filter((s) => s !== id));
  return (
    <div className="field category-picker" data-category-picker="">
      <span className="label" id="invoice-categories-label">
        {t("invoices.categories")}
      </span>
      <details className="category-picker-box" onToggle={(e) => !e.currentTarget.open && onClose?.()}>
        <summary data-category-summary="">{names.length > 0 ? names.join(", ") : t("invoices.categoriesNone")}</summary>
        {shown.length === 0 ? (
          <p className="category-picker-empty">
            {terms.isPending ? t("invoices.categoriesLoading") : terms.isError ? t("invoices.categoriesUnavailable") : t("invoices.categoriesEmpty")}{" "}
            {terms.isSuccess ? manageLink : null}
          </p>
        ) : (
          <ul role="group" aria-labelledby="invoice-categories-label">
            {shown.map((term) => (
              <li key={term.id} style={{ paddingInlineStart: indentOf(term.depth) }} data-depth={term.depth}>
                <label className="checkbox">
                  <input type="checkbox" checked={chosen.has(term.id)} disabled={disabled} onChange={(e) => toggle(term.id, e.target.checked)} />
                  {term.color ? <span className="colour-dot" style={{ background: term.color }} aria-hidden="true" /> : null}
                  {term.name}
                </label>
              </li>
            ))}
          </ul>
        )}
      </details>
      <input type="hidden" name="categoryIdsPresent" value="1" />
      {selected.map((id) => (
        <input key={id} type="hidden" name="categoryIds" value={id} />
      ))}
    </div>
  );
}

// The filters above the invoice list: direction (without a fixed one), status (states, payment and
// SEF, outside fiscal mode), the period with its presets or custom dates, the categories (when the
// organisation has any), and clearing them all.
// Offline only the direction stays.
import { Popover } from "radix-ui";
import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";

import { useTranslations } from "../../i18n/MessageProvider";
import { indentOf } from "../../settings/categories/rules";
import { useCategoryTerms } from "../CategoryPicker";
import { pickerTerms } from "../editing";
import { DOC_STATES, PAYMENT_FILTERS, PERIOD_PRESETS, SEF_FILTERS, type Direction, type DocumentKind, type Period, type StatusFilter } from "./query";

export interface ListFiltersProps {
  offline: boolean;
  fiscal: boolean;
  kind: DocumentKind;
  fixedDirection: Direction | null;
  direction: Direction | null;
  status: StatusFilter;
  period: Period;
  categoryIds: readonly string[];
  onDirection: (d: Direction | null) => void;
  onCategories: (ids: string[]) => void;
  onStatus: (s: StatusFilter) => void;
  onPeriod: (p: Period) => void;
  onClear: () => void;
}

export function ListFilters(props: ListFiltersProps) {
  const t = useTranslations("pos");
  const { status, period } = props;
  const chosenLabels = [
    ...status.states.map((s) => t(`invoices.filterState.${s}`)),
    ...(status.payment ? [t(`invoices.filterPayment.${status.payment}`)] : []),
    ...(status.sef ? [t(`invoices.filterSef.${status.sef}`)] : []),
  ];
  const statusText = chosenLabels.length === 0 ? t("invoices.filterStatus") : chosenLabels.length === 1 ? chosenLabels[0] : t("invoices.filterSelectedCount", { count: chosenLabels.length });
  const terms = useCategoryTerms();
  const categories = pickerTerms(terms.data?.data ?? [], []);
  const chosenCategories = categories.filter((c) => props.categoryIds.includes(c.id));
  const categoryText =
    chosenCategories.length === 0 ? t("invoices.categories") : chosenCategories.length === 1 ? chosenCategories[0]!.name : t("invoices.filterSelectedCount", { count: chosenCategories.length });
  const anySet =
    status.states.length > 0 || status.payment !== null || status.sef !== null || period !== null || props.categoryIds.length > 0 || (!props.fixedDirection && props.direction !== null);
  const periodValue = period?.preset ?? "";
  const directionSelect = props.fixedDirection ? null : (
    <label className="filter">
      <span className="visually-hidden">{t("invoices.direction")}</span>
      <select value={props.direction ?? ""} onChange={(e) => props.onDirection((e.target.value || null) as Direction | null)} data-filter-direction="">
        <option value="">{t("invoices.directionAll")}</option>
        <option value="sales">{t("invoices.directionSales")}</option>
        <option value="purchase">{t("invoices.directionPurchase")}</option>
      </select>
    </label>
  );
  if (props.offline) {
    return directionSelect ? <div className="list-filters">{directionSelect}</div> : null;
  }
  return (
    <div className="list-filters" data-list-filters="">
      {directionSelect}
      {props.fiscal ? null : (
        <FilterMenu label={statusText} marker="data-filter-status">
          <fieldset>
            <legend>{t("invoices.filterStates")}</legend>
            {DOC_STATES.map((s) => (
              <label key={s} className="check">
                <input
                  type="checkbox"
                  checked={status.states.includes(s)}
                  onChange={(e) => props.onStatus({ ...status, states: e.target.checked ? [...status.states, s] : status.states.filter((x) => x !== s) })}
                />
                {t(`invoices.filterState.${s}`)}
              </label>
            ))}
          </fieldset>
          <label className="field">
            <span>{t("invoices.paymentStatus")}</span>
            <select value={status.payment ?? ""} onChange={(e) => props.onStatus({ ...status, payment: (e.target.value || null) as StatusFilter["payment"] })}>
              <option value="">{t("invoices.filterAny")}</option>
              {PAYMENT_FILTERS.map((p) => (
                <option key={p} value={p}>
                  {t(`invoices.filterPayment.${p}`)}
                </option>
              ))}
            </select>
          </label>
          {props.kind === "proforma" ? null : (
            <label className="field">
              <span>{t("invoices.csvSefStatus")}</span>
              <select value={status.sef ?? ""} onChange={(e) => props.onStatus({ ...status, sef: (e.target.value || null) as StatusFilter["sef"] })}>
                <option value="">{t("invoices.filterAny")}</option>
                {SEF_FILTERS.map((s) => (
                  <option key={s} value={s}>
                    {t(`invoices.filterSef.${s}`)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </FilterMenu>
      )}
      <label className="filter">
        <span className="visually-hidden">{t("invoices.filterPeriod")}</span>
        <select
          value={periodValue}
          onChange={(e) => {
            const v = e.target.value;
            props.onPeriod(v === "" ? null : v === "custom" ? { preset: "custom" } : { preset: v as (typeof PERIOD_PRESETS)[number] });
          }}
          data-filter-period=""
        >
          <option value="">{t("invoices.filterPeriod")}</option>
          {PERIOD_PRESETS.map((p) => (
            <option key={p} value={p}>
              {t(`invoices.period.${p}`)}
            </option>
          ))}
          <option value="custom">{t("invoices.period.custom")}</option>
        </select>
      </label>
      {period?.preset === "custom" ? (
        <>
          <label className="filter">
            <span>{t("invoices.periodFrom")}</span>
            <input type="date" value={period.from ?? ""} onChange={(e) => props.onPeriod({ ...period, from: e.target.value })} />
          </label>
          <label className="filter">
            <span>{t("invoices.periodTo")}</span>
            <input type="date" value={period.to ?? ""} onChange={(e) => props.onPeriod({ ...period, to: e.target.value })} />
          </label>
        </>
      ) : null}
      {categories.length === 0 ? null : (
        <FilterMenu label={categoryText} marker="data-filter-categories">
          <fieldset>
            <legend>{t("invoices.categories")}</legend>
            {categories.map((c) => (
              <label key={c.id} className="check" style={{ paddingInlineStart: indentOf(c.depth) }}>
                <input
                  type="checkbox"
                  checked={props.categoryIds.includes(c.id)}
                  onChange={(e) => props.onCategories(e.target.checked ? [...props.categoryIds, c.id] : props.categoryIds.filter((x) => x !== c.id))}
                />
                {c.name}
              </label>
            ))}
          </fieldset>
        </FilterMenu>
      )}
      {anySet ? (
        <button type="button" className="btn ghost" onClick={props.onClear} data-filters-clear="">
          {t("invoices.filtersClearAll")}
        </button>
      ) : null}
    </div>
  );
}

// A filter button that opens its choices under it.
function FilterMenu({ label, marker, children }: { label: ReactNode; marker: string; children: ReactNode }) {
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="btn filter-button" {...{ [marker]: "" }}>
          {label}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu filter-menu" align="start" sideOffset={4}>
          {children}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

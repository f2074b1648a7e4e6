// The engagement form in a side sheet: a new one starts recurring and monthly from today (or for the
// given customer), its type brings the billing defaults; the fields shown follow the billing model.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { ENGAGEMENT_TYPES, BILLING_MODELS, BILLING_PERIODS } from "../contract/engagements";
import { SheetFormFooter, SideSheet } from "../blocks/CrudPageLayout";
import { useTranslations } from "../i18n/MessageProvider";
import {
  dropWorkQueries,
  engagementFields,
  engagementInput,
  engagementRefusal,
  errorMessage,
  hasBaseAmount,
  hasPeriod,
  newEngagementFields,
  todayIsoDate,
  withType,
  type EngagementFields,
  type EngagementLike,
  type EngagementType,
} from "./helpers";
import { CustomerLookup, useCategories, useInvoiceArticles, useMembers, type CustomerChoice } from "./parts";

export type EditedEngagement = EngagementLike & { id: string; customerName: string };

function Field(props: { id: string; label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="field">
      <label htmlFor={props.id}>{props.label}</label>
      {props.children}
      {props.hint ? <p className="field-hint">{props.hint}</p> : null}
    </div>
  );
}

export function EngagementForm(props: { open: boolean; onOpenChange: (open: boolean) => void; engagement?: EditedEngagement | null; customer?: CustomerChoice | null; onSaved?: (id: string) => void }) {
  const t = useTranslations("engagements");
  const client = useQueryClient();
  const editing = props.engagement ?? null;
  const [fields, setFields] = useState<EngagementFields>(() => newEngagementFields("", todayIsoDate()));
  const [customer, setCustomer] = useState<CustomerChoice | null>(null);
  const [busy, setBusy] = useState(false);
  const members = useMembers();
  const categories = useCategories(props.open);
  const articles = useInvoiceArticles(props.open);

  // Set again whenever the sheet opens.
  useEffect(() => {
    if (!props.open) {
      return;
    }
    if (editing) {
      setFields(engagementFields(editing));
      setCustomer({ id: editing.customerId, name: editing.customerName });
    } else {
      setFields(newEngagementFields(props.customer?.id ?? "", todayIsoDate()));
      setCustomer(props.customer ?? null);
    }
    // Keyed on the records' identities: a refetch of the same record while the sheet is open keeps the edits.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.open, editing?.id, props.customer?.id]);

  const set = <K extends keyof EngagementFields>(key: K, value: EngagementFields[K]) => setFields((f) => ({ ...f, [key]: value }));
  const model = fields.billingModel;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const refusal = engagementRefusal(fields);
    if (refusal === "customer") {
      toast.error(t("fields.customerPlaceholder"));
      return;
    }
    if (refusal !== null) {
      return;
    }
    setBusy(true);
    try {
      const values = engagementInput(fields);
      const saved = editing ? await api.engagements.update({ id: editing.id, ...values }) : await api.engagements.create(values);
      await dropWorkQueries(client);
      toast.success(t("saved"));
      props.onOpenChange(false);
      props.onSaved?.(saved.id);
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    } finally {
      setBusy(false);
    }
  };

  const baseLabel = model === "fixed" ? t("fields.baseAmountFixed") : model === "per_unit" ? t("fields.baseAmountUnit") : t("fields.baseAmountPeriodic");
  return (
    <SideSheet open={props.open} onOpenChange={props.onOpenChange} title={editing ? t("edit") : t("new")} description={t("subtitle")} marker="data-engagement-sheet">
      <form className="sheet-form engagement-form" onSubmit={(e) => void submit(e)}>
        <div className="sheet-body">
          <div className="field">
            <span className="field-label">{t("fields.customer")}</span>
            <CustomerLookup
              label={t("fields.customer")}
              value={customer}
              onChange={(next) => {
                setCustomer(next);
                set("customerId", next?.id ?? "");
              }}
            />
          </div>
          <Field id="eng-type" label={t("fields.type")}>
            <select id="eng-type" value={fields.type} onChange={(e) => setFields((f) => withType(f, e.target.value as EngagementType, editing === null))}>
              {ENGAGEMENT_TYPES.map((type) => (
                <option key={type} value={type}>
                  {t(`type.${type}`)}
                </option>
              ))}
            </select>
          </Field>
          <Field id="eng-name" label={t("fields.name")}>
            <input id="eng-name" required maxLength={255} value={fields.name} placeholder={t("fields.namePlaceholder")} onChange={(e) => set("name", e.target.value)} />
          </Field>
          <Field id="eng-category" label={t("fields.category")}>
            <select id="eng-category" value={fields.categoryId} onChange={(e) => set("categoryId", e.target.value)}>
              <option value="">{t("fields.noCategory")}</option>
              {(categories.data?.data ?? []).map((term) => (
                <option key={term.id} value={term.id}>
                  {term.path}
                </option>
              ))}
            </select>
          </Field>
          <Field id="eng-owner" label={t("fields.owner")}>
            <select id="eng-owner" value={fields.ownerUserId} onChange={(e) => set("ownerUserId", e.target.value)}>
              <option value="">{t("fields.nobody")}</option>
              {(members.data ?? []).map((m) => (
                <option key={m.userId} value={m.userId}>
                  {m.name || m.email}
                </option>
              ))}
            </select>
          </Field>
          <div className="field-row">
            <Field id="eng-start" label={t("fields.startDate")}>
              <input id="eng-start" type="date" required value={fields.startDate} onChange={(e) => set("startDate", e.target.value)} />
            </Field>
            <Field id="eng-end" label={fields.type === "project" ? t("fields.endDateProject") : t("fields.endDate")}>
              <input id="eng-end" type="date" value={fields.endDate} onChange={(e) => set("endDate", e.target.value)} />
            </Field>
          </div>
          <Field id="eng-contract" label={t("fields.contractRef")}>
            <input id="eng-contract" value={fields.contractRef} onChange={(e) => set("contractRef", e.target.value)} />
          </Field>
          <div className="field-row">
            <Field id="eng-model" label={t("fields.billingModel")}>
              <select id="eng-model" value={model} onChange={(e) => set("billingModel", e.target.value as EngagementFields["billingModel"])}>
                {BILLING_MODELS.map((m) => (
                  <option key={m} value={m}>
                    {t(`billingModel.${m}`)}
                  </option>
                ))}
              </select>
            </Field>
            {hasPeriod(model) ? (
              <Field id="eng-period" label={t("fields.billingPeriod")}>
                <select id="eng-period" value={fields.billingPeriod} onChange={(e) => set("billingPeriod", e.target.value as EngagementFields["billingPeriod"])}>
                  {BILLING_PERIODS.map((p) => (
                    <option key={p} value={p}>
                      {t(`billingPeriod.${p}`)}
                    </option>
                  ))}
                </select>
              </Field>
            ) : null}
          </div>
          {hasBaseAmount(model) ? (
            <div className="field-row">
              <Field id="eng-base" label={baseLabel}>
                <input id="eng-base" inputMode="decimal" value={fields.baseAmount} onChange={(e) => set("baseAmount", e.target.value)} />
              </Field>
              {model === "per_unit" ? (
                <Field id="eng-quantity" label={t("fields.quantity")}>
                  <input id="eng-quantity" inputMode="numeric" value={fields.quantity} onChange={(e) => set("quantity", e.target.value)} />
                </Field>
              ) : null}
            </div>
          ) : null}
          {hasPeriod(model) ? (
            <Field id="eng-hours" label={t("fields.includedHours")}>
              <input id="eng-hours" inputMode="decimal" value={fields.includedHours} onChange={(e) => set("includedHours", e.target.value)} />
            </Field>
          ) : null}
          {model !== "none" ? (
            <Field id="eng-rate" label={t("fields.overageRate")} hint={t("fields.overageRateHelp")}>
              <input id="eng-rate" inputMode="decimal" value={fields.overageRate} onChange={(e) => set("overageRate", e.target.value)} />
            </Field>
          ) : null}
          <div className="field-row">
            {hasPeriod(model) ? (
              <Field id="eng-next" label={t("fields.nextBillingDate")}>
                <input id="eng-next" type="date" value={fields.nextBillingDate} placeholder={fields.startDate} onChange={(e) => set("nextBillingDate", e.target.value)} />
              </Field>
            ) : null}
            <Field id="eng-renewal" label={t("fields.renewalDate")}>
              <input id="eng-renewal" type="date" required={fields.type === "license"} value={fields.renewalDate} onChange={(e) => set("renewalDate", e.target.value)} />
            </Field>
          </div>
          <label className="check">
            <input type="checkbox" checked={fields.autoRenew} onChange={(e) => set("autoRenew", e.target.checked)} />
            {t("fields.autoRenew")}
          </label>
          {model !== "none" ? (
            <Field id="eng-item" label={t("fields.invoiceItem")} hint={t("fields.invoiceItemHelp")}>
              <select id="eng-item" value={fields.invoiceItemId} onChange={(e) => set("invoiceItemId", e.target.value)}>
                <option value="">{t("fields.invoiceItemPlaceholder")}</option>
                {(articles.data?.data ?? []).map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </Field>
          ) : null}
          <Field id="eng-description" label={t("fields.description")}>
            <textarea id="eng-description" rows={3} value={fields.description} onChange={(e) => set("description", e.target.value)} />
          </Field>
        </div>
        <SheetFormFooter
          cancelLabel={t("common.cancel")}
          submitLabel={t("common.save")}
          busyLabel={t("common.loading")}
          busy={busy}
          submitDisabled={fields.name.trim() === ""}
          submitMarker="data-engagement-save"
        />
      </form>
    </SideSheet>
  );
}

// The registry row form: creating from APR by TIN and matični broj (the default) or by hand; editing
// shows every field, the TIN read-only, and the APR details of a synced row.
import { useState } from "react";

import type { CrudFormProps } from "../blocks/CrudPageLayout";
import { useTranslations } from "../i18n/MessageProvider";
import type { RegistryRowItem } from "./RegistryPage";
import { slashDateTime } from "./rules";

function Field(props: { name: string; label: string; value?: string | null | undefined; type?: string; placeholder?: string; readOnly?: boolean; inputMode?: "numeric" }) {
  const id = `registry-${props.name}`;
  return (
    <div className="field">
      <label htmlFor={id}>{props.label}</label>
      <input id={id} name={props.name} type={props.type ?? "text"} defaultValue={props.value ?? ""} placeholder={props.placeholder} readOnly={props.readOnly} inputMode={props.inputMode} />
    </div>
  );
}

export function RegistryForm(props: CrudFormProps<RegistryRowItem>) {
  const t = useTranslations("settings");
  const item = props.item;
  const editing = props.mode === "edit";
  const [manual, setManual] = useState(false);
  const full = editing || manual;
  return (
    <div className="registry-form" data-registry-form="">
      <Field name="tin" label={t("companyRegistry.tin")} value={item?.tin} placeholder={t("companyRegistry.tinPlaceholder")} readOnly={editing} inputMode="numeric" />
      <Field name="companyRegistrationId" label={t("companyRegistry.companyRegistrationId")} value={item?.companyRegistrationId} placeholder={t("companyRegistry.companyRegistrationIdPlaceholder")} inputMode="numeric" />
      {editing ? null : (
        <div className="field">
          <label className="check">
            <input type="checkbox" name="manualEntry" checked={manual} onChange={(e) => setManual(e.target.checked)} />
            {t("companyRegistry.manualEntry")}
          </label>
          <p className="field-hint">{manual ? t("companyRegistry.manualEntryHint") : t("companyRegistry.syncFromAprHint")}</p>
        </div>
      )}
      {full ? (
        <>
          <div className="field-row">
            <Field name="name" label={t("companyRegistry.name")} value={item?.name} />
            <Field name="registrationName" label={t("companyRegistry.registrationName")} value={item?.registrationName} />
          </div>
          <div className="field-row">
            <Field name="street" label={t("companyRegistry.street")} value={item?.street} />
            <Field name="city" label={t("companyRegistry.city")} value={item?.city} />
            <Field name="postalCode" label={t("companyRegistry.postalCode")} value={item?.postalCode} />
          </div>
          <Field name="country" label={t("companyRegistry.country")} value={item?.country} />
          <Field name="email" type="email" label={t("companyRegistry.email")} value={item?.email} />
          <Field name="bankAccount" label={t("companyRegistry.bankAccount")} value={item?.bankAccount} />
        </>
      ) : null}
      {editing && item?.aprSyncedAt ? (
        <div className="banner tone-info" data-apr-details="">
          <div className="banner-body">
            <strong>{t("companyRegistry.aprDetailsTitle")}</strong>
            <p>
              {t("companyRegistry.status")}: {item.status ?? "-"} · {t("companyRegistry.legalForm")}: {item.legalForm ?? "-"} · {t("companyRegistry.aprSyncedAt")}: {slashDateTime(item.aprSyncedAt)}
            </p>
            <p className="field-hint">{t("companyRegistry.aprDetailsHint")}</p>
          </div>
        </div>
      ) : null}
    </div>
  );
}

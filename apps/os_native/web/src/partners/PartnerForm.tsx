// The partner form (create and edit): the register search when creating, the roles, the contact
// fields, the default currency and, for suppliers, automatic acceptance on SEF. The page reads the
// submitted fields with partnerValue; the roles travel as two named checkboxes.
import { useState } from "react";

import { api } from "../app/services";
import type { CrudFormProps } from "../blocks/CrudPageLayout";
import { SearchLookup } from "../blocks/parts";
import type { BusinessPartner } from "../contract/settings.partners";
import { useTranslations } from "../i18n/MessageProvider";
import { FORM_REGISTER_LIMIT, PARTNER_CURRENCIES, partnerValue, REGISTER_MIN_CHARS } from "./helpers";
import { hitLine, type RegisterHit } from "./register";

// The roles of the submitted form.
export function rolesOfFields(fields: Readonly<Record<string, string>>): ("customer" | "supplier")[] {
  return [...(fields.roleCustomer === "on" ? ["customer" as const] : []), ...(fields.roleSupplier === "on" ? ["supplier" as const] : [])];
}

export function partnerInputOf(fields: Readonly<Record<string, string>>) {
  return partnerValue(fields, rolesOfFields(fields));
}

export function PartnerForm(props: CrudFormProps<BusinessPartner> & { withRegister?: boolean }) {
  const t = useTranslations("settings");
  const item = props.item;
  const creating = props.mode === "create";
  const [picked, setPicked] = useState<RegisterHit | null>(null);
  const [customer, setCustomer] = useState(item ? item.roles.includes("customer") : true);
  const [supplier, setSupplier] = useState(item ? item.roles.includes("supplier") : false);
  const [autoAccept, setAutoAccept] = useState(item?.sefAutoAccept ?? false);
  const storedCurrency = item?.defaultCurrency ?? "RSD";
  const [currency, setCurrency] = useState(storedCurrency);
  const currencies = (PARTNER_CURRENCIES as readonly string[]).includes(storedCurrency) ? [...PARTNER_CURRENCIES] : [...PARTNER_CURRENCIES, storedCurrency];
  const noRole = !customer && !supplier;
  const start = { name: picked?.name ?? item?.name ?? "", companyId: picked?.registrationNumber ?? item?.companyId ?? "", tin: picked?.tin ?? item?.tin ?? "" };

  return (
    <div className="partner-form" data-partner-form="">
      {creating && props.withRegister !== false ? (
        <div className="field">
          <span className="label">{t("businessPartners.registerFindLabel")}</span>
          <SearchLookup<RegisterHit>
            queryKey={["partner-form", "register"]}
            search={async (text) => (await api.settings.searchCompanyRegister({ search: text, limit: FORM_REGISTER_LIMIT })).data}
            itemKey={(hit) => hit.registrationNumber}
            renderItem={(hit) => (
              <span className="register-hit">
                <span className="register-hit-name">{hit.name}</span>
                <span className="muted">{hitLine(hit, t)}</span>
              </span>
            )}
            onSelect={setPicked}
            placeholder={t("businessPartners.registerFindPlaceholder")}
            inputLabel={t("businessPartners.registerFindLabel")}
            minLength={REGISTER_MIN_CHARS}
            emptyText={t("businessPartners.registerNoResults")}
          />
          <p className="field-hint" data-register-help="">
            {picked === null ? t("businessPartners.registerFindHelp") : picked.existingPartnerId ? t("businessPartners.registerFilledExisting") : t("businessPartners.registerFilled")}
          </p>
        </div>
      ) : null}
      <fieldset className="field roles">
        <legend className="label">{t("businessPartners.roles")}</legend>
        <label className="check">
          <input type="checkbox" name="roleCustomer" checked={customer} required={noRole} onChange={(e) => setCustomer(e.target.checked)} />
          {t("businessPartners.customer")}
        </label>
        <label className="check">
          <input type="checkbox" name="roleSupplier" checked={supplier} onChange={(e) => setSupplier(e.target.checked)} />
          {t("businessPartners.supplier")}
        </label>
        <p className={noRole ? "field-error" : "field-hint"} role={noRole ? "alert" : undefined}>
          {noRole ? t("businessPartners.rolesRequired") : t("businessPartners.rolesHelp")}
        </p>
      </fieldset>
      {/* A pick from the register rebuilds these fields with its values as their starting values. */}
      <div className="partner-fields" key={picked?.registrationNumber ?? "typed"}>
        <div className="field">
          <label htmlFor="partner-name">{t("businessPartners.name")}</label>
          <input id="partner-name" name="name" required defaultValue={start.name} placeholder={t("businessPartners.namePlaceholder")} />
        </div>
        <div className="field">
          <label htmlFor="partner-company-id">{t("businessPartners.companyId")}</label>
          <input id="partner-company-id" name="companyId" defaultValue={start.companyId} placeholder={t("businessPartners.companyIdPlaceholder")} />
        </div>
        <div className="field">
          <label htmlFor="partner-tin">{t("businessPartners.tin")}</label>
          <input id="partner-tin" name="tin" defaultValue={start.tin} placeholder={t("businessPartners.tinPlaceholder")} />
        </div>
      </div>
      <div className="field">
        <label htmlFor="partner-email">{t("businessPartners.email")}</label>
        <input id="partner-email" name="email" type="email" defaultValue={item?.email ?? ""} placeholder={t("businessPartners.emailPlaceholder")} />
      </div>
      <div className="field">
        <label htmlFor="partner-phone">{t("businessPartners.phone")}</label>
        <input id="partner-phone" name="phone" type="tel" defaultValue={item?.phone ?? ""} placeholder={t("businessPartners.phonePlaceholder")} />
      </div>
      <div className="field">
        <label htmlFor="partner-address">{t("businessPartners.address")}</label>
        <input id="partner-address" name="address" defaultValue={item?.address ?? ""} placeholder={t("businessPartners.addressPlaceholder")} />
      </div>
      <div className="field">
        <label htmlFor="partner-currency">{t("businessPartners.defaultCurrency")}</label>
        <select id="partner-currency" name="defaultCurrency" value={currency} onChange={(e) => setCurrency(e.target.value)}>
          {currencies.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <p className="field-hint">{t("businessPartners.defaultCurrencyHelp")}</p>
      </div>
      {supplier ? (
        <div className="field" data-auto-accept="">
          <label className="check">
            <input type="checkbox" name="sefAutoAccept" checked={autoAccept} onChange={(e) => setAutoAccept(e.target.checked)} />
            {t("businessPartners.sefAutoAccept")}
          </label>
          <p className="field-hint">{t("businessPartners.sefAutoAcceptHelp")}</p>
          {autoAccept ? (
            <>
              <label htmlFor="partner-auto-max">{t("businessPartners.sefAutoAcceptMaxAmount", { currency })}</label>
              <input
                id="partner-auto-max"
                name="sefAutoAcceptMaxAmount"
                type="number"
                min="0"
                step="0.01"
                defaultValue={item?.sefAutoAcceptMaxAmount ?? ""}
                placeholder={t("businessPartners.sefAutoAcceptMaxAmountPlaceholder")}
              />
              <p className="field-hint">{t("businessPartners.sefAutoAcceptMaxAmountHelp")}</p>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

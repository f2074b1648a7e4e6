// "/settings/organization": the active organisation's company details with the shared save bar and
// leave guard, fill from the registers, the logo (saved at once) and, for the owner, clearing data.
import "../../styles/blocks.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useMemo, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api, sessionToken } from "../../app/services";
import { Banner, PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { formattingLocale } from "../../i18n/locale";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { ClearDataDialog } from "./ClearDataDialog";
import { fillFromRegisters, type Note } from "./fill";
import { LogoSection } from "./LogoSection";
import { refreshOrganizations } from "./refresh";
import { completeness, countryChoices, EMPTY_ORG_FORM, fieldErrors, firstErrorField, orgFormOf, updateInput, type OrgField } from "./rules";

export const SAMPLE_EMAIL = "office@company.rs";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export default function OrganizationPage() {
  const t = useTranslations("settings");
  const locale = useLocale();
  const client = useQueryClient();
  const profile = useQuery({ queryKey: queryKey("organizations.getCurrent", {}), queryFn: () => api.organizations.getCurrent({}) });
  const membership = useQuery({ queryKey: queryKey("organizations.getMyMembershipRole"), queryFn: () => api.organizations.getMyMembershipRole({}), staleTime: 300_000, retry: false });
  const loaded = useMemo(() => (profile.data ? orgFormOf(profile.data) : null), [profile.data]);
  const form = useSettingsForm(EMPTY_ORG_FORM, loaded);
  const [touched, setTouched] = useState<ReadonlySet<OrgField>>(new Set());
  const [tried, setTried] = useState(false);
  const [filling, setFilling] = useState(false);
  const inputs = useRef<Partial<Record<OrgField, HTMLInputElement | HTMLSelectElement | null>>>({});
  const countries = useMemo(() => countryChoices(formattingLocale(locale)), [locale]);
  const pib = profile.data?.companyId ?? "";
  const errors = fieldErrors(form.values);

  const save = useMutation({
    mutationFn: () => api.organizations.updateCurrent(updateInput(form.values)),
    onSuccess: (answer) => {
      form.reset(orgFormOf(answer));
      setTouched(new Set());
      setTried(false);
      void refreshOrganizations(client);
      toast.success(t("form.saved"));
    },
    onError: (error) => toast.error(`${t("form.saveFailed")}: ${messageOf(error)}`),
  });

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) {
      return;
    }
    setTried(true);
    const first = firstErrorField(errors);
    if (first) {
      toast.error(t("form.fixFields"));
      const input = inputs.current[first];
      input?.scrollIntoView({ block: "center" });
      input?.focus();
      return;
    }
    save.mutate();
  };

  const noteText = (note: Note | null) => (note ? t(`organization.fill.${note.key}`, note.values) : "");
  const fill = async () => {
    setFilling(true);
    try {
      const outcome = await fillFromRegisters(pib, form.values, {
        details: (companyId) => client.fetchQuery({ queryKey: queryKey("organizations.getCompanyDetails", { companyId }), queryFn: () => api.organizations.getCompanyDetails({ companyId }), staleTime: 0 }),
        apr: (registrationNumber) => api.organizations.fillOwnCompanyFromApr(registrationNumber ? { registrationNumber } : {}),
      });
      const withNote = (text: string, note: Note | null) => (note ? `${text} ${noteText(note)}` : text);
      if (outcome.kind === "none") {
        toast.error(withNote(t("organization.fill.noDetails"), outcome.note));
      } else if (outcome.kind === "nothing") {
        toast.info(withNote(t("organization.fill.nothingNew"), outcome.note));
      } else {
        form.setAll(outcome.values);
        toast.success(withNote(t("organization.fill.filled", { count: outcome.count }), outcome.note));
      }
    } catch (error) {
      toast.error(`${t("organization.fill.failed")}: ${messageOf(error)}`);
    } finally {
      setFilling(false);
    }
  };

  if (profile.isError) {
    return (
      <section className="settings-page" data-organization-page="">
        <Banner tone="bad">
          <strong>{t("organization.loadFailed")}</strong> {messageOf(profile.error)}
        </Banner>
      </section>
    );
  }

  const shownError = (field: OrgField) => (tried || touched.has(field) ? errors[field] : undefined);
  const blur = (field: OrgField) => () => setTouched((s) => new Set(s).add(field));
  const field = (name: OrgField, extra: { type?: string; inputMode?: "numeric" } = {}) => {
    const code = shownError(name);
    return (
      <div className="field" key={name}>
        <label htmlFor={`org-${name}`}>{t(`organization.${name}`)}</label>
        {profile.isPending ? (
          <span className="skeleton" />
        ) : (
          <input
            id={`org-${name}`}
            name={name}
            ref={(el) => void (inputs.current[name] = el)}
            type={extra.type ?? "text"}
            inputMode={extra.inputMode}
            value={form.values[name]}
            aria-invalid={code ? "true" : undefined}
            aria-describedby={code ? `org-${name}-error` : undefined}
            onChange={(e) => form.set(name, e.target.value)}
            onBlur={blur(name)}
          />
        )}
        {code ? (
          <p className="field-error" id={`org-${name}-error`}>
            {t(`organization.errors.${code}`, { sample: SAMPLE_EMAIL })}
          </p>
        ) : null}
      </div>
    );
  };
  const missing = completeness(form.values, pib);
  const label = (f: OrgField) => t(`organization.${f}`);
  const countryError = shownError("country");

  return (
    <section className="settings-page" data-organization-page="">
      <PageHeader
        title={t("organization.title")}
        description={t("organization.description")}
        actions={
          <button type="button" className="btn" disabled={filling || save.isPending || profile.isPending} onClick={() => void fill()} data-fill-apr="">
            {filling ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
            {filling ? t("organization.fill.running") : t("organization.fill.button")}
          </button>
        }
      />
      {!profile.isPending && (missing.required.length > 0 || missing.recommended.length > 0) ? (
        <Banner tone="warn">
          <strong>{t("organization.completeness.title")}</strong>
          {missing.required.length > 0 ? <div>{t("organization.completeness.required", { fields: missing.required.map(label).join(", ") })}</div> : null}
          {missing.recommended.length > 0 ? <div>{t("organization.completeness.recommended", { fields: missing.recommended.map(label).join(", ") })}</div> : null}
        </Banner>
      ) : null}
      <LogoSection logo={profile.data?.logo ?? null} disabled={profile.isPending} getToken={() => sessionToken.getToken()} />
      <form className="settings-form" onSubmit={submit} noValidate data-organization-form="">
        <div className="form-grid">
          {field("name")}
          {field("registrationName")}
          <div className="field">
            <label htmlFor="org-companyId">{t("organization.companyId")}</label>
            <input id="org-companyId" value={pib} readOnly aria-describedby="org-companyId-help" />
            <p className="help" id="org-companyId-help">
              {t("organization.companyIdHelp")}
            </p>
          </div>
          {field("companyRegistrationId", { inputMode: "numeric" })}
          {field("street")}
          {field("city")}
          {field("postalCode")}
          <div className="field">
            <label htmlFor="org-country">{t("organization.country")}</label>
            <select
              id="org-country"
              ref={(el) => void (inputs.current.country = el)}
              value={form.values.country.trim().toUpperCase()}
              aria-invalid={countryError ? "true" : undefined}
              onChange={(e) => form.set("country", e.target.value)}
              onBlur={blur("country")}
            >
              <option value="">{t("organization.countryNone")}</option>
              {countries.map((c) => (
                <option key={c.code} value={c.code}>
                  {c.label} ({c.code})
                </option>
              ))}
              {countryError && form.values.country.trim() !== "" ? <option value={form.values.country.trim().toUpperCase()}>{form.values.country}</option> : null}
            </select>
            {countryError ? <p className="field-error">{t(`organization.errors.${countryError}`)}</p> : null}
          </div>
          {field("email", { type: "email" })}
          {field("bankAccount")}
        </div>
        <SaveBar
          dirty={form.dirty}
          saving={save.isPending}
          onDiscard={() => {
            form.discard();
            setTouched(new Set());
            setTried(false);
          }}
        />
      </form>
      {membership.data?.role === "owner" && profile.data ? <ClearDataDialog name={profile.data.name} /> : null}
      <LeaveGuard dirty={form.dirty} />
    </section>
  );
}

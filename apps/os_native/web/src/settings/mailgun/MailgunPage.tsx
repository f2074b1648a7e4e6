// "/settings/mailgun": the organisation's mail service account (the API key write-only, sent only
// when typed) and its own checkout confirmation e-mail with a preview on sample data. The preview
// is organisation-written HTML with raw values, so it renders only inside a sandboxed frame that
// runs no script and has no origin of its own, never in this page (which reaches native commands).
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { SecretField, TextField } from "../../blocks/fields";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { previewValues } from "./preview";
import { EMPTY_MAIL_FORM, mailErrors, mailFormOf, mailSaveInput, type MailForm } from "./rules";
import { DEFAULT_SUBJECT, renderEmail, type RenderedEmail } from "./template";

const MAIL_KEY = queryKey("settings.getMailgunSettings", {});

export const TEMPLATE_VARIABLES = [
  ["{{merchantPaymentId}}", "merchantPaymentId"],
  ["{{{paymentConfirmationHtml}}}", "paymentConfirmationHtml"],
  ["{{paymentConfirmationText}}", "paymentConfirmationText"],
  ["{{{seatMapHtml}}}", "seatMapHtml"],
  ["{{{eticketsHtml}}}", "eticketsHtml"],
  ["{{customerName}}", "customerName"],
  ["{{customerEmail}}", "customerEmail"],
  ["{{amount}}", "amount"],
  ["{{currency}}", "currency"],
  ["{{{ticketsHtml}}}", "ticketsHtml"],
  ["{{ticketsText}}", "ticketsText"],
] as const;

type TemplateField = "checkoutEmailSubject" | "checkoutEmailHtml" | "checkoutEmailText";

function Preview(props: { email: RenderedEmail }) {
  const t = useTranslations("settings");
  return (
    <section className="fisc-block" data-mail-preview="">
      <h3>{t("mailgun.preview")}</h3>
      <p>
        <strong>{t("mailgun.previewSubject")}</strong> <span data-preview-subject="">{props.email.subject}</span>
      </p>
      {/* No allow-scripts and no allow-same-origin: the mail's HTML can neither run nor reach this page. */}
      <iframe className="mail-preview" sandbox="" srcDoc={props.email.html} title={t("mailgun.preview")} referrerPolicy="no-referrer" data-preview-frame="" />
      <pre className="code-sample" data-preview-text="">{props.email.text}</pre>
    </section>
  );
}

export default function MailgunPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: MAIL_KEY, queryFn: () => api.settings.getMailgunSettings({}), retry: false });
  const profile = useQuery({ queryKey: queryKey("organizations.getCurrent", {}), queryFn: () => api.organizations.getCurrent({}) });
  const loaded = useMemo(() => (settings.data ? mailFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm(EMPTY_MAIL_FORM, loaded);
  const [tried, setTried] = useState(false);
  const [showPreview, setShowPreview] = useState(false);
  const fromInput = useRef<HTMLInputElement | null>(null);
  const baseUrlInput = useRef<HTMLInputElement | null>(null);
  const errors = mailErrors(form.values);
  const v = form.values;

  const save = useMutation({
    mutationFn: (values: MailForm) => api.settings.updateMailgunSettings(mailSaveInput(values)),
    onSuccess: (answer) => {
      client.setQueryData(MAIL_KEY, answer);
      form.reset(mailFormOf(answer));
      setTried(false);
      void refreshGroups(client, ["settings"]);
      toast.success(t("mailgun.saved"));
    },
    onError: (error) => toast.error(`${t("mailgun.saveError")}: ${messageOf(error)}`),
  });

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) {
      return;
    }
    setTried(true);
    if (errors.fromEmail || errors.baseUrl) {
      toast.error(t("form.fixFields"));
      (errors.fromEmail ? fromInput : baseUrlInput).current?.focus();
      return;
    }
    save.mutate(v);
  };

  const email = useMemo(() => {
    if (!showPreview) {
      return null;
    }
    try {
      return renderEmail(v, previewValues(profile.data));
    } catch {
      return null;
    }
  }, [showPreview, v, profile.data]);

  const setTemplate = (field: TemplateField, value: string) => form.setAll({ ...v, [field]: value, usesDefaultCheckoutTemplate: false });

  if (settings.isError) {
    return <SettingsLoadError page="mailgun" title={t("mailgun.loadError")} error={settings.error} />;
  }
  const data = settings.data;
  return (
    <section className="settings-page" data-mailgun-page="">
      <PageHeader title={t("mailgun.title")} description={t("mailgun.description")} />
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate data-mailgun-form="">
          <div className="form-grid">
            <TextField id="mail-domain" label={t("mailgun.domain")} placeholder="mg.example.com" value={v.domain} onValue={(text) => form.set("domain", text)} />
            <TextField
              id="mail-from"
              label={t("mailgun.fromEmail")}
              inputRef={fromInput}
              type="email"
              placeholder="noreply@example.com"
              value={v.fromEmail}
              error={tried && errors.fromEmail ? t("form.errors.email") : null}
              onValue={(text) => form.set("fromEmail", text)}
            />
            <TextField
              id="mail-base-url"
              label={t("mailgun.baseUrl")}
              inputRef={baseUrlInput}
              type="url"
              placeholder="https://api.mailgun.net"
              value={v.baseUrl}
              error={tried && errors.baseUrl ? t("form.errors.fullUrl") : null}
              onValue={(text) => form.set("baseUrl", text)}
            />
            <div className="field">
              <label htmlFor="mail-region">{t("mailgun.region")}</label>
              <select id="mail-region" value={v.region} onChange={(e) => form.set("region", e.target.value as MailForm["region"])}>
                <option value="us">{t("mailgun.regionUs")}</option>
                <option value="eu">{t("mailgun.regionEu")}</option>
              </select>
            </div>
            <SecretField
              id="mail-api-key"
              label={t("mailgun.apiKey")}
              placeholder={data.hasApiKey ? t("mailgun.apiKeyKeep") : t("mailgun.apiKeyEnter")}
              value={v.apiKey}
              onValue={(text) => form.set("apiKey", text)}
              help={
                data.hasApiKey && data.apiKeyMasked ? (
                  <>
                    {t("mailgun.apiKeyConfigured")} <code>{data.apiKeyMasked}</code>
                  </>
                ) : null
              }
            />
          </div>

          <section className="fisc-block" data-mail-template="">
            <h2>{t("mailgun.templateTitle")}</h2>
            <p className="help">{t("mailgun.templateDescription")}</p>
            {v.usesDefaultCheckoutTemplate ? <p className="help" data-uses-default="">{t("mailgun.usingDefault")}</p> : null}
            <div className="fisc-block">
              <strong>{t("mailgun.variablesTitle")}</strong>
              <dl className="facts">
                {TEMPLATE_VARIABLES.map(([syntax, key]) => (
                  <div key={key} style={{ display: "contents" }}>
                    <dt>
                      <code>{syntax}</code>
                    </dt>
                    <dd>{t(`mailgun.templateVar.${key}`)}</dd>
                  </div>
                ))}
              </dl>
              <p className="help">{t("mailgun.variablesHint")}</p>
            </div>
            <div className="field">
              <label htmlFor="mail-subject">{t("mailgun.subject")}</label>
              <textarea id="mail-subject" rows={2} placeholder={DEFAULT_SUBJECT} value={v.checkoutEmailSubject} onChange={(e) => setTemplate("checkoutEmailSubject", e.target.value)} />
            </div>
            <div className="field">
              <label htmlFor="mail-html">{t("mailgun.htmlBody")}</label>
              <textarea id="mail-html" rows={14} spellCheck={false} placeholder={t("mailgun.htmlPlaceholder")} value={v.checkoutEmailHtml} onChange={(e) => setTemplate("checkoutEmailHtml", e.target.value)} />
            </div>
            <div className="field">
              <label htmlFor="mail-text">{t("mailgun.textBody")}</label>
              <textarea id="mail-text" rows={8} placeholder={t("mailgun.textPlaceholder")} value={v.checkoutEmailText} onChange={(e) => setTemplate("checkoutEmailText", e.target.value)} />
            </div>
            <div className="fisc-row">
              <button type="button" className="btn" onClick={() => form.setAll({ ...v, checkoutEmailSubject: "", checkoutEmailHtml: "", checkoutEmailText: "", usesDefaultCheckoutTemplate: true })}>
                {t("mailgun.resetDefault")}
              </button>
              <button type="button" className="btn" onClick={() => setShowPreview((s) => !s)}>
                {showPreview ? t("mailgun.hidePreview") : t("mailgun.showPreview")}
              </button>
            </div>
            {email ? <Preview email={email} /> : null}
          </section>

          <SaveBar
            dirty={form.dirty}
            saving={save.isPending}
            onDiscard={() => {
              form.discard();
              setTried(false);
            }}
          />
        </form>
      )}
      <LeaveGuard dirty={form.dirty} />
    </section>
  );
}

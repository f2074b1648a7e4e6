// "/settings/online-payments": the Banca Intesa card-payment contract over the shared settings form
// (store key and API password write-only: loaded masked, sent only when changed) and the webhook
// signing secret the shop checks payments with. The service answers that secret in the clear; the
// page shows it masked, copies it without showing it, and shows it whole only right after a rotation.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, ExternalLink, RefreshCw } from "lucide-react";
import { useMemo, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { SecretField, TextField } from "../../blocks/fields";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { openOutside } from "../../core/outsideLink";
import { localeDisplayName } from "../../i18n/locale";
import { useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog, LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { EMPTY_PAYMENTS_FORM, enableBlocked, paymentsFormOf, paymentsSaveInput, type PaymentsForm } from "./rules";

const INTESA_KEY = queryKey("payments.getIntesaSettings", {});

export function maskedSecret(secret: string): string {
  return `${"•".repeat(12)}${secret.slice(-4)}`;
}

function ShopIntegration(props: { secret: string | null; gateUrl: string; merchantCenterUrl: string }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [asking, setAsking] = useState(false);
  // The new secret of a rotation made on this visit; gone when the page is left.
  const [fresh, setFresh] = useState<string | null>(null);
  const rotate = useMutation({
    mutationFn: () => api.payments.rotateIntesaWebhookSecret({}),
    onSuccess: (answer) => {
      client.setQueryData(INTESA_KEY, answer);
      void refreshGroups(client, ["payments"]);
      setFresh(answer.webhookSecret);
      toast.success(t("onlinePayments.secretRotated"));
    },
    onError: (error) => toast.error(messageOf(error)),
  });
  const secret = props.secret;
  const shown = secret === null ? "" : fresh === secret ? secret : maskedSecret(secret);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(secret ?? "");
      toast.success(t("onlinePayments.copied"));
    } catch {
      toast.error(t("onlinePayments.copyFailed"));
    }
  };
  return (
    <section className="fisc-block" data-shop-integration="">
      <h2>{t("onlinePayments.shopTitle")}</h2>
      <p className="help">{t("onlinePayments.shopDescription")}</p>
      <div className="field">
        <label htmlFor="intesa-webhook-secret">{t("onlinePayments.webhookSecret")}</label>
        <div className="secret-row">
          <input id="intesa-webhook-secret" readOnly value={shown} placeholder={t("onlinePayments.secretPlaceholder")} autoComplete="off" spellCheck={false} data-webhook-secret="" />
          <button type="button" className="btn" disabled={secret === null} onClick={() => void copy()}>
            <Copy size={14} aria-hidden="true" /> {t("onlinePayments.copy")}
          </button>
          <button type="button" className="btn" disabled={secret === null || rotate.isPending} onClick={() => setAsking(true)}>
            <RefreshCw size={14} aria-hidden="true" /> {t("onlinePayments.newSecret")}
          </button>
        </div>
      </div>
      <dl className="facts">
        <dt>{t("onlinePayments.gatePage")}</dt>
        <dd>
          <code>{props.gateUrl}</code>
        </dd>
        <dt>{t("onlinePayments.merchantCenter")}</dt>
        <dd>
          <a
            href={props.merchantCenterUrl}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(e) => {
              e.preventDefault();
              void openOutside(props.merchantCenterUrl);
            }}
          >
            {props.merchantCenterUrl} <ExternalLink size={12} aria-hidden="true" />
          </a>
        </dd>
      </dl>
      <ConfirmDialog
        open={asking}
        title={t("onlinePayments.newSecret")}
        description={t("onlinePayments.rotateQuestion")}
        stay={t("onlinePayments.cancel")}
        go={t("onlinePayments.newSecret")}
        onStay={() => setAsking(false)}
        onGo={() => {
          setAsking(false);
          rotate.mutate();
        }}
      />
    </section>
  );
}

export default function OnlinePaymentsPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: INTESA_KEY, queryFn: () => api.payments.getIntesaSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? paymentsFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm(EMPTY_PAYMENTS_FORM, loaded);
  const v = form.values;
  const save = useMutation({
    mutationFn: (values: PaymentsForm) => api.payments.updateIntesaSettings(paymentsSaveInput(values, form.baseline ?? EMPTY_PAYMENTS_FORM)),
    onSuccess: (answer) => {
      client.setQueryData(INTESA_KEY, answer);
      form.reset(paymentsFormOf(answer));
      void refreshGroups(client, ["payments"]);
      toast.success(t("onlinePayments.saved"));
    },
    onError: (error) => toast.error(`${t("onlinePayments.saveError")}: ${messageOf(error)}`),
  });
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) {
      return;
    }
    if (enableBlocked(v)) {
      toast.error(t("onlinePayments.enableGuard"));
      return;
    }
    save.mutate(v);
  };

  if (settings.isError) {
    return <SettingsLoadError page="online-payments" title={t("onlinePayments.loadError")} error={settings.error} />;
  }
  const data = settings.data;
  return (
    <section className="settings-page" data-online-payments-page="">
      <PageHeader title={t("onlinePayments.title")} description={t("onlinePayments.description")} />
      {!data ? (
        <span className="skeleton" />
      ) : (
        <>
          <form className="settings-form" onSubmit={submit} noValidate data-online-payments-form="">
            <label className="check">
              <input type="checkbox" checked={v.enabled} onChange={(e) => form.set("enabled", e.target.checked)} />
              {t("onlinePayments.enabled")}
            </label>
            <div className="form-grid">
              <div className="field">
                <label htmlFor="intesa-environment">{t("onlinePayments.environment")}</label>
                <select id="intesa-environment" value={v.environment} onChange={(e) => form.set("environment", e.target.value as PaymentsForm["environment"])}>
                  <option value="test">{t("onlinePayments.environmentTest")}</option>
                  <option value="production">{t("onlinePayments.environmentProduction")}</option>
                </select>
              </div>
              <div className="field">
                <label htmlFor="intesa-charging">{t("onlinePayments.charging")}</label>
                <select id="intesa-charging" value={v.transactionType} onChange={(e) => form.set("transactionType", e.target.value as PaymentsForm["transactionType"])}>
                  <option value="Auth">{t("onlinePayments.chargeAuth")}</option>
                  <option value="PreAuth">{t("onlinePayments.chargePreAuth")}</option>
                </select>
              </div>
              <TextField id="intesa-client-id" label={t("onlinePayments.clientId")} value={v.clientId} autoComplete="off" onValue={(text) => form.set("clientId", text)} />
              <SecretField id="intesa-store-key" label={t("onlinePayments.storeKey")} value={v.storeKey} onValue={(text) => form.set("storeKey", text)} help={t("onlinePayments.storeKeyHelp")} />
              <TextField id="intesa-api-user" label={t("onlinePayments.apiUser")} value={v.apiUser} autoComplete="off" onValue={(text) => form.set("apiUser", text)} />
              <SecretField
                id="intesa-api-password"
                label={t("onlinePayments.apiPassword")}
                value={v.apiPassword}
                onValue={(text) => form.set("apiPassword", text)}
                help={t("onlinePayments.apiPasswordHelp")}
              />
              <div className="field">
                <label htmlFor="intesa-lang">{t("onlinePayments.lang")}</label>
                <select id="intesa-lang" value={v.lang} onChange={(e) => form.set("lang", e.target.value as PaymentsForm["lang"])}>
                  {(["sr", "en"] as const).map((code) => (
                    <option key={code} value={code}>
                      {localeDisplayName(code)}
                    </option>
                  ))}
                </select>
              </div>
            </div>
            <SaveBar
              dirty={form.dirty}
              saving={save.isPending}
              onDiscard={form.discard}
            />
          </form>
          <ShopIntegration secret={data.webhookSecret} gateUrl={data.effectiveGateUrl} merchantCenterUrl={data.merchantCenterUrl} />
        </>
      )}
      <LeaveGuard dirty={form.dirty} />
    </section>
  );
}

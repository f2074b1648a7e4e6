// "/settings/badi": the outside fiscalization provider for event tickets: its address (the till's
// own API or the provider's cloud, with the cloud credentials), the ticket product SKU, a SKU per
// tax label, the default payment, and the event payment methods' tax authority payment types.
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
import { TAX_LABELS_FRESH_MS, useFiscalTaxLabelOptions } from "../../fiscal/codeTables";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { addLabel, badiErrors, badiFormOf, badiSaveInput, EMPTY_BADI_FORM, endpointMode, hasErrors, labelRows, type BadiForm } from "./rules";

const BADI_KEY = queryKey("settings.getBadiSettings", {});
const USAGE_KEY = queryKey("settings.getBadiTaxLabelUsage", {});
const PAYMENTS_KEY = queryKey("events.listEvPaymentTypes", {});
const PURS_TYPES = [0, 1, 2, 3, 4, 5, 6] as const;

function PaymentMapping() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const types = useQuery({ queryKey: PAYMENTS_KEY, queryFn: () => api.events.listEvPaymentTypes({}) });
  const update = useMutation({
    mutationFn: (input: { id: string; fiscalPaymentType: number | null }) => api.events.updateEvPaymentType(input),
    onSuccess: () => void client.invalidateQueries({ queryKey: PAYMENTS_KEY }),
    onError: (error) => toast.error(`${t("badi.paymentMapSaveError")}: ${messageOf(error)}`),
  });
  const list = types.data ?? [];
  if (list.length === 0) return null;
  return (
    <section className="fisc-block" data-payment-mapping="">
      <h2>{t("badi.paymentMapTitle")}</h2>
      <p className="help">{t("badi.paymentMapHint")}</p>
      {list.map((p) => (
        <div className="field" key={p.id}>
          <label htmlFor={`pm-${p.id}`}>{p.name}</label>
          <select
            id={`pm-${p.id}`}
            value={p.fiscalPaymentType === null || p.fiscalPaymentType === undefined ? "" : String(p.fiscalPaymentType)}
            onChange={(e) => update.mutate({ id: p.id, fiscalPaymentType: e.target.value === "" ? null : Number(e.target.value) })}
          >
            <option value="">{t("badi.paymentMapUnmapped")}</option>
            {PURS_TYPES.map((n) => (
              <option key={n} value={n}>
                {t(`badi.purs${n}`)}
              </option>
            ))}
          </select>
        </div>
      ))}
    </section>
  );
}

function LabelUsage(props: { skuByLabel: Readonly<Record<string, string>>; ticketSku: string }) {
  const t = useTranslations("settings");
  const usage = useQuery({ queryKey: USAGE_KEY, queryFn: () => api.settings.getBadiTaxLabelUsage({}), retry: false, staleTime: TAX_LABELS_FRESH_MS });
  if (!usage.data) return null;
  const used = usage.data.labels.filter((l) => l.eventCount > 0 || l.priceZoneCount > 0);
  if (used.length === 0) return <p className="help" data-label-usage="">{t("badi.labelUsageNone")}</p>;
  const usedSet = new Set(used.map((l) => l.label));
  const stranded = Object.entries(props.skuByLabel).filter(([label, sku]) => sku.trim() !== "" && !usedSet.has(label)).map(([label]) => label);
  return (
    <div className="fisc-block" data-label-usage="">
      <ul>
        {used.map((l) => {
          const sku = props.skuByLabel[l.label]?.trim() ?? "";
          return (
            <li key={l.label} data-used-label={l.label}>
              <strong>{l.label}</strong>: {[t("badi.labelUsageEvents", { count: l.eventCount }), t("badi.labelUsageZones", { count: l.priceZoneCount })].join(", ")} —{" "}
              {sku !== "" ? t("badi.labelUsageMapped", { sku }) : t("badi.labelUsageUnmapped")}
              {sku === "" ? <p className="help">{t("badi.labelUsageWarning", { sku: props.ticketSku.trim() || "—" })}</p> : null}
            </li>
          );
        })}
      </ul>
      {stranded.length > 0 ? <p className="help">{t("badi.labelUsageStranded", { labels: stranded.join(", ") })}</p> : null}
    </div>
  );
}

export default function BadiPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: BADI_KEY, queryFn: () => api.settings.getBadiSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? badiFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm<BadiForm>(EMPTY_BADI_FORM, loaded);
  const labels = useFiscalTaxLabelOptions();
  const deviceLabels = useMemo(() => labels.options.map((o) => o.value).filter((v) => !labels.badiOnlyLabels.includes(v)), [labels.options, labels.badiOnlyLabels]);
  const [tried, setTried] = useState(false);
  const [newLabel, setNewLabel] = useState("");
  const [labelError, setLabelError] = useState<string | null>(null);
  const baseRef = useRef<HTMLInputElement | null>(null);
  const skuRef = useRef<HTMLInputElement | null>(null);
  const v = form.values;
  const errors = badiErrors(v);
  const mode = endpointMode(v.baseUrl);

  const save = useMutation({
    mutationFn: (values: BadiForm) => api.settings.updateBadiSettings(badiSaveInput(values)),
    onSuccess: (answer) => {
      client.setQueryData(BADI_KEY, answer);
      form.reset(badiFormOf(answer));
      setTried(false);
      void refreshGroups(client, ["settings"]);
      toast.success(t("badi.saved"));
    },
    onError: (error) => toast.error(`${t("badi.saveError")}: ${messageOf(error)}`),
  });

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) return;
    setTried(true);
    if (hasErrors(errors)) {
      toast.error(t("form.fixFields"));
      (errors.baseUrl ? baseRef : skuRef).current?.focus();
      return;
    }
    save.mutate(v);
  };

  const add = () => {
    const result = addLabel(deviceLabels, v.skuByLabel, newLabel);
    if (result.ok) {
      form.set("skuByLabel", result.skuByLabel);
      setNewLabel("");
      setLabelError(null);
    } else if (result.reason === "duplicate") {
      setLabelError(t("badi.skuByLabelDuplicate"));
    }
  };

  if (settings.isError) return <SettingsLoadError page="badi" title={t("badi.loadError")} error={settings.error} />;
  const data = settings.data;
  const rows = labelRows(deviceLabels, v.skuByLabel);
  return (
    <section className="settings-page" data-badi-page="">
      <PageHeader title={t("badi.title")} description={t("badi.description")} />
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate data-badi-form="">
          <label className="check">
            <input type="checkbox" checked={v.enabled} onChange={(e) => form.set("enabled", e.target.checked)} />
            {t("badi.enabled")}
          </label>
          <TextField
            id="badi-base-url"
            label={t("badi.baseUrl")}
            inputRef={baseRef}
            placeholder="http://192.168.1.20:8080"
            value={v.baseUrl}
            error={tried && errors.baseUrl ? t("badi.baseUrlError") : null}
            help={<span data-endpoint-mode={mode}>{mode === "local" ? t("badi.modeLocal") : mode === "cloud" ? t("badi.modeCloud") : t("badi.baseUrlHint")}</span>}
            onValue={(x) => form.set("baseUrl", x)}
          />
          <TextField id="badi-ticket-sku" label={t("badi.ticketSku")} inputRef={skuRef} inputMode="numeric" placeholder="101" value={v.ticketSku} error={tried && errors.ticketSku ? t("badi.ticketSkuError") : null} onValue={(x) => form.set("ticketSku", x)} />

          <section className="fisc-block" data-sku-by-label="">
            <h2>{t("badi.skuByLabelTitle")}</h2>
            <p className="help">{t("badi.skuByLabelHint")}</p>
            {deviceLabels.length === 0 ? <p className="help">{t("badi.skuByLabelNoDevice")}</p> : null}
            {rows.map((row) => (
              <div className="field" key={row.label} data-label-row={row.label}>
                <label htmlFor={`sku-${row.label}`}>
                  {row.label} {row.notOnDevice ? <span className="help">({t("badi.skuByLabelNotOnDevice")})</span> : null}
                </label>
                <input id={`sku-${row.label}`} inputMode="numeric" value={v.skuByLabel[row.label] ?? ""} aria-invalid={tried && errors.labels?.includes(row.label) ? "true" : undefined} onChange={(e) => form.set("skuByLabel", { ...v.skuByLabel, [row.label]: e.target.value })} />
                {tried && errors.labels?.includes(row.label) ? <p className="field-error">{t("badi.skuByLabelError")}</p> : null}
              </div>
            ))}
            <div className="fisc-row">
              <input
                aria-label={t("badi.skuByLabelNew")}
                placeholder={t("badi.skuByLabelNew")}
                value={newLabel}
                onChange={(e) => setNewLabel(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    add();
                  }
                }}
              />
              <button type="button" className="btn" onClick={add}>
                {t("badi.skuByLabelAdd")}
              </button>
            </div>
            {labelError ? <p className="field-error">{labelError}</p> : null}
            <LabelUsage skuByLabel={v.skuByLabel} ticketSku={v.ticketSku} />
          </section>

          <div className="field">
            <label htmlFor="badi-payment">{t("badi.defaultPayment")}</label>
            <select id="badi-payment" value={v.defaultPayment} onChange={(e) => form.set("defaultPayment", e.target.value as "cash" | "card")}>
              <option value="cash">{t("badi.paymentCash")}</option>
              <option value="card">{t("badi.paymentCard")}</option>
            </select>
            <p className="help">{t("badi.defaultPaymentHint")}</p>
          </div>

          {mode === "cloud" ? (
            <div className="form-grid" data-cloud-credentials="">
              <SecretField
                id="badi-token"
                label={t("badi.authToken")}
                placeholder={data.hasAuthToken ? t("badi.authTokenReplacePlaceholder") : t("badi.authTokenPlaceholder")}
                value={v.authToken}
                help={data.hasAuthToken ? t("badi.authTokenConfigured") : null}
                onValue={(x) => form.set("authToken", x)}
              />
              <TextField id="badi-client-id" label={t("badi.clientId")} value={v.clientId} onValue={(x) => form.set("clientId", x)} />
              <TextField id="badi-store-id" label={t("badi.storeId")} value={v.storeId} help={t("badi.storeIdHint")} onValue={(x) => form.set("storeId", x)} />
            </div>
          ) : null}

          <SaveBar dirty={form.dirty} saving={save.isPending} onDiscard={() => { form.discard(); setTried(false); }} />
        </form>
      )}
      <PaymentMapping />
      <LeaveGuard dirty={form.dirty} />
    </section>
  );
}

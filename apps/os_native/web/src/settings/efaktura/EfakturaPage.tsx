// "/settings/efaktura": the national e-invoicing service's address and API key (write-only) over the
// shared settings form, the webhook address to give SEF, and a SEF synchronisation of a period,
// queued on the back end and followed to its end.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, Loader2 } from "lucide-react";
import { useMemo, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf } from "../../banking/refresh";
import { SecretField, TextField } from "../../blocks/fields";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { jobTexts } from "../../fiscal/fiscalize";
import { runJobWithProgress } from "../../fiscal/jobs";
import { toastNotices } from "../../fiscal/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { httpUrlOrEmpty } from "../fieldRules";
import { useSettingsForm } from "../useSettingsForm";
import { defaultSyncPeriod, EMPTY_SEF_FORM, SEF_STATUSES, sefFormOf, sefSaveInput } from "./rules";

const SEF_SETTINGS_KEY = queryKey("settings.getEfakturaSettings", {});

function SefSync() {
  const t = useTranslations("settings");
  const tPos = useTranslations("pos");
  const [period, setPeriod] = useState(() => defaultSyncPeriod(new Date()));
  const [status, setStatus] = useState("");
  const [running, setRunning] = useState(false);
  const sync = async () => {
    setRunning(true);
    try {
      const answer = await api.settings.syncSef({ ...period, ...(status ? { status } : {}) });
      await runJobWithProgress({
        jobId: answer.jobId,
        read: (jobId) => api.jobs.getStatus({ jobId }),
        notices: toastNotices,
        texts: jobTexts(tPos),
        loadingMessage: t("sef.sync.resultQueued"),
      }).catch(() => undefined);
    } catch (error) {
      toast.error(`${t("sef.sync.error")}: ${messageOf(error)}`);
    } finally {
      setRunning(false);
    }
  };
  return (
    <section className="fisc-block" data-sef-sync="">
      <h2>{t("sef.sync.title")}</h2>
      <p className="help">{t("sef.sync.description")}</p>
      <div className="form-grid">
        <div className="field">
          <label htmlFor="sef-from">{t("sef.sync.dateFrom")}</label>
          <input id="sef-from" type="date" value={period.dateFrom} onChange={(e) => setPeriod((p) => ({ ...p, dateFrom: e.target.value }))} />
        </div>
        <div className="field">
          <label htmlFor="sef-to">{t("sef.sync.dateTo")}</label>
          <input id="sef-to" type="date" value={period.dateTo} onChange={(e) => setPeriod((p) => ({ ...p, dateTo: e.target.value }))} />
        </div>
        <div className="field">
          <label htmlFor="sef-status">{t("sef.sync.status")}</label>
          <select id="sef-status" value={status} onChange={(e) => setStatus(e.target.value)}>
            <option value="">{t("sef.sync.statusPlaceholder")}</option>
            {SEF_STATUSES.map((s) => (
              <option key={s} value={s}>
                {t(`sef.sync.statuses.${s}`)}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div>
        <button type="button" className="btn primary" disabled={running || period.dateFrom === "" || period.dateTo === ""} onClick={() => void sync()}>
          {running ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
          {running ? t("sef.sync.syncing") : t("sef.sync.syncButton")}
        </button>
      </div>
    </section>
  );
}

export default function EfakturaPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: SEF_SETTINGS_KEY, queryFn: () => api.settings.getEfakturaSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? sefFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm(EMPTY_SEF_FORM, loaded);
  const [touched, setTouched] = useState(false);
  const [tried, setTried] = useState(false);
  const urlInput = useRef<HTMLInputElement | null>(null);
  const urlOk = httpUrlOrEmpty(form.values.baseUrl);

  const save = useMutation({
    mutationFn: () => api.settings.updateEfakturaSettings(sefSaveInput(form.values, form.baseline ?? EMPTY_SEF_FORM)),
    onSuccess: (answer) => {
      client.setQueryData(SEF_SETTINGS_KEY, (old: typeof settings.data) => ({ ...old, ...answer }));
      form.reset(sefFormOf(answer));
      setTried(false);
      setTouched(false);
      void client.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "settings" });
      toast.success(t("efaktura.saved"));
    },
    onError: (error) => toast.error(`${t("efaktura.saveError")}: ${messageOf(error)}`),
  });

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) {
      return;
    }
    setTried(true);
    if (!urlOk) {
      toast.error(t("form.fixFields"));
      urlInput.current?.focus();
      return;
    }
    save.mutate();
  };

  if (settings.isError) {
    return <SettingsLoadError page="efaktura" title={t("efaktura.loadError")} error={settings.error} />;
  }
  const data = settings.data;
  const showUrlError = !urlOk && (touched || tried);
  const copy = async (url: string) => {
    try {
      await navigator.clipboard.writeText(url);
      toast.success(t("efaktura.webhookUrlCopied"));
    } catch (error) {
      toast.error(messageOf(error));
    }
  };

  return (
    <section className="settings-page" data-efaktura-page="">
      <PageHeader title={t("efaktura.title")} description={t("efaktura.description")} />
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate data-efaktura-form="">
          <div className="form-grid">
            <TextField
              id="sef-base-url"
              label={t("efaktura.baseUrl")}
              inputRef={urlInput}
              type="url"
              placeholder="https://efaktura.mfin.gov.rs"
              value={form.values.baseUrl}
              error={showUrlError ? t("form.errors.url") : null}
              help={t("efaktura.baseUrlHelp")}
              onValue={(text) => form.set("baseUrl", text)}
              onBlur={() => setTouched(true)}
            />
            <SecretField
              id="sef-api-key"
              label={t("efaktura.apiKey")}
              autoComplete="off"
              value={form.values.apiKey}
              disabled={form.values.clearKey}
              onValue={(text) => form.set("apiKey", text)}
              help={
                data.hasApiKey && data.apiKeyMasked ? (
                  <>
                    {form.values.clearKey ? t("efaktura.apiKeyRemovePending") : t("efaktura.apiKeyStored", { value: data.apiKeyMasked })}{" "}
                    {form.values.clearKey ? null : (
                      <button type="button" className="btn" onClick={() => form.setAll({ ...form.values, apiKey: "", clearKey: true })}>
                        {t("efaktura.apiKeyRemove")}
                      </button>
                    )}
                  </>
                ) : (
                  t("efaktura.apiKeyHelp")
                )
              }
            />
          </div>
          {data.webhookUrl ? (
            <div className="field">
              <label htmlFor="sef-webhook">{t("efaktura.webhookUrl")}</label>
              <div className="fisc-row">
                <input id="sef-webhook" readOnly value={data.webhookUrl} />
                <button type="button" className="btn" onClick={() => void copy(data.webhookUrl!)} aria-label={t("efaktura.webhookUrlCopy")}>
                  <Copy size={14} aria-hidden="true" /> {t("efaktura.webhookUrlCopy")}
                </button>
              </div>
              <p className="help">{t("efaktura.webhookUrlHelp")}</p>
            </div>
          ) : null}
          <SaveBar
            dirty={form.dirty}
            saving={save.isPending}
            onDiscard={() => {
              form.discard();
              setTried(false);
              setTouched(false);
            }}
          />
        </form>
      )}
      <SefSync />
      <LeaveGuard dirty={form.dirty} />
    </section>
  );
}

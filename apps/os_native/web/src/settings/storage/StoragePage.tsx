// "/settings/storage": where the organisation's files are kept, over the shared settings form, and the
// organisation's own bucket made on request. The access key pair is the service's: never sent.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { TextField } from "../../blocks/fields";
import { Banner, PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { EMPTY_STORAGE_FORM, storageErrors, storageFormOf, storageSaveInput, type StorageForm } from "./rules";

const STORAGE_KEY = queryKey("settings.getStorageSettings", {});

export default function StoragePage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: STORAGE_KEY, queryFn: () => api.settings.getStorageSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? storageFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm(EMPTY_STORAGE_FORM, loaded);
  const [tried, setTried] = useState(false);
  const bucketInput = useRef<HTMLInputElement | null>(null);
  const endpointInput = useRef<HTMLInputElement | null>(null);
  const errors = storageErrors(form.values);
  const refresh = () => void refreshGroups(client, ["settings"]);

  const save = useMutation({
    mutationFn: (values: StorageForm & { provider: "local" | "s3" }) => api.settings.updateStorageSettings(storageSaveInput(values)),
    onSuccess: (answer) => {
      client.setQueryData(STORAGE_KEY, answer);
      form.reset(storageFormOf(answer));
      setTried(false);
      refresh();
      toast.success(t("storage.saved"));
    },
    onError: (error) => toast.error(`${t("storage.saveError")}: ${messageOf(error)}`),
  });
  const provision = useMutation({
    mutationFn: () => api.settings.provisionOrganizationStorage({}),
    onSuccess: (answer) => {
      client.setQueryData(STORAGE_KEY, answer);
      form.reset(storageFormOf(answer));
      refresh();
      toast.success(answer.bucket ? t("storage.bucketCreated", { bucket: answer.bucket }) : t("storage.saved"));
    },
    onError: (error) => toast.error(`${t("storage.provisionError")}: ${messageOf(error)}`),
  });

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) {
      return;
    }
    setTried(true);
    const values = form.values;
    if (values.provider === "") {
      toast.error(t("storage.notConfigured"));
      return;
    }
    if (errors.bucket || errors.endpoint) {
      toast.error(t("form.fixFields"));
      (errors.bucket ? bucketInput : endpointInput).current?.focus();
      return;
    }
    save.mutate({ ...values, provider: values.provider });
  };

  if (settings.isError) {
    return <SettingsLoadError page="storage" title={t("storage.loadError")} error={settings.error} />;
  }
  const data = settings.data;
  const createButton = (
    <button type="button" className="btn" disabled={provision.isPending} onClick={() => provision.mutate()} data-create-bucket="">
      {provision.isPending ? t("form.saving") : t("storage.createBucket")}
    </button>
  );
  const v = form.values;
  return (
    <section className="settings-page" data-storage-page="">
      <PageHeader title={t("storage.title")} description={t("storage.description")} />
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate data-storage-form="">
          {!data.configured && data.canAutoProvision ? (
            <Banner tone="info" action={createButton}>
              {t("storage.notConfigured")}
            </Banner>
          ) : null}
          {data.configured && data.provider === "s3" && data.bucket ? (
            <section className="fisc-block" data-bucket-box="">
              <h2>{t("storage.bucketTitle")}</h2>
              <p className="help">{t("storage.bucketDescription")}</p>
              <dl className="facts">
                <dt>{t("storage.bucket")}</dt>
                <dd>{data.bucket}</dd>
                {data.region ? (
                  <>
                    <dt>{t("storage.region")}</dt>
                    <dd>{data.region}</dd>
                  </>
                ) : null}
                {data.endpoint ? (
                  <>
                    <dt>{t("storage.endpoint")}</dt>
                    <dd>{data.endpoint}</dd>
                  </>
                ) : null}
              </dl>
            </section>
          ) : null}
          <div className="form-grid">
            <div className="field">
              <label htmlFor="storage-provider">{t("storage.provider")}</label>
              <select id="storage-provider" value={v.provider} onChange={(e) => form.set("provider", e.target.value as StorageForm["provider"])}>
                <option value="">{t("storage.selectProvider")}</option>
                <option value="local">{t("storage.local")}</option>
                <option value="s3">{t("storage.s3")}</option>
              </select>
            </div>
            <TextField
              id="storage-limit"
              label={t("storage.limit")}
              type="number"
              min={1}
              placeholder="500"
              value={v.limitMb}
              onValue={(text) => form.set("limitMb", text)}
              help={t("storage.limitHelp")}
            />
            {v.provider === "local" ? (
              <TextField id="storage-base-path" label={t("storage.basePath")} placeholder="./storage" value={v.basePath} onValue={(text) => form.set("basePath", text)} />
            ) : null}
            {v.provider === "s3" ? (
              <>
                <TextField
                  id="storage-bucket"
                  label={t("storage.bucket")}
                  inputRef={bucketInput}
                  placeholder="my-bucket"
                  value={v.bucket}
                  error={tried && errors.bucket ? t("form.errors.required") : null}
                  onValue={(text) => form.set("bucket", text)}
                />
                <TextField id="storage-region" label={t("storage.region")} placeholder="us-east-1" value={v.region} onValue={(text) => form.set("region", text)} />
                <TextField
                  id="storage-endpoint"
                  label={t("storage.endpoint")}
                  inputRef={endpointInput}
                  type="url"
                  value={v.endpoint}
                  error={tried && errors.endpoint ? t("form.errors.fullUrl") : null}
                  help={t("storage.endpointHelp")}
                  onValue={(text) => form.set("endpoint", text)}
                />
              </>
            ) : null}
          </div>
          <SaveBar
            dirty={form.dirty}
            saving={save.isPending}
            extra={data.configured && data.canAutoProvision && v.provider === "s3" ? createButton : undefined}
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

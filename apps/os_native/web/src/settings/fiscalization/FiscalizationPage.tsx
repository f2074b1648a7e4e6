// "/settings/fiscalization": how the organisation fiscalizes (device type, V-SDC certificate,
// environment, payment-method policy) over the shared settings form, the live device status and,
// inside the desktop program, this machine's fiscal processor and receipt printer.
import "../../styles/blocks.css";
import "./fiscalization.css";

import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { PageHeader } from "../../blocks/parts";
import type { FiscalizationSettings } from "../../contract/settings.integrations";
import type { StatusSnapshot } from "../../fiscal/deviceStatus";
import { FISCAL_SETTINGS_KEY, SDC_STATUS_KEY, useVerifyPin } from "../../fiscal/deviceServices";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import { processorControls } from "./controls";
import { LanAccessBlock, PinBlock, ProcessorBlock, ReaderBlock, useProcessorState } from "./ProcessorBlocks";
import { ReceiptPrinterBlock } from "./ReceiptPrinterBlock";
import {
  acceptsCertificateFile,
  bytesToBase64,
  EMPTY_FISCAL_FORM,
  extrasAfterTypeChange,
  extrasChanged,
  extrasResetKey,
  fiscalFormOf,
  LPFR_ENDPOINT,
  NO_EXTRAS,
  saveInput,
  sdcTypeOf,
  type Extras,
} from "./rules";
import { StatusBlock, useSdcStatus } from "./StatusBlock";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// After a save every cached settings and device answer is stale.
function markStale(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ predicate: (q) => Array.isArray(q.queryKey[0]) && ["settings", "pos"].includes(String(q.queryKey[0][0])) });
}

export default function FiscalizationPage() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const controls = useMemo(() => processorControls(), []);
  const settings = useQuery({ queryKey: FISCAL_SETTINGS_KEY, queryFn: () => api.settings.getFiscalizationSettings({}), retry: false });
  const stored = settings.data;
  const loaded = useMemo(() => (stored ? fiscalFormOf(stored) : null), [stored]);
  const form = useSettingsForm(EMPTY_FISCAL_FORM, loaded);
  const [extras, setExtras] = useState<Extras>(NO_EXTRAS);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const resetKey = extrasResetKey(stored);
  useEffect(() => setExtras(NO_EXTRAS), [resetKey]);

  const hasEndpoint = (stored?.apiEndpoint ?? "").trim() !== "";
  const status = useSdcStatus(hasEndpoint);
  const snapshot = status.data as StatusSnapshot | undefined;
  const reachable = snapshot?.reachable === true;
  const cardOk = snapshot?.status?.cardConnected !== false;
  const processor = useProcessorState(controls);
  const pin = useVerifyPin();

  // Every card event re-reads the status, the figures and the readers.
  const { refreshFigures, scanReaders } = processor;
  useEffect(() => {
    if (!controls) {
      return;
    }
    return controls.subscribeCardStatus(() => {
      void client.invalidateQueries({ queryKey: SDC_STATUS_KEY });
      refreshFigures();
      scanReaders();
    });
  }, [controls, client, refreshFigures, scanReaders]);

  const save = useMutation({
    mutationFn: (input: Parameters<typeof api.settings.updateFiscalizationSettings>[0]) => api.settings.updateFiscalizationSettings(input),
    onSuccess: async (answer: FiscalizationSettings) => {
      client.setQueryData(FISCAL_SETTINGS_KEY, answer);
      form.reset(fiscalFormOf(answer));
      setExtras(NO_EXTRAS);
      void markStale(client);
      try {
        const read = await client.fetchQuery({ queryKey: SDC_STATUS_KEY, queryFn: () => api.pos.getSdcStatus({}), staleTime: 0, retry: false });
        if (read.reachable === true) {
          toast.success(t("fiscalization.statusReachableToast"));
        } else {
          toast.warning(t("fiscalization.statusUnreachableToast"));
        }
      } catch {
        toast.warning(t("fiscalization.statusUnreachableToast"));
      }
    },
    onError: (error) => toast.error(`${t("fiscalization.saveError")}: ${messageOf(error)}`),
  });
  const policy = useMutation({
    mutationFn: (restrictedPaymentTypes: boolean) => api.settings.updateFiscalizationSettings({ restrictedPaymentTypes }),
    onSuccess: (answer: FiscalizationSettings) => {
      client.setQueryData(FISCAL_SETTINGS_KEY, answer);
      toast.success(t("fiscalization.paymentMethodsSaved"));
    },
    onError: (error) => toast.error(`${t("fiscalization.saveError")}: ${messageOf(error)}`),
  });

  const dirty = form.dirty || extrasChanged(extras);
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!dirty || save.isPending) {
      return;
    }
    const decision = saveInput(form.values, extras, stored);
    if (!decision.ok) {
      toast.error(t(`fiscalization.${decision.error}`));
      return;
    }
    save.mutate(decision.input);
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) {
      return;
    }
    if (!acceptsCertificateFile(file.name)) {
      toast.error(t("fiscalization.certificateWrongFile"));
      return;
    }
    const base64 = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
    setExtras((x) => ({ ...x, file: { base64, fileName: file.name }, clear: false }));
  };

  if (settings.isError) {
    return <SettingsLoadError page="fiscalization" title={t("fiscalization.loadError")} error={settings.error} />;
  }
  if (!stored) {
    return (
      <section className="settings-page" data-fiscalization-page="">
        <PageHeader title={t("fiscalization.title")} description={t("fiscalization.description")} />
        <span className="skeleton" />
      </section>
    );
  }

  const type = form.values.sdcType;
  const hasStoredCert = stored.hasCertificate === true;
  const fileLabel = extras.file?.fileName ?? (hasStoredCert && !extras.clear ? (stored.certificateFileName ?? t("fiscalization.certificateInstalled")) : t("fiscalization.certificateNone"));
  const environment = stored.environment === "production" ? t("fiscalization.environmentProduction") : stored.environment === "sandbox" ? t("fiscalization.environmentSandbox") : null;
  const masked = (value: string | null | undefined) => (value ? <p className="help">{t("fiscalization.storedMasked", { value })}</p> : null);

  return (
    <section className="settings-page" data-fiscalization-page="">
      <PageHeader title={t("fiscalization.title")} description={t("fiscalization.description")} />
      <StatusBlock query={status} hasEndpoint={hasEndpoint} esdc={sdcTypeOf(stored.sdcType) === "e-sdc"} />
      <form className="settings-form" onSubmit={submit} noValidate data-fiscalization-form="">
        <div className="form-grid">
          <div className="field">
            <label htmlFor="fisc-type">{t("fiscalization.sdcType")}</label>
            <select
              id="fisc-type"
              value={type}
              onChange={(e) => {
                const next = sdcTypeOf(e.target.value);
                form.set("sdcType", next);
                setExtras((x) => extrasAfterTypeChange(x, next));
              }}
            >
              <option value="" disabled>
                {t("fiscalization.sdcTypePlaceholder")}
              </option>
              <option value="v-sdc">{t("fiscalization.sdcTypeVsdc")}</option>
              <option value="e-sdc">{t("fiscalization.sdcTypeEsdc")}</option>
            </select>
            <p className="help">{t("fiscalization.sdcTypeHelp")}</p>
            {type !== "v-sdc" && hasStoredCert ? <p className="help">{t("fiscalization.certificateDormantHelp")}</p> : null}
          </div>
          {type !== "" ? (
            <div className="field">
              <label htmlFor="fisc-endpoint">{t("fiscalization.apiEndpoint")}</label>
              <input
                id="fisc-endpoint"
                readOnly
                value={type === "e-sdc" ? LPFR_ENDPOINT : (stored.certificateVsdcUrlFromCert ?? "")}
                placeholder={type === "v-sdc" ? t("fiscalization.apiEndpointFromCertPlaceholder") : undefined}
              />
              <p className="help">{t(type === "e-sdc" ? "fiscalization.apiEndpointFixedLpfrHelp" : "fiscalization.endpointFromCertificateHelp")}</p>
            </div>
          ) : null}
        </div>
        {type === "v-sdc" ? (
          <div className="fisc-block" data-certificate-block="">
            <h2>{t("fiscalization.certificateTitle")}</h2>
            <p className="help">{t("fiscalization.certificateDescription")}</p>
            <div className="fisc-row">
              <button type="button" className="btn" onClick={() => fileInput.current?.click()}>
                {t("fiscalization.certificateChoose")}
              </button>
              <input ref={fileInput} type="file" accept=".pfx,.p12" hidden aria-label={t("fiscalization.certificateFile")} onChange={(e) => void chooseFile(e)} data-certificate-input="" />
              <span data-certificate-name="">{fileLabel}</span>
              {hasStoredCert || extras.file ? (
                <button type="button" className="btn danger" disabled={extras.clear && !extras.file} onClick={() => setExtras({ ...NO_EXTRAS, clear: hasStoredCert })}>
                  {t("fiscalization.certificateClear")}
                </button>
              ) : null}
            </div>
            {extras.clear ? <p className="help">{t("fiscalization.certificateClearPending")}</p> : null}
            <div className="form-grid">
              <div className="field">
                <label htmlFor="fisc-cert-password">{t("fiscalization.certificatePassword")}</label>
                <input id="fisc-cert-password" type="password" autoComplete="new-password" value={extras.password} onChange={(e) => setExtras((x) => ({ ...x, password: e.target.value }))} />
                {masked(stored.certificatePasswordMasked)}
              </div>
              <div className="field">
                <label htmlFor="fisc-cert-pak">{t("fiscalization.certificatePak")}</label>
                <input id="fisc-cert-pak" type="password" autoComplete="off" value={extras.pak} onChange={(e) => setExtras((x) => ({ ...x, pak: e.target.value }))} />
                {masked(stored.certificatePakMasked)}
              </div>
            </div>
            {stored.endpointFromCertificate && hasStoredCert ? (
              <dl className="fisc-details">
                {(
                  [
                    ["certificateVsdcUrl", stored.certificateVsdcUrlFromCert],
                    ["certificateTaxCoreUrl", stored.certificateTaxCoreApiUrlFromCert],
                    ["certificateSubject", stored.certificateSubjectFromCert],
                  ] as const
                )
                  .filter(([, v]) => v)
                  .map(([key, v]) => (
                    <div key={key}>
                      <dt>{t(`fiscalization.${key}`)}</dt>
                      <dd>{v}</dd>
                    </div>
                  ))}
              </dl>
            ) : null}
          </div>
        ) : null}
        <div className="form-grid">
          <div className="field">
            <label htmlFor="fisc-environment">{t("fiscalization.environment")}</label>
            <input
              id="fisc-environment"
              readOnly
              value={environment ? `${environment}${stored.envEnvironmentName ? ` \u2014 ${stored.envEnvironmentName}` : ""}` : t("fiscalization.environmentUnknown")}
            />
            <p className="help">{t("fiscalization.environmentDetectedHelp")}</p>
          </div>
          <div className="field">
            <label htmlFor="fisc-payments">{t("fiscalization.paymentMethods")}</label>
            <select id="fisc-payments" value={stored.restrictedPaymentTypes ? "restricted" : "all"} disabled={policy.isPending} onChange={(e) => policy.mutate(e.target.value === "restricted")}>
              <option value="all">{t("fiscalization.paymentMethodsAll")}</option>
              <option value="restricted">{t("fiscalization.paymentMethodsRestricted")}</option>
            </select>
          </div>
        </div>
        <SaveBar
          dirty={dirty}
          saving={save.isPending}
          onDiscard={() => {
            form.discard();
            setExtras(NO_EXTRAS);
          }}
        />
      </form>
      {type === "e-sdc" ? (
        <>
          {hasEndpoint ? (
            <PinBlock
              ready={reachable && cardOk}
              reachable={reachable}
              cardOk={cardOk}
              tries={processor.figures.pinTries}
              verify={pin.verify}
              after={() => {
                void status.refetch();
                refreshFigures();
              }}
            />
          ) : null}
          {controls ? (
            <ReaderBlock controls={controls} readers={processor.readers} selected={processor.selected} onScan={scanReaders} onChosen={processor.setSelected} />
          ) : null}
          {controls && processor.lan ? <LanAccessBlock controls={controls} status={processor.lan} onChanged={processor.setLan} /> : null}
        </>
      ) : null}
      {controls ? <ReceiptPrinterBlock /> : null}
      {type === "e-sdc" && controls ? (
        <ProcessorBlock controls={controls} figures={processor.figures} onRefresh={refreshFigures} afterAudit={() => void status.refetch()} />
      ) : null}
      <LeaveGuard dirty={dirty} />
    </section>
  );
}

// "/settings/events": the organisation's ticketing settings in four tabs (embed kit, card gateway,
// ticket printing with the template designer, seat map look). The tab lives in the address and is
// replaced, not pushed; leaving a tab with unsaved changes asks first.
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "../integrations.css";
import "./ticketing.css";

import { useNavigate, useSearch } from "@tanstack/react-router";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { api, sessionToken } from "../../app/services";
import { messageOf, refreshGroups } from "../../banking/refresh";
import { shell } from "../../bridge/commands";
import { isDesktopHost } from "../../bridge/host";
import { TextField } from "../../blocks/fields";
import { PageHeader } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import type { SeatMapConfig, TicketPrintOptions, TicketPrintSettings } from "../../contract/shared";
import { DEFAULT_SEAT_MAP_CONFIG, SEAT_STATES } from "../../events/seatMap/geometry";
import { deleteReferenceImage, loadReferenceImage, uploadReferenceImage, type ReferenceImagePorts } from "../../events/tickets/designer/referenceImage";
import { TemplateDesigner } from "../../events/tickets/designer/TemplateDesigner";
import { PRINT_SETTINGS_KEY, ticketPrinter } from "../../events/tickets/printerService";
import { defaultPrintSettings } from "../../events/tickets/ticketPrinter";
import { DEFAULT_SEATING_NOTE, defaultTemplate, resolvePrintOptions } from "../../events/tickets/tsplCompiler";
import { useTranslations } from "../../i18n/MessageProvider";
import { LeaveGuard, SaveBar, SettingsLoadError, UnsavedChangesProvider, useGuardedTabs, useReportUnsaved } from "../SaveBar";
import { useSettingsForm } from "../useSettingsForm";
import {
  EMPTY_MSU_FORM,
  EMPTY_SDK_FORM,
  initCommandsOf,
  msuErrors,
  msuFormOf,
  msuSaveInput,
  NUMERIC_OPTIONS,
  numericOption,
  PAPER_DOTS,
  portOf,
  printSaveInput,
  sdkErrors,
  sdkFormOf,
  sdkSaveInput,
  secretEdit,
  TABS,
  tabOf,
  templateOf,
  withDefaultPrintOptions,
  withNetworkPrinter,
  withPaperWidth,
  withPrinterLanguage,
  withPrintOption,
  withQueuePrinter,
  type MsuForm,
  type SdkForm,
  type SecretEdit,
  type Tab,
} from "./rules";

const SDK_KEY = queryKey("settings.getSdkSettings", {});
const MSU_KEY = queryKey("settings.getMsuSettings", {});
const MAP_KEY = queryKey("settings.getEvSeatMapConfig", {});
const PRINTERS_FRESH_MS = 30_000;

// A write-only secret: never pre-filled; a stored one can be cleared on purpose.
function SecretEditor(props: { id: string; label: string; placeholder: string; has: boolean; masked: string | null | undefined; edit: SecretEdit; onEdit: (e: SecretEdit) => void; help?: ReactNode }) {
  const t = useTranslations("settings");
  return (
    <div className="field">
      <label htmlFor={props.id}>{props.label}</label>
      <input
        id={props.id}
        type="password"
        autoComplete="new-password"
        placeholder={props.edit.clear ? t("ticketing.secretWillClear") : props.placeholder}
        value={props.edit.typed}
        disabled={props.edit.clear}
        onChange={(e) => props.onEdit(secretEdit(e.target.value, false))}
      />
      {props.has ? (
        <p className="help">
          {t("ticketing.secretStored")} <code>{props.masked ?? ""}</code>{" "}
          <button type="button" className="btn small" data-clear-secret={props.id} onClick={() => props.onEdit(secretEdit("", !props.edit.clear))}>
            {props.edit.clear ? t("ticketing.secretKeep") : t("ticketing.secretClear")}
          </button>
        </p>
      ) : null}
      {props.help ? <p className="help">{props.help}</p> : null}
    </div>
  );
}

function SdkTab() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: SDK_KEY, queryFn: () => api.settings.getSdkSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? sdkFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm<SdkForm>(EMPTY_SDK_FORM, loaded);
  useReportUnsaved(form.dirty);
  const [tried, setTried] = useState(false);
  const originsRef = useRef<HTMLTextAreaElement | null>(null);
  const returnRef = useRef<HTMLInputElement | null>(null);
  const errors = sdkErrors(form.values);
  const save = useMutation({
    mutationFn: (values: SdkForm) => api.settings.updateSdkSettings(sdkSaveInput(values)),
    onSuccess: (answer) => {
      client.setQueryData(SDK_KEY, answer);
      form.reset(sdkFormOf(answer));
      setTried(false);
      void refreshGroups(client, ["settings"]);
      toast.success(t("ticketing.sdkSaved"));
    },
    onError: (error) => toast.error(`${t("ticketing.sdkSaveError")}: ${messageOf(error)}`),
  });
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) return;
    setTried(true);
    if (errors.origins || errors.returnUrl) {
      toast.error(t("form.fixFields"));
      (errors.origins ? originsRef.current : returnRef.current)?.focus();
      return;
    }
    save.mutate(form.values);
  };
  if (settings.isError) return <SettingsLoadError page="sdk" title={t("ticketing.sdkLoadError")} error={settings.error} />;
  const data = settings.data;
  const v = form.values;
  return (
    <section className="fisc-block" data-sdk-tab="">
      <LeaveGuard dirty={form.dirty} />
      <h2>{t("ticketing.sdkTitle")}</h2>
      <p className="help">{t("ticketing.sdkDescription")}</p>
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate>
          <TextField id="sdk-site-key" label={t("ticketing.siteKey")} placeholder="pk_live_…" value={v.siteKey} onValue={(x) => form.set("siteKey", x)} help={t("ticketing.siteKeyHelp")} />
          <div className="field">
            <label htmlFor="sdk-origins">{t("ticketing.allowedOrigins")}</label>
            <textarea id="sdk-origins" ref={originsRef} rows={5} value={v.allowedOrigins} aria-invalid={tried && errors.origins ? "true" : undefined} onChange={(e) => form.set("allowedOrigins", e.target.value)} />
            {tried && errors.origins ? <p className="field-error">{t("ticketing.originsError", { origins: errors.origins.join(", ") })}</p> : <p className="help">{t("ticketing.allowedOriginsHelp")}</p>}
          </div>
          <SecretEditor
            id="sdk-session-secret"
            label={t("ticketing.sessionSecret")}
            placeholder={t("ticketing.sessionSecretPlaceholder")}
            has={data.hasSessionSecret}
            masked={data.sessionSecretMasked}
            edit={v.sessionSecret}
            onEdit={(e) => form.set("sessionSecret", e)}
            help={t("ticketing.sessionSecretHelp")}
          />
          <TextField
            id="sdk-return-url"
            label={t("ticketing.returnUrlFriendly")}
            inputRef={returnRef}
            type="url"
            value={v.returnUrl}
            error={tried && errors.returnUrl ? t("form.errors.fullUrl") : null}
            help={t("ticketing.returnUrlFriendlyHelp")}
            onValue={(x) => form.set("returnUrl", x)}
          />
          <SaveBar dirty={form.dirty} saving={save.isPending} onDiscard={() => { form.discard(); setTried(false); }} />
        </form>
      )}
    </section>
  );
}

function MsuTab() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const settings = useQuery({ queryKey: MSU_KEY, queryFn: () => api.settings.getMsuSettings({}), retry: false });
  const loaded = useMemo(() => (settings.data ? msuFormOf(settings.data) : null), [settings.data]);
  const form = useSettingsForm<MsuForm>(EMPTY_MSU_FORM, loaded);
  useReportUnsaved(form.dirty);
  const [tried, setTried] = useState(false);
  const refs = { apiUrl: useRef<HTMLInputElement | null>(null), hppUrl: useRef<HTMLInputElement | null>(null), returnUrl: useRef<HTMLInputElement | null>(null) };
  const errors = msuErrors(form.values);
  const save = useMutation({
    mutationFn: (values: MsuForm) => api.settings.updateMsuSettings(msuSaveInput(values)),
    onSuccess: (answer) => {
      client.setQueryData(MSU_KEY, answer);
      form.reset(msuFormOf(answer));
      setTried(false);
      void refreshGroups(client, ["settings"]);
      toast.success(t("ticketing.msuSaved"));
    },
    onError: (error) => toast.error(`${t("ticketing.msuSaveError")}: ${messageOf(error)}`),
  });
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!form.dirty || save.isPending) return;
    setTried(true);
    const first = errors[0];
    if (first) {
      toast.error(t("form.fixFields"));
      refs[first].current?.focus();
      return;
    }
    save.mutate(form.values);
  };
  if (settings.isError) return <SettingsLoadError page="msu" title={t("ticketing.msuLoadError")} error={settings.error} />;
  const data = settings.data;
  const v = form.values;
  const urlError = (field: "apiUrl" | "hppUrl" | "returnUrl") => (tried && errors.includes(field) ? t("form.errors.fullUrl") : null);
  return (
    <section className="fisc-block" data-msu-tab="">
      <LeaveGuard dirty={form.dirty} />
      <h2>{t("ticketing.msuTitle")}</h2>
      <p className="help">{t("ticketing.msuDescription")}</p>
      {!data ? (
        <span className="skeleton" />
      ) : (
        <form className="settings-form" onSubmit={submit} noValidate>
          <div className="form-grid">
            <TextField id="msu-api-url" label={t("ticketing.apiUrl")} inputRef={refs.apiUrl} type="url" placeholder="https://msu.example.com/msu/api/v2" value={v.apiUrl} error={urlError("apiUrl")} onValue={(x) => form.set("apiUrl", x)} />
            <TextField id="msu-hpp-url" label={t("ticketing.hppUrl")} inputRef={refs.hppUrl} type="url" placeholder="https://msu.example.com/chipcard/pay3d" value={v.hppUrl} error={urlError("hppUrl")} onValue={(x) => form.set("hppUrl", x)} />
            <TextField id="msu-merchant" label={t("ticketing.merchant")} placeholder="MERCHANT01" value={v.merchant} onValue={(x) => form.set("merchant", x)} />
            <TextField id="msu-merchant-user" label={t("ticketing.merchantUser")} placeholder="api.user@example.com" value={v.merchantUser} onValue={(x) => form.set("merchantUser", x)} />
            <SecretEditor id="msu-merchant-password" label={t("ticketing.merchantPassword")} placeholder={t("ticketing.merchantPasswordPlaceholder")} has={data.hasMerchantPassword} masked={data.merchantPasswordMasked} edit={v.merchantPassword} onEdit={(e) => form.set("merchantPassword", e)} />
            <SecretEditor id="msu-secret-key" label={t("ticketing.secretKey")} placeholder={t("ticketing.secretKeyPlaceholder")} has={data.hasSecretKey} masked={data.secretKeyMasked} edit={v.secretKey} onEdit={(e) => form.set("secretKey", e)} />
            <TextField id="msu-return-url" label={t("ticketing.returnUrl")} inputRef={refs.returnUrl} type="url" placeholder="https://api.example.com/api/events/sdk/msu/return" value={v.returnUrl} error={urlError("returnUrl")} help={t("ticketing.returnUrlHelp")} onValue={(x) => form.set("returnUrl", x)} />
          </div>
          <SaveBar dirty={form.dirty} saving={save.isPending} onDiscard={() => { form.discard(); setTried(false); }} />
        </form>
      )}
    </section>
  );
}

function referencePorts(): ReferenceImagePorts {
  return {
    getToken: () => sessionToken.getToken(),
    getDownloadUrl: (fileId) => api.storage.getDownloadUrl({ fileId }),
    deleteFile: (fileId) => api.storage.delete({ fileId }),
  };
}

type CalibrationKey = keyof typeof NUMERIC_OPTIONS;
const TSPL_ONLY = new Set<string>(["direction", "mirror", "sensorMode", "blineMm", "offsetMm", "referenceXDots", "referenceYDots", "feedOffsetMm", "density", "speedIps", "textEncoding", "initCommands"]);

function NumberOption(props: { id: CalibrationKey; label: string; options: TicketPrintOptions; onChange: (change: Partial<TicketPrintOptions>) => void }) {
  const rule = NUMERIC_OPTIONS[props.id];
  const value = resolvePrintOptions(props.options)[props.id];
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <div className="field">
      <label htmlFor={`opt-${props.id}`}>{props.label}</label>
      <input
        id={`opt-${props.id}`}
        inputMode="decimal"
        data-option={props.id}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={(e) => {
          const next = numericOption(props.id, e.target.value);
          setText(String(next));
          props.onChange({ [props.id]: next });
        }}
        aria-valuemin={rule.min}
        aria-valuemax={rule.max}
      />
    </div>
  );
}

function TicketPrintTab() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const desktop = isDesktopHost();
  const settings = useQuery({ queryKey: PRINT_SETTINGS_KEY, queryFn: () => api.settings.getEvTicketPrintSettings({}), retry: false });
  const base = settings.data ?? null;
  const [copy, setCopy] = useState<TicketPrintSettings | null>(null);
  useEffect(() => {
    if (base && copy === null) setCopy(base);
  }, [base, copy]);
  const reference = base ?? defaultPrintSettings();
  const work = copy ?? reference;
  const dirty = copy !== null && JSON.stringify(copy) !== JSON.stringify(reference);
  useReportUnsaved(dirty);
  const printers = useQuery({ queryKey: ["desktop.listPrinters"], queryFn: () => shell.listPrinters(), enabled: desktop, staleTime: PRINTERS_FRESH_MS, retry: false });
  const [lanHost, setLanHost] = useState("");
  const [lanPort, setLanPort] = useState("9100");
  const [busy, setBusy] = useState<null | "calibrate" | "font" | "test">(null);
  const ports = useMemo(referencePorts, []);

  const save = useMutation({
    mutationFn: (s: TicketPrintSettings) => api.settings.updateEvTicketPrintSettings(printSaveInput(s, DEFAULT_SEATING_NOTE)),
    onSuccess: (answer) => {
      client.setQueryData(PRINT_SETTINGS_KEY, answer);
      setCopy(answer);
      toast.success(t("eventTicketPrint.saved"));
    },
    onError: (error) => toast.error(t("eventTicketPrint.saveError", { message: messageOf(error) })),
  });

  if (settings.isError) return <SettingsLoadError page="ticket-print" title={t("eventTicketPrint.loadError")} error={settings.error} />;
  if (!base) return <span className="skeleton" />;

  const set = (next: TicketPrintSettings) => setCopy(next);
  const profile = work.printerProfile;
  const escpos = profile?.printerLanguage === "escpos";
  const template = templateOf(work);
  const options = template.printOptions ?? {};
  const setOption = (change: Partial<TicketPrintOptions>) => set(withPrintOption(work, change));
  const list = printers.data ?? [];

  const runDesktop = async (kind: "calibrate" | "font" | "test") => {
    setBusy(kind);
    try {
      const printer = ticketPrinter();
      const outcome = kind === "calibrate" ? await printer.calibrateSensor() : kind === "font" ? await printer.reuploadFont() : await printer.printTest(false);
      if (outcome.ok) {
        if (kind === "calibrate") toast.success(t("eventTicketPrint.calibrationSent"));
        else if (outcome.message) window.alert(outcome.message);
      } else {
        window.alert(outcome.message || t(kind === "calibrate" ? "eventTicketPrint.calibrationFailed" : kind === "font" ? "eventTicketPrint.fontFailed" : "eventTicketPrint.printFailed"));
      }
    } finally {
      setBusy(null);
    }
  };

  const desktopButtons = desktop ? (
    <>
      {!escpos ? (
        <>
          <button type="button" className="btn" disabled={busy !== null} title={t("eventTicketPrint.calibrateTooltip")} onClick={() => void runDesktop("calibrate")} data-calibrate="">
            {t("eventTicketPrint.calibrate")}
          </button>
          <button type="button" className="btn" disabled={busy !== null} title={t("eventTicketPrint.reuploadTooltip")} onClick={() => void runDesktop("font")} data-reupload-font="">
            {t("eventTicketPrint.reuploadFont")}
          </button>
        </>
      ) : null}
      <button type="button" className="btn" disabled={busy !== null} onClick={() => void runDesktop("test")} data-test-print="">
        {t("eventTicketPrint.testPrint")}
      </button>
    </>
  ) : null;

  const defaultName = list.find((p) => p.isDefault)?.name ?? list[0]?.name ?? "";

  return (
    <section className="fisc-block" data-ticket-print-tab="">
      <LeaveGuard dirty={dirty} />
      <h2>{t("eventTicketPrint.title")}</h2>
      <p className="help">{t("eventTicketPrint.description")}</p>
      <div className="fisc-block" data-printer-section="">
        <h3>{t("eventTicketPrint.printer")}</h3>
        {!desktop ? (
          <p className="help">{t("eventTicketPrint.noDesktop")}</p>
        ) : (
          <>
            <p className="help">{escpos ? t("eventTicketPrint.usbHelpEscpos") : t("eventTicketPrint.usbHelpTspl")}</p>
            <div className="fisc-row">
              <button type="button" className="btn small" onClick={() => void printers.refetch()}>
                {t("eventTicketPrint.refreshPrinters")}
              </button>
            </div>
            {printers.isError ? <p className="field-error">{t("eventTicketPrint.printersError", { message: messageOf(printers.error) })}</p> : null}
            {printers.isSuccess && list.length === 0 ? <p className="help">{t("eventTicketPrint.noPrinters")}</p> : null}
            {profile?.targetMode === "network" ? (
              <div className="form-grid">
                <TextField id="lan-host" label={t("eventTicketPrint.host")} placeholder="192.168.1.50" value={profile.network?.host ?? ""} onValue={(x) => set(withNetworkPrinter(work, x, profile.network?.port ?? 9100))} />
                <TextField id="lan-port" label={t("eventTicketPrint.port")} inputMode="numeric" value={String(profile.network?.port ?? 9100)} onValue={(x) => set(withNetworkPrinter(work, profile.network?.host ?? "", portOf(x)))} />
                <button type="button" className="btn" onClick={() => set(withQueuePrinter(work, defaultName))}>
                  {t("eventTicketPrint.useWindowsPrinter")}
                </button>
              </div>
            ) : (
              <>
                <div className="field">
                  <label htmlFor="queue-printer">{t("eventTicketPrint.printerName")}</label>
                  {list.length > 0 ? (
                    <select id="queue-printer" value={profile?.systemQueue?.printerName ?? ""} onChange={(e) => set(withQueuePrinter(work, e.target.value, list))}>
                      <option value="" disabled />
                      {list.map((p) => (
                        <option key={p.name} value={p.name}>
                          {p.isDefault ? `${p.name} *` : p.name}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <input id="queue-printer" value={profile?.systemQueue?.printerName ?? ""} onChange={(e) => set(withQueuePrinter(work, e.target.value))} />
                  )}
                </div>
                <details>
                  <summary>{t("eventTicketPrint.lanTitle")}</summary>
                  <div className="form-grid">
                    <TextField id="lan-new-host" label={t("eventTicketPrint.host")} placeholder="192.168.1.50" value={lanHost} onValue={setLanHost} />
                    <TextField id="lan-new-port" label={t("eventTicketPrint.port")} inputMode="numeric" value={lanPort} onValue={setLanPort} />
                    <button type="button" className="btn" disabled={lanHost.trim() === ""} onClick={() => set(withNetworkPrinter(work, lanHost, lanPort))}>
                      {t("eventTicketPrint.useLan")}
                    </button>
                  </div>
                </details>
              </>
            )}
          </>
        )}
        {profile ? (
          <div className="form-grid">
            <div className="field">
              <label htmlFor="printer-language">{t("eventTicketPrint.printerType")}</label>
              <select id="printer-language" value={escpos ? "escpos" : "tspl"} onChange={(e) => set(withPrinterLanguage(work, e.target.value as "tspl" | "escpos"))}>
                <option value="tspl">{t("eventTicketPrint.typeTspl")}</option>
                <option value="escpos">{t("eventTicketPrint.typeEscpos")}</option>
              </select>
              <p className="help">{escpos ? t("eventTicketPrint.typeEscposHelp") : t("eventTicketPrint.typeTsplHelp")}</p>
            </div>
            {escpos ? (
              <div className="field">
                <label htmlFor="paper-width">{t("eventTicketPrint.paperWidth")}</label>
                <select id="paper-width" value={profile.escposWidthDots ?? 576} onChange={(e) => set(withPaperWidth(work, Number(e.target.value) as 384 | 576))}>
                  {PAPER_DOTS.map((d) => (
                    <option key={d} value={d}>
                      {d === 576 ? "80 mm" : "58 mm"}
                    </option>
                  ))}
                </select>
              </div>
            ) : null}
          </div>
        ) : null}
      </div>

      <div className="fisc-block" data-calibration-section="">
        <h3>{t("eventTicketPrint.calibration")}</h3>
        <p className="help">{escpos ? t("eventTicketPrint.calibrationHelpEscpos") : t("eventTicketPrint.calibrationHelpTspl")}</p>
        <div className="form-grid">
          <div className="field">
            <label htmlFor="opt-contentRotation">{t("eventTicketPrint.contentRotation")}</label>
            <select id="opt-contentRotation" value={options.contentRotation ?? 0} onChange={(e) => setOption({ contentRotation: Number(e.target.value) as 0 | 90 | 180 | 270 })}>
              {[0, 90, 180, 270].map((r) => (
                <option key={r} value={r}>
                  {t(`eventTicketPrint.contentRotations.r${r}`)}
                </option>
              ))}
            </select>
          </div>
          {!escpos ? (
            <>
              <div className="field">
                <label htmlFor="opt-direction">{t("eventTicketPrint.direction")}</label>
                <select id="opt-direction" value={options.direction ?? 0} onChange={(e) => setOption({ direction: Number(e.target.value) as 0 | 1 })}>
                  <option value={0}>{t("eventTicketPrint.directionNormal")}</option>
                  <option value={1}>{t("eventTicketPrint.directionReverse")}</option>
                </select>
              </div>
              <label className="check">
                <input type="checkbox" checked={options.mirror === 1} onChange={(e) => setOption({ mirror: e.target.checked ? 1 : 0 })} />
                {t("eventTicketPrint.mirror")}
              </label>
              <div className="field">
                <label htmlFor="opt-sensorMode">{t("eventTicketPrint.sensorMode")}</label>
                <select id="opt-sensorMode" value={options.sensorMode ?? "bline"} onChange={(e) => setOption({ sensorMode: e.target.value as "bline" | "gap" })}>
                  <option value="bline">{t("eventTicketPrint.sensorBline")}</option>
                  <option value="gap">{t("eventTicketPrint.sensorGap")}</option>
                </select>
              </div>
            </>
          ) : null}
          {(Object.keys(NUMERIC_OPTIONS) as CalibrationKey[])
            .filter((key) => !escpos || !TSPL_ONLY.has(key))
            .map((key) => (
              <NumberOption key={key} id={key} label={t(`eventTicketPrint.options.${key}`)} options={options} onChange={setOption} />
            ))}
          {!escpos ? (
            <div className="field">
              <label htmlFor="opt-textEncoding">{t("eventTicketPrint.textEncoding")}</label>
              <select id="opt-textEncoding" value={options.textEncoding ?? "unicode"} onChange={(e) => setOption({ textEncoding: e.target.value as "unicode" | "bitmap" })}>
                <option value="unicode">{t("eventTicketPrint.encodingUnicode")}</option>
                <option value="bitmap">{t("eventTicketPrint.encodingAscii")}</option>
              </select>
            </div>
          ) : null}
        </div>
        {!escpos ? (
          <details>
            <summary>{t("eventTicketPrint.advancedInit")}</summary>
            <div className="field">
              <label htmlFor="opt-init">{t("eventTicketPrint.initCommands")}</label>
              <textarea id="opt-init" rows={4} placeholder="BLINEDETECT" defaultValue={(options.initCommands ?? []).join("\n")} onBlur={(e) => setOption({ initCommands: initCommandsOf(e.target.value) })} />
            </div>
          </details>
        ) : null}
        <div className="fisc-row">
          <button type="button" className="btn" onClick={() => set(withDefaultPrintOptions(work))}>
            {t("eventTicketPrint.resetOptions")}
          </button>
        </div>
        <div className="field">
          <label htmlFor="seating-note">{t("eventTicketPrint.seatingNoteText")}</label>
          <input id="seating-note" value={work.seatingNoteText ?? DEFAULT_SEATING_NOTE} onChange={(e) => set({ ...work, seatingNoteText: e.target.value })} />
          <p className="help">{t("eventTicketPrint.seatingNoteTextHelp")}</p>
        </div>
      </div>

      <div className="fisc-block" data-template-section="">
        <h3>{t("eventTicketPrint.templateTitle")}</h3>
        <TemplateDesigner
          template={template}
          onChange={(next) => set({ ...work, ticketTemplate: next })}
          loadImage={(fileId) => loadReferenceImage(fileId, ports)}
          uploadImage={(file) => uploadReferenceImage(file, ports)}
          deleteImage={(fileId) => deleteReferenceImage(fileId, ports)}
        />
        <div className="fisc-row">
          <button type="button" className="btn" onClick={() => set({ ...work, ticketTemplate: defaultTemplate() })}>
            {t("eventTicketPrint.resetTemplate")}
          </button>
        </div>
      </div>

      <SaveBar dirty={dirty} saving={save.isPending} onDiscard={() => setCopy(reference)} onSave={() => dirty && !save.isPending && save.mutate(work)} extra={desktopButtons} />
    </section>
  );
}

const SHAPES = ["circle", "square", "rounded", "diamond"] as const;

function Swatch(props: { colour: string; shape: (typeof SHAPES)[number] }) {
  const radius = props.shape === "circle" ? "50%" : props.shape === "rounded" ? "4px" : "0";
  return <span aria-hidden="true" style={{ display: "inline-block", width: 16, height: 16, background: props.colour, borderRadius: radius, transform: props.shape === "diamond" ? "rotate(45deg) scale(0.8)" : undefined, verticalAlign: "middle" }} />;
}

function MapConfigTab() {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const config = useQuery({ queryKey: MAP_KEY, queryFn: () => api.settings.getEvSeatMapConfig({}), retry: false });
  const form = useSettingsForm<{ config: SeatMapConfig }>({ config: DEFAULT_SEAT_MAP_CONFIG }, useMemo(() => (config.data ? { config: config.data } : null), [config.data]));
  const dirty = form.baseline !== null && JSON.stringify(form.values.config) !== JSON.stringify(form.baseline.config);
  useReportUnsaved(dirty);
  const save = useMutation({
    mutationFn: (c: SeatMapConfig) => api.settings.updateEvSeatMapConfig(c),
    onSuccess: (answer) => {
      client.setQueryData(MAP_KEY, answer);
      form.reset({ config: answer });
      void refreshGroups(client, ["settings"]);
      toast.success(t("ticketing.mapSaved"));
    },
    onError: (error) => toast.error(t("ticketing.mapSaveError", { message: messageOf(error) })),
  });
  if (config.isError) return <SettingsLoadError page="map-config" title={t("ticketing.mapLoadError")} error={config.error} />;
  if (!config.data) return <span className="skeleton" />;
  const c = form.values.config;
  const setColour = (state: (typeof SEAT_STATES)[number], colour: string) => form.set("config", { ...c, [state]: colour });
  const setShape = (state: (typeof SEAT_STATES)[number], shape: (typeof SHAPES)[number]) => form.set("config", { ...c, shapes: { ...c.shapes, [state]: shape } });
  return (
    <section className="fisc-block" data-map-config-tab="">
      <LeaveGuard dirty={dirty} />
      <h2>{t("ticketing.mapTitle")}</h2>
      <p className="help">{t("ticketing.mapDescription")}</p>
      <form className="settings-form" onSubmit={(e) => { e.preventDefault(); if (dirty && !save.isPending) save.mutate(c); }}>
        {SEAT_STATES.map((state) => (
          <div className="fisc-row" key={state} data-seat-state={state}>
            <strong style={{ minWidth: 140 }}>{t(`ticketing.states.${state}`)}</strong>
            <input type="color" aria-label={t(`ticketing.states.${state}`)} value={c[state]} onChange={(e) => setColour(state, e.target.value)} />
            <label htmlFor={`shape-${state}`}>{t("ticketing.shape")}</label>
            <select id={`shape-${state}`} value={c.shapes[state]} onChange={(e) => setShape(state, e.target.value as (typeof SHAPES)[number])}>
              {SHAPES.map((shape) => (
                <option key={shape} value={shape}>
                  {t(`ticketing.shapes.${shape}`)}
                </option>
              ))}
            </select>
            <Swatch colour={c[state]} shape={c.shapes[state]} />
          </div>
        ))}
        <div className="fisc-row" data-map-preview="">
          {SEAT_STATES.map((state) => (
            <Swatch key={state} colour={c[state]} shape={c.shapes[state]} />
          ))}
          <button type="button" className="btn" onClick={() => form.set("config", DEFAULT_SEAT_MAP_CONFIG)}>
            {t("ticketing.restoreDefaults")}
          </button>
        </div>
        <SaveBar dirty={dirty} saving={save.isPending} onDiscard={form.discard} />
      </form>
    </section>
  );
}

function Tabs() {
  const t = useTranslations("settings");
  const search = useSearch({ strict: false }) as { tab?: string };
  const navigate = useNavigate();
  const urlTab = tabOf(search.tab);
  const { tab, choose, dialog } = useGuardedTabs<Tab>(urlTab);
  // The address follows the tab without a new history entry.
  useEffect(() => {
    if (search.tab !== tab) {
      void navigate({ to: "/settings/events", search: { tab }, replace: true } as never);
    }
  }, [tab, search.tab, navigate]);
  return (
    <>
      <div className="ticketing-tabs" role="tablist">
        {TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-tab={id} onClick={() => choose(id)}>
            {t(`ticketing.tabs.${id}`)}
          </button>
        ))}
      </div>
      {tab === "sdk" ? <SdkTab /> : tab === "msu" ? <MsuTab /> : tab === "ticketPrint" ? <TicketPrintTab /> : <MapConfigTab />}
      {dialog}
    </>
  );
}

export default function TicketingPage() {
  const t = useTranslations("settings");
  return (
    <section className="settings-page" data-ticketing-page="">
      <PageHeader title={t("ticketing.title")} description={t("ticketing.description")} />
      <UnsavedChangesProvider>
        <Tabs />
      </UnsavedChangesProvider>
    </section>
  );
}


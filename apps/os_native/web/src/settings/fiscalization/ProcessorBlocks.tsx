// The blocks that operate this machine's fiscal processor: the PIN, the card reader, network access
// and the processor's figures with its four actions. Every failure ends in a toast; nothing blocks.
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";

import type { LanAccessStatus } from "../../bridge/commands";
import type { PinAnswer } from "../../fiscal/deviceStatus";
import { useTranslations } from "../../i18n/MessageProvider";
import type { ProcessorControls } from "./controls";
import { figureText, limitBar, NO_FIGURES, type Figures } from "./rules";

// How long the local audit's result stays up.
export const LOCAL_AUDIT_RESULT_MS = 8_000;
const LOCAL_AUDIT_TOAST = "lpfr-local-audit";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function PinBlock(props: { ready: boolean; reachable: boolean; cardOk: boolean; tries: number | null; verify: (pin: string) => Promise<PinAnswer>; after: () => void }) {
  const t = useTranslations("settings");
  const [pin, setPin] = useState("");
  const [running, setRunning] = useState(false);
  const valid = /^[0-9]{4}$/.test(pin.trim());
  const submit = async () => {
    setRunning(true);
    try {
      const answer = await props.verify(pin.trim());
      if (answer.success) {
        toast.success(t("fiscalization.pinSuccess"));
        setPin("");
      } else {
        toast.error(answer.error?.message ? `${t("fiscalization.pinFailed")}: ${answer.error.message}` : t("fiscalization.pinFailed"));
      }
    } catch (error) {
      toast.error(`${t("fiscalization.pinFailed")}: ${messageOf(error)}`);
    } finally {
      setRunning(false);
      props.after();
    }
  };
  const help = !props.reachable
    ? t("fiscalization.pinDeviceUnreachable")
    : !props.cardOk
      ? t("fiscalization.pinCardNotConnected")
      : `${t("fiscalization.pinHelp")}${props.tries !== null ? ` (${t("fiscalization.lpfrPinTries")}: ${props.tries})` : ""}`;
  return (
    <section className="fisc-block" data-pin-block="">
      <h2>{t("fiscalization.pinTitle")}</h2>
      <div className="fisc-row">
        <div className="field">
          <label htmlFor="fisc-pin">{t("fiscalization.pin")}</label>
          <input id="fisc-pin" type="password" inputMode="numeric" autoComplete="off" maxLength={4} value={pin} disabled={!props.ready} onChange={(e) => setPin(e.target.value)} />
        </div>
        <button type="button" className="btn primary" disabled={!props.ready || !valid || running} onClick={() => void submit()}>
          {t("fiscalization.pinVerify")}
        </button>
      </div>
      <p className="help">{help}</p>
    </section>
  );
}

export function ReaderBlock(props: { controls: ProcessorControls; readers: string[]; selected: string | null; onScan: () => void; onChosen: (name: string | null) => void }) {
  const t = useTranslations("settings");
  const choose = async (value: string) => {
    const name = value === "" ? null : value;
    if (await props.controls.setSelectedReader(name)) {
      props.onChosen(name);
      toast.success(t("fiscalization.readerSaved"));
    } else {
      toast.error(t("fiscalization.readerSaveError"));
    }
  };
  const shown = props.selected !== null && !props.readers.includes(props.selected) ? [props.selected, ...props.readers] : props.readers;
  return (
    <section className="fisc-block" data-reader-block="">
      <div className="fisc-block-head">
        <h2>{t("fiscalization.readerTitle")}</h2>
        <button type="button" className="btn" onClick={props.onScan}>
          {t("fiscalization.readerScan")}
        </button>
      </div>
      <div className="field">
        <label htmlFor="fisc-reader">{t("fiscalization.readerTitle")}</label>
        <select id="fisc-reader" value={props.selected ?? ""} onChange={(e) => void choose(e.target.value)}>
          <option value="">{t("fiscalization.readerAuto")}</option>
          {shown.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <p className="help">{props.readers.length === 0 ? t("fiscalization.readerNone") : t("fiscalization.readerHelp")}</p>
      </div>
    </section>
  );
}

export function LanAccessBlock(props: { controls: ProcessorControls; status: LanAccessStatus; onChanged: (status: LanAccessStatus) => void }) {
  const t = useTranslations("settings");
  const [running, setRunning] = useState(false);
  const on = props.status.enabled;
  const toggle = async () => {
    setRunning(true);
    try {
      const next = await props.controls.setLanAccess(!on);
      props.onChanged(next);
      toast.success(t(next.enabled ? "fiscalization.lanAccessEnabled" : "fiscalization.lanAccessDisabled"));
    } catch {
      toast.error(t("fiscalization.lanAccessError"));
    } finally {
      setRunning(false);
    }
  };
  return (
    <section className="fisc-block" data-lan-block="">
      <div className="fisc-block-head">
        <h2>{t("fiscalization.lanAccessTitle")}</h2>
        <button type="button" className="btn" disabled={running} onClick={() => void toggle()}>
          {t(on ? "fiscalization.lanAccessTurnOff" : "fiscalization.lanAccessTurnOn")}
        </button>
      </div>
      {on ? (
        <p data-lan-address="">{props.status.esirUrl ? t("fiscalization.lanAccessAddress", { url: props.status.esirUrl }) : t("fiscalization.lanAccessNoAddress")}</p>
      ) : null}
      <p className="help">{t(on ? "fiscalization.lanAccessOnHelp" : "fiscalization.lanAccessOffHelp")}</p>
    </section>
  );
}

type Action = "submit" | "audit" | "local" | "report";

export function ProcessorBlock(props: { controls: ProcessorControls; figures: Figures; onRefresh: () => void; afterAudit: () => void }) {
  const t = useTranslations("settings");
  const [running, setRunning] = useState<Action | null>(null);
  const { figures, controls } = props;
  const bar = limitBar(figures.amount);
  const run = async (action: Action) => {
    setRunning(action);
    try {
      if (action === "submit") {
        const count = await controls.submitPending().catch(() => null);
        if (typeof count === "number") {
          toast.success(`${count} ${t("fiscalization.lpfrSubmitDone")}`);
        } else {
          toast.error(t("fiscalization.lpfrSubmitError"));
        }
      } else if (action === "audit") {
        const ok = await controls.runAuditCycle().catch(() => false);
        if (ok) {
          toast.success(t("fiscalization.lpfrAuditDone"));
        } else {
          toast.error(t("fiscalization.lpfrAuditFailed"));
        }
        props.afterAudit();
      } else {
        // A cancelled folder choice does nothing.
        const folder = await controls.pickFolder().catch(() => null);
        if (folder === null) {
          return;
        }
        if (action === "local") {
          await localAudit(folder);
        } else {
          const result = await controls.exportErrorReport(folder).catch(() => null);
          if (result?.success) {
            toast.success(result.message || t("fiscalization.lpfrErrorReportDone"));
          } else {
            toast.error(result?.message || t("fiscalization.lpfrErrorReportFailed"));
          }
        }
      }
    } finally {
      setRunning(null);
      props.onRefresh();
    }
  };
  // The notice stays up while the audit runs; its result takes its place for 8 s.
  const localAudit = async (folder: string) => {
    toast.loading(t("fiscalization.lpfrLocalAuditStarted"), { id: LOCAL_AUDIT_TOAST, duration: Infinity });
    const result = await controls.runLocalAudit(folder).catch(() => null);
    if (result?.success) {
      const text =
        typeof result.packagesCopied === "number"
          ? t("fiscalization.lpfrLocalAuditDoneCounts", { packages: result.packagesCopied, commands: typeof result.commandsExecuted === "number" ? result.commandsExecuted : 0 })
          : t("fiscalization.lpfrLocalAuditDone");
      toast.success(text, { id: LOCAL_AUDIT_TOAST, duration: LOCAL_AUDIT_RESULT_MS });
    } else {
      toast.error(result?.message || t("fiscalization.lpfrLocalAuditFailed"), { id: LOCAL_AUDIT_TOAST });
    }
  };
  return (
    <section className="fisc-block" data-processor-block="">
      <div className="fisc-block-head">
        <h2>{t("fiscalization.lpfrTitle")}</h2>
        <button type="button" className="btn" onClick={props.onRefresh}>
          {t("fiscalization.lpfrRefresh")}
        </button>
      </div>
      <dl className="fisc-details" data-figures="">
        <div>
          <dt>{t("fiscalization.lpfrPending")}</dt>
          <dd data-figure="pending">{figureText(figures.pendingAuditPackages)}</dd>
        </div>
        <div>
          <dt>{t("fiscalization.lpfrInvoices")}</dt>
          <dd data-figure="invoices">{figureText(figures.totalInvoices)}</dd>
        </div>
        <div>
          <dt>{t("fiscalization.lpfrPinTriesLeft")}</dt>
          <dd data-figure="tries">{figureText(figures.pinTries)}</dd>
        </div>
      </dl>
      {bar ? (
        <div className="fisc-limit" data-limit-bar={bar.tone}>
          <p className="fisc-label">{t("fiscalization.lpfrLimit")}</p>
          <div className="fisc-limit-track">
            <div className={`fisc-limit-fill tone-${bar.tone}`} style={{ width: `${bar.share * 100}%` }} />
            <div className="fisc-limit-mark" aria-hidden="true" />
          </div>
          <p data-limit-text="">{bar.text}</p>
          <p className="help">{t("fiscalization.lpfrLimitAuditAt")}</p>
        </div>
      ) : null}
      <div className="fisc-actions">
        {(
          [
            ["submit", "lpfrSubmitPending"],
            ["audit", "lpfrRunAudit"],
            ["local", "lpfrLocalAudit"],
            ["report", "lpfrErrorReport"],
          ] as const
        ).map(([action, key]) => (
          <button key={action} type="button" className="btn" disabled={running !== null} onClick={() => void run(action)} data-lpfr-action={action}>
            {t(`fiscalization.${key}`)}
          </button>
        ))}
      </div>
    </section>
  );
}

export function useProcessorState(controls: ProcessorControls | null) {
  const [figures, setFigures] = useState<Figures>(NO_FIGURES);
  const [readers, setReaders] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [lan, setLan] = useState<LanAccessStatus | null>(null);
  const refreshFigures = useCallback(() => {
    if (controls) {
      void controls.figures().then(setFigures);
    }
  }, [controls]);
  const scanReaders = useCallback(() => {
    if (controls) {
      void controls.listReaders().then(setReaders);
      void controls.getSelectedReader().then(setSelected, () => setSelected(null));
    }
  }, [controls]);
  useEffect(() => {
    if (!controls) {
      return;
    }
    refreshFigures();
    scanReaders();
    void controls.getLanAccess().then(setLan, () => setLan(null));
  }, [controls, refreshFigures, scanReaders]);
  return { figures, readers, selected, setSelected, lan, setLan, refreshFigures, scanReaders };
}

// "/events/displays/$displayId/check-in": admitting ticket holders by a scanned QR code (keyboard
// scanner or camera) or a typed reference code, online first and from the local copy when the server
// cannot be reached. Given a kiosk description it is door mode's full-screen kiosk.
import "./checkIn.css";

import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { api, connectivity } from "../../app/services";
import { logger } from "../../bridge/logger";
import { queryKey } from "../../contract/client";
import { isNetworkFailure } from "../../core/connectivity";
import { useTranslations } from "../../i18n/MessageProvider";
import {
  CameraRepeatFilter,
  classifyScan,
  extractToken,
  normaliseReferenceCode,
  RECENT_KEPT,
  RECENT_KIOSK,
  ScannerBuffer,
  STATUS_TONE,
  verdictSeatLabel,
  type CheckInView,
  type Tone,
} from "./checkInRules";
import { offlineCheckIn } from "./services";

export const CAMERA_KEY = "torvik.checkin.camera";
const ADMITTED_CLEAR_MS = 2000;
const KIOSK_CLEAR_MS = 5000;

export interface KioskDescription {
  deviceName: string;
  cameraEnabled: boolean;
  onExit: () => void;
}

interface Recent {
  at: Date;
  status: CheckInView["status"];
  referenceCode: string | null;
  seat: string;
}

export function readCameraPreference(): boolean {
  try {
    return localStorage.getItem(CAMERA_KEY) !== "off";
  } catch {
    return true;
  }
}

function writeCameraPreference(on: boolean): void {
  try {
    localStorage.setItem(CAMERA_KEY, on ? "on" : "off");
  } catch {
    // The preference is a convenience; without storage it lasts for this visit.
  }
}

// Online first; a network failure marks the server unreachable and decides from the local copy.
async function joined(online: () => Promise<CheckInView>, offline: (() => Promise<CheckInView>) | null, failed: CheckInView["status"]): Promise<CheckInView> {
  if (offline && connectivity.isOffline()) return offline();
  try {
    return await online();
  } catch (error) {
    if (isNetworkFailure(error)) {
      connectivity.markUnreachable();
      if (offline) return offline();
    }
    return { status: failed };
  }
}

const TONES: Record<Tone, [number, number, number][]> = {
  ok: [[1320, 0, 120]],
  warn: [
    [660, 0, 150],
    [660, 220, 150],
  ],
  error: [[220, 0, 450]],
  info: [],
};

function playTone(tone: Tone): void {
  const Ctx = (window as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctx || TONES[tone].length === 0) return;
  try {
    const ctx = new Ctx();
    for (const [freq, offset, length] of TONES[tone]) {
      const start = ctx.currentTime + offset / 1000;
      const end = start + length / 1000;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "square";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(0.15, start + 0.01);
      gain.gain.setValueAtTime(0.15, end - 0.02);
      gain.gain.linearRampToValueAtTime(0, end);
      osc.connect(gain).connect(ctx.destination);
      osc.start(start);
      osc.stop(end);
    }
  } catch {
    // No sound device: the colour still tells.
  }
}

function inField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable;
}

export function CheckInScreen(props: { displayId: string; offlineCheckInEnabled: boolean; kiosk?: KioskDescription; headerActions?: ReactNode }) {
  const t = useTranslations("events");
  const { displayId, kiosk } = props;
  const device = kiosk?.deviceName || navigator.userAgent.slice(0, 120);
  const display = useQuery({ queryKey: queryKey("events.getEvDisplay", { id: displayId }), queryFn: () => api.events.getEvDisplay({ id: displayId }), retry: false });
  const event = useQuery({ queryKey: queryKey("events.getEvent", { id: display.data?.eventId ?? "" }), queryFn: () => api.events.getEvent({ id: display.data!.eventId }), enabled: !!display.data, retry: false });
  const [verdict, setVerdict] = useState<CheckInView | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [notice, setNotice] = useState<"keyboard_layout" | null>(null);
  const [mode, setMode] = useState<"scan" | "manual">("scan");
  const [manual, setManual] = useState("");
  const [preview, setPreview] = useState<CheckInView | null>(null);
  const [cameraOn, setCameraOn] = useState(() => (kiosk ? kiosk.cameraEnabled : readCameraPreference()));
  const [cameraError, setCameraError] = useState<string | null>(null);
  const [recent, setRecent] = useState<Recent[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const inFlight = useRef(false);
  const video = useRef<HTMLVideoElement | null>(null);

  useEffect(() => {
    if (!props.offlineCheckInEnabled) return;
    try {
      offlineCheckIn.preloadCheckIn(displayId);
    } catch (error) {
      logger.warn("check-in", "Offline check-in sync unavailable:", error);
    }
  }, [displayId, props.offlineCheckInEnabled]);

  const show = useCallback(
    (result: CheckInView) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      setNotice(null);
      setVerdict(result);
      setDismissed(false);
      setRecent((r) => [{ at: new Date(), status: result.status, referenceCode: result.referenceCode ?? null, seat: verdictSeatLabel(result) }, ...r].slice(0, RECENT_KEPT));
      const tone = STATUS_TONE[result.status];
      if (kiosk) playTone(tone);
      const clearAfter = result.status === "admitted" ? ADMITTED_CLEAR_MS : kiosk && tone !== "info" ? KIOSK_CLEAR_MS : null;
      if (clearAfter !== null) timer.current = setTimeout(() => setVerdict(null), clearAfter);
    },
    [kiosk],
  );
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const checkInToken = useCallback(
    async (token: string) => {
      if (inFlight.current) return;
      inFlight.current = true;
      try {
        const result = await joined(
          () => api.events.checkInTicket({ displayId, token, admittedSource: kiosk ? "kiosk" : "web_scanner", admittedDevice: device }) as Promise<CheckInView>,
          props.offlineCheckInEnabled ? () => offlineCheckIn.checkInTokenOffline(displayId, token, device) : null,
          "denied",
        );
        show(result);
      } finally {
        inFlight.current = false;
      }
    },
    [displayId, device, kiosk, props.offlineCheckInEnabled, show],
  );

  const onScan = useCallback(
    (text: string) => {
      const kind = classifyScan(text);
      if (kind.kind === "token") void checkInToken(kind.token);
      else if (kind.kind === "layout") {
        if (timer.current) clearTimeout(timer.current);
        setVerdict(null);
        setNotice("keyboard_layout");
        playTone("error");
      } else show({ status: "invalid_token" });
    },
    [checkInToken, show],
  );

  useEffect(() => {
    const buffer = new ScannerBuffer();
    const onKey = (e: KeyboardEvent) => {
      const r = buffer.press({ key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, inField: inField(e.target), onBody: e.target === document.body }, performance.now());
      if (r.preventDefault) e.preventDefault();
      if (r.scan !== null) onScan(r.scan);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onScan]);

  useEffect(() => {
    if (mode !== "scan" || !cameraOn) return;
    const Detector = (window as { BarcodeDetector?: new (o: { formats: string[] }) => { detect(source: HTMLVideoElement): Promise<{ rawValue: string }[]> } }).BarcodeDetector;
    if (!Detector) {
      setCameraError(t("checkIn.cameraUnsupported"));
      return;
    }
    setCameraError(null);
    let stopped = false;
    let stream: MediaStream | null = null;
    let frame = 0;
    const repeats = new CameraRepeatFilter();
    const detector = new Detector({ formats: ["qr_code"] });
    const loop = async () => {
      if (stopped) return;
      if (video.current) {
        try {
          for (const code of await detector.detect(video.current)) {
            const token = extractToken(code.rawValue);
            if (token) {
              if (repeats.accept(token, performance.now())) void checkInToken(token);
              break;
            }
          }
        } catch {
          // A frame the detector cannot read is skipped.
        }
      }
      frame = requestAnimationFrame(() => void loop());
    };
    navigator.mediaDevices
      ?.getUserMedia({ video: { facingMode: "environment" } })
      .then((s) => {
        if (stopped) return s.getTracks().forEach((tr) => tr.stop());
        stream = s;
        if (video.current) {
          video.current.srcObject = s;
          void video.current.play().catch(() => undefined);
        }
        void loop();
      })
      .catch(() => setCameraError(t("checkIn.cameraDenied"))) ?? setCameraError(t("checkIn.cameraDenied"));
    return () => {
      stopped = true;
      cancelAnimationFrame(frame);
      stream?.getTracks().forEach((tr) => tr.stop());
    };
  }, [mode, cameraOn, checkInToken, t]);

  useEffect(() => {
    if (!kiosk) return;
    let lock: { release(): Promise<void> } | null = null;
    const request = () => {
      const wake = (navigator as { wakeLock?: { request(type: "screen"): Promise<{ release(): Promise<void> }> } }).wakeLock;
      if (document.visibilityState === "visible" && wake) void wake.request("screen").then((l) => (lock = l), () => undefined);
    };
    request();
    document.addEventListener("visibilitychange", request);
    return () => {
      document.removeEventListener("visibilitychange", request);
      void lock?.release().catch(() => undefined);
    };
  }, [kiosk]);

  const lookUp = async () => {
    const code = normaliseReferenceCode(manual);
    const result = await joined(
      () => api.events.lookupTicket({ displayId, referenceCode: code }) as Promise<CheckInView>,
      props.offlineCheckInEnabled ? () => offlineCheckIn.lookupReferenceOffline(displayId, code) : null,
      "not_found",
    );
    setPreview(result);
    if (result.status !== "valid") show(result);
  };
  const confirmAdmission = async () => {
    const code = normaliseReferenceCode(manual);
    const result = await joined(
      () => api.events.checkInTicket({ displayId, referenceCode: code, confirmManual: true, admittedSource: "manual_entry", admittedDevice: device }) as Promise<CheckInView>,
      props.offlineCheckInEnabled ? () => offlineCheckIn.checkInReferenceOffline(displayId, code, device) : null,
      "denied",
    );
    show(result);
    if (result.status === "admitted") {
      setPreview(null);
      setManual("");
    }
  };

  if (display.isPending) return <p className="muted">{t("checkIn.loading")}</p>;
  if (!display.data && !(display.error && isNetworkFailure(display.error))) return <p className="muted">{t("checkIn.notFound")}</p>;

  const eventName = event.data?.name ?? displayId;
  const statusText = (s: CheckInView["status"]) => t(`checkInStatus.${s}`);
  const showBanner = verdict !== null && !dismissed && (verdict.status !== "admitted" || verdict.ticketId !== undefined);
  const seatOf = (v: CheckInView) => [v.snapshotSectionTitle, v.seatRow || v.seatNumber ? `${v.seatRow ?? ""} / ${v.seatNumber ?? ""}` : ""].filter((x) => x).join(" · ");

  const manualSection = (
    <div className="check-in-manual" data-check-in-manual="">
      <div className="field">
        <label htmlFor="check-in-code">{t("checkIn.referenceCode")}</label>
        <input id="check-in-code" value={manual} placeholder="SCR-260526-8FK2M7" onChange={(e) => setManual(e.target.value)} autoComplete="off" />
      </div>
      <button type="button" className="btn" disabled={manual.trim() === ""} onClick={() => void lookUp()}>
        {t("checkIn.lookUp")}
      </button>
      {preview?.status === "valid" ? (
        <div className="check-in-preview" data-check-in-preview="">
          <strong className="mono">{preview.referenceCode}</strong>
          <span>{seatOf(preview)}</span>
          <span>{preview.snapshotEventName}</span>
          <button type="button" className="btn primary" onClick={() => void confirmAdmission()}>
            {t("checkIn.confirmAdmission")}
          </button>
        </div>
      ) : null}
    </div>
  );
  const camera =
    mode === "scan" && cameraOn ? (
      cameraError ? (
        <p className="muted" data-camera-error="">
          {cameraError}
        </p>
      ) : (
        <video ref={video} className="check-in-video" muted playsInline />
      )
    ) : null;

  if (kiosk) {
    const tone = notice ? "warn" : verdict ? STATUS_TONE[verdict.status] : "idle";
    return (
      <div className="check-in-kiosk" data-check-in-kiosk="">
        <header>
          <strong>{eventName}</strong>
          <span className="muted">{kiosk.deviceName}</span>
          <button type="button" className="btn" onClick={() => setMode(mode === "scan" ? "manual" : "scan")}>
            {mode === "scan" ? t("checkIn.modeManual") : t("checkIn.modeScan")}
          </button>
          <button type="button" className="btn" onClick={kiosk.onExit}>
            {t("checkIn.exit")}
          </button>
        </header>
        <div className={`check-in-panel tone-${tone}`} data-kiosk-panel={verdict?.status ?? (notice ? "keyboard_layout" : "idle")}>
          <div className="check-in-panel-title">{notice ? t("checkIn.layoutTitle") : verdict ? statusText(verdict.status) : t("checkIn.idle")}</div>
          {notice ? <p>{t("checkIn.layoutHint")}</p> : null}
          {verdict ? <div className="check-in-panel-seat">{seatOf(verdict)}</div> : null}
          {verdict ? <div>{[verdict.referenceCode, verdict.contactName].filter((x) => x).join(" · ")}</div> : null}
        </div>
        {camera}
        {mode === "manual" ? manualSection : null}
        <ul className="check-in-recent">
          {recent.slice(0, RECENT_KIOSK).map((r, i) => (
            <li key={i}>{[r.at.toLocaleTimeString(), statusText(r.status), r.seat].filter((x) => x).join(" · ")}</li>
          ))}
        </ul>
      </div>
    );
  }

  return (
    <div className="page check-in" data-page="">
      <nav className="page-breadcrumb">
        <Link to={"/events" as never}>{t("checkIn.events")}</Link> › {display.data ? <Link to={`/events/${display.data.eventId}` as never}>{eventName}</Link> : eventName} ›{" "}
        <Link to={`/events/displays/${displayId}/sell` as never}>{t("boxOffice.title")}</Link> › {t("checkIn.title")}
      </nav>
      <header className="page-header check-in-head">
        <div>
          <h1>{t("checkIn.title")}</h1>
          <p className="muted">{eventName}</p>
        </div>
        <div className="check-in-actions">
          {props.headerActions}
          <Link to={`/events/displays/${displayId}/sell` as never} className="btn">
            {t("boxOffice.title")}
          </Link>
        </div>
      </header>
      <div className="check-in-modes" role="tablist">
        <button type="button" role="tab" aria-selected={mode === "scan"} className={mode === "scan" ? "btn primary" : "btn"} onClick={() => setMode("scan")}>
          {t("checkIn.modeScan")}
        </button>
        <button type="button" role="tab" aria-selected={mode === "manual"} className={mode === "manual" ? "btn primary" : "btn"} onClick={() => setMode("manual")}>
          {t("checkIn.modeManual")}
        </button>
      </div>
      {mode === "scan" ? (
        <section className="check-in-scan">
          <button
            type="button"
            className="btn"
            onClick={() => {
              writeCameraPreference(!cameraOn);
              setCameraOn(!cameraOn);
            }}
          >
            {cameraOn ? t("checkIn.cameraOff") : t("checkIn.cameraOn")}
          </button>
          <p className="muted">{t("checkIn.scanHint")}</p>
          {camera}
        </section>
      ) : (
        manualSection
      )}
      {showBanner && verdict ? (
        <div className={`check-in-banner tone-${STATUS_TONE[verdict.status]} status-${verdict.status}`} role="status" data-verdict={verdict.status}>
          <strong>{statusText(verdict.status)}</strong>
          {verdict.referenceCode ? <span className="mono">{verdict.referenceCode}</span> : null}
          {verdict.seatRow || verdict.snapshotEventName ? <span>{[seatOf(verdict), verdict.snapshotEventName].filter((x) => x).join(" · ")}</span> : null}
          {verdict.contactName ? <span>{verdict.contactName}</span> : null}
          {verdict.status !== "admitted" ? (
            <button type="button" className="btn small" onClick={() => setDismissed(true)}>
              {t("checkIn.dismiss")}
            </button>
          ) : null}
        </div>
      ) : null}
      {notice ? (
        <div className="check-in-banner tone-warn" role="alert" data-layout-notice="">
          <strong>{t("checkIn.layoutTitle")}</strong>
          <span>{t("checkIn.layoutHint")}</span>
          <button type="button" className="btn small" onClick={() => setNotice(null)}>
            {t("checkIn.dismiss")}
          </button>
        </div>
      ) : null}
      <section className="check-in-recent-list">
        <h2>{t("checkIn.recent")}</h2>
        <ul data-recent-scans="">
          {recent.map((r, i) => (
            <li key={i}>
              <span>{statusText(r.status)}</span> <span className="mono">{r.referenceCode ?? "—"}</span> <span>{r.seat}</span> <span className="muted">{r.at.toLocaleTimeString()}</span>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

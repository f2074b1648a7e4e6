// The barcode scanner: the platform's detector over the rear camera where there is one, and typed
// entry always; a code is taken only with 8 to 14 characters once white space is removed.
import { Dialog } from "radix-ui";
import { useEffect, useRef, useState, type FormEvent } from "react";

import { useTranslations } from "../i18n/MessageProvider";
import { acceptBarcode, BARCODE_FORMATS, SCAN_INTERVAL_MS } from "./barcode";

type CameraState = "starting" | "live" | "unsupported" | "denied";

interface Detector {
  detect(source: CanvasImageSource): Promise<{ rawValue: string }[]>;
}
type DetectorClass = new (options: { formats: string[] }) => Detector;

function detectorClass(): DetectorClass | null {
  const found = (globalThis as { BarcodeDetector?: DetectorClass }).BarcodeDetector;
  return typeof found === "function" && typeof navigator !== "undefined" && !!navigator.mediaDevices?.getUserMedia ? found : null;
}

function Camera(props: { onCode: (code: string) => void; onState: (state: CameraState) => void; state: CameraState }) {
  const t = useTranslations("common");
  const video = useRef<HTMLVideoElement>(null);
  const { onCode, onState } = props;
  useEffect(() => {
    const Klass = detectorClass();
    if (!Klass) {
      onState("unsupported");
      return;
    }
    let detector: Detector;
    try {
      detector = new Klass({ formats: [...BARCODE_FORMATS] });
    } catch {
      onState("unsupported");
      return;
    }
    let stream: MediaStream | null = null;
    let timer: ReturnType<typeof setInterval> | undefined;
    let done = false;
    let ended = false;
    navigator.mediaDevices
      .getUserMedia({ video: { facingMode: "environment" }, audio: false })
      .then((s) => {
        if (ended) {
          s.getTracks().forEach((track) => track.stop());
          return;
        }
        stream = s;
        if (video.current) {
          video.current.srcObject = s;
          // A stream without frames yet never settles play(); the search starts regardless.
          void video.current.play().catch(() => undefined);
        }
        onState("live");
        timer = setInterval(() => {
          if (done || !video.current) return;
          detector
            .detect(video.current)
            .then((found) => {
              for (const f of found) {
                const code = acceptBarcode(f.rawValue);
                if (code && !done) {
                  done = true;
                  onCode(code);
                  return;
                }
              }
            })
            .catch(() => undefined);
        }, SCAN_INTERVAL_MS);
      })
      .catch((error: unknown) => onState(error instanceof DOMException && (error.name === "NotAllowedError" || error.name === "SecurityError") ? "denied" : "unsupported"));
    return () => {
      ended = true;
      clearInterval(timer);
      stream?.getTracks().forEach((track) => track.stop());
    };
  }, [onCode, onState]);
  if (props.state === "unsupported" || props.state === "denied") {
    return <p className="scanner-note" data-scanner-state={props.state}>{t(`barcodeScanner.${props.state}`)}</p>;
  }
  return (
    <div className="scanner-view" data-scanner-state={props.state}>
      <video ref={video} muted playsInline />
      {props.state === "starting" ? <span className="scanner-starting">{t("barcodeScanner.starting")}</span> : null}
    </div>
  );
}

export function BarcodeDialog(props: { open: boolean; onOpenChange: (open: boolean) => void; onCode: (code: string) => void }) {
  const t = useTranslations("common");
  const [state, setState] = useState<CameraState>("starting");
  const [typed, setTyped] = useState("");
  const [invalid, setInvalid] = useState(false);
  useEffect(() => {
    if (props.open) {
      setState("starting");
      setTyped("");
      setInvalid(false);
    }
  }, [props.open]);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const code = acceptBarcode(typed);
    if (!code) {
      setInvalid(true);
      return;
    }
    props.onCode(code);
  };
  const cameraUsable = state === "starting" || state === "live";
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog scanner-dialog" data-barcode-dialog="">
          <Dialog.Title className="dialog-title">{t("barcodeScanner.title")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{t("barcodeScanner.description")}</Dialog.Description>
          {props.open ? <Camera state={state} onState={setState} onCode={props.onCode} /> : null}
          <form onSubmit={submit} className="scanner-typed" noValidate>
            <label htmlFor="barcode-typed">{cameraUsable ? t("barcodeScanner.typedLabel") : t("barcodeScanner.typedLabelOnly")}</label>
            <div className="scanner-row">
              <input
                id="barcode-typed"
                inputMode="numeric"
                autoComplete="off"
                value={typed}
                placeholder={t("barcodeScanner.typedPlaceholder")}
                aria-invalid={invalid || undefined}
                aria-describedby={invalid ? "barcode-typed-error" : undefined}
                onChange={(e) => {
                  setTyped(e.target.value);
                  setInvalid(false);
                }}
              />
              <button type="submit" className="btn primary" disabled={typed.trim() === ""}>
                {t("barcodeScanner.find")}
              </button>
            </div>
            {invalid ? (
              <p id="barcode-typed-error" className="field-error" role="alert">
                {t("barcodeScanner.typedInvalid")}
              </p>
            ) : null}
          </form>
          <div className="dialog-buttons">
            <Dialog.Close asChild>
              <button type="button" className="btn">
                {t("barcodeScanner.close")}
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

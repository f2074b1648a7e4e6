// Door mode's two dialogs: starting it from a display's check-in page, and leaving the kiosk with the
// exit PIN. Both PIN fields take digits only, hidden, and are emptied whenever their dialog opens.
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useState, type FormEvent } from "react";

import { DialogFrame } from "../../blocks/DialogFrame";
import { doorMode } from "../../app/locks";
import { useTranslations } from "../../i18n/MessageProvider";
import { CheckInScreen } from "../checkIn/CheckInScreen";
import { defaultCameraChoice, DOOR_PIN_PATTERN } from "./doorMode";

const digits = (text: string) => text.replace(/\D/g, "").slice(0, 8);

export function DoorModeButton(props: { displayId: string }) {
  const t = useTranslations("events");
  const [open, setOpen] = useState(false);
  const [deviceName, setDeviceName] = useState("");
  const [pin, setPin] = useState("");
  const [confirm, setConfirm] = useState("");
  const [camera, setCamera] = useState(() => defaultCameraChoice(navigator.userAgent));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const show = () => {
    setPin("");
    setConfirm("");
    setError(null);
    setOpen(true);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (!DOOR_PIN_PATTERN.test(pin)) return setError(t("doorModePinInvalid"));
    if (pin !== confirm) return setError(t("doorModePinMismatch"));
    setBusy(true);
    try {
      await doorMode.enter({ displayId: props.displayId, deviceName: deviceName.trim() || t("doorModeDeviceNamePlaceholder"), cameraEnabled: camera, pin });
      setPin("");
      setConfirm("");
      setOpen(false);
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <button type="button" className="btn" onClick={show} data-door-mode-open="">
        {t("doorModeOpen")}
      </button>
      <DialogFrame open={open} onClose={() => setOpen(false)} locked={busy} title={t("doorModeTitle")} description={t("doorModeDescription")} marker="data-door-mode-dialog">
        <form onSubmit={(e) => void submit(e)} noValidate>
          <div className="field">
            <label htmlFor="door-device">{t("doorModeDeviceName")}</label>
            <input id="door-device" maxLength={60} placeholder={t("doorModeDeviceNamePlaceholder")} value={deviceName} onChange={(e) => setDeviceName(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="door-pin">{t("doorModePin")}</label>
            <input id="door-pin" type="password" inputMode="numeric" autoComplete="off" value={pin} onChange={(e) => setPin(digits(e.target.value))} />
          </div>
          <div className="field">
            <label htmlFor="door-pin-confirm">{t("doorModePinConfirm")}</label>
            <input id="door-pin-confirm" type="password" inputMode="numeric" autoComplete="off" value={confirm} onChange={(e) => setConfirm(digits(e.target.value))} />
          </div>
          <label className="check">
            <input type="checkbox" checked={camera} onChange={(e) => setCamera(e.target.checked)} /> {t("doorModeCamera")}
          </label>
          {error ? (
            <p className="text-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="dialog-buttons">
            <button type="button" className="btn" disabled={busy} onClick={() => setOpen(false)}>
              {t("doorModeCancel")}
            </button>
            <button type="submit" className="btn primary" disabled={busy} data-door-mode-start="">
              {t("doorModeStart")}
            </button>
          </div>
        </form>
      </DialogFrame>
    </>
  );
}

export function DoorModeKiosk() {
  const t = useTranslations("events");
  const navigate = useNavigate();
  const record = doorMode.current();
  const [open, setOpen] = useState(false);
  const [pin, setPin] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (open) {
      setPin("");
      setError(null);
    }
  }, [open]);

  if (!record) return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || pin === "") return;
    setBusy(true);
    try {
      const displayId = record.displayId;
      const result = await doorMode.tryExit(pin);
      if (result === "ok") {
        setOpen(false);
        void navigate({ to: `/events/displays/${displayId}/check-in` as never, replace: true });
        return;
      }
      setPin("");
      setError(result === "wrong_pin" ? t("doorModeWrongPin") : t("doorModeLockedOut"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <CheckInScreen
        key={record.displayId}
        displayId={record.displayId}
        offlineCheckInEnabled
        kiosk={{ deviceName: record.deviceName, cameraEnabled: record.cameraEnabled, onExit: () => setOpen(true) }}
      />
      <DialogFrame open={open} onClose={() => setOpen(false)} locked={busy} title={t("doorModeExitTitle")} description={t("doorModeExitHint")} marker="data-door-exit-dialog">
        <form onSubmit={(e) => void submit(e)} noValidate>
          <div className="field">
            <input
              id="door-exit-pin"
              aria-label={t("doorModeExitTitle")}
              type="password"
              inputMode="numeric"
              autoComplete="off"
              autoFocus
              value={pin}
              onChange={(e) => setPin(digits(e.target.value))}
            />
          </div>
          {error ? (
            <p className="text-error" role="alert" data-door-exit-error="">
              {error}
            </p>
          ) : null}
          <div className="dialog-buttons">
            <button type="button" className="btn" disabled={busy} onClick={() => setOpen(false)}>
              {t("doorModeCancel")}
            </button>
            <button type="submit" className="btn primary" disabled={busy || pin === ""} data-door-exit-confirm="">
              {t("doorModeExitConfirm")}
            </button>
          </div>
        </form>
      </DialogFrame>
    </>
  );
}

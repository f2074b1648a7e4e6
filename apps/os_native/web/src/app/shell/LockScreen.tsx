// The app lock's full-window screen: the PIN opens the sealed token; wrong PINs lock it out for a while.
import "../../styles/auth.css";

import { useEffect, useRef, useState, type FormEvent } from "react";

import { useTranslations } from "../../i18n/MessageProvider";
import { AppLockError, lockDuration, MIN_PIN_LENGTH } from "../../session/appLock";
import { appLock } from "../locks";

export function lockErrorText(error: unknown, t: (key: string, values?: Record<string, string>) => string): string {
  if (error instanceof AppLockError) {
    const duration = error.retryAfterMs !== undefined ? lockDuration(error.retryAfterMs) : "";
    if (error.code === "locked_out") return t("appLock.lockedOut", { duration });
    if (error.code === "wrong_pin") return error.retryAfterMs !== undefined ? t("appLock.wrongLockedOut", { duration }) : t("appLock.wrong");
    return t("appLock.notConfigured");
  }
  return error instanceof Error && error.message ? error.message : t("appLock.failed");
}

export default function LockScreen(props: { onUnlocked: () => void }) {
  const t = useTranslations("desktop");
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lockedUntil, setLockedUntil] = useState<number | null>(null);
  const running = useRef(false);
  const field = useRef<HTMLInputElement>(null);

  // A lock-out ends by itself: the line goes and the field opens again.
  useEffect(() => {
    if (lockedUntil === null) return;
    const timer = setTimeout(() => {
      setLockedUntil(null);
      setError(null);
    }, Math.max(0, lockedUntil - Date.now()));
    return () => clearTimeout(timer);
  }, [lockedUntil]);

  useEffect(() => {
    if (!busy && lockedUntil === null) field.current?.focus();
  }, [busy, lockedUntil]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current || pin.length < MIN_PIN_LENGTH || lockedUntil !== null) return;
    running.current = true;
    setBusy(true);
    try {
      await appLock.unlock(pin);
      props.onUnlocked();
    } catch (caught) {
      setPin("");
      setError(lockErrorText(caught, t));
      if (caught instanceof AppLockError && caught.retryAfterMs !== undefined) {
        setLockedUntil(Date.now() + caught.retryAfterMs);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const closed = busy || lockedUntil !== null;
  return (
    <div className="claim-page" data-lock-screen="">
      <form className="card lock-card" onSubmit={(e) => void submit(e)} noValidate>
        <svg className="lock-picture" viewBox="0 0 24 24" width="48" height="48" aria-hidden="true">
          <rect x="5" y="11" width="14" height="10" rx="2" fill="none" stroke="currentColor" strokeWidth="1.8" />
          <path d="M8 11V8a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" strokeWidth="1.8" />
        </svg>
        <h1>{t("appLock.title")}</h1>
        <p className="muted">{t("appLock.text")}</p>
        <div className="field">
          <label htmlFor="app-lock-pin">{t("appLock.pin")}</label>
          <input
            id="app-lock-pin"
            ref={field}
            type="password"
            inputMode="numeric"
            autoComplete="off"
            value={pin}
            disabled={closed}
            onChange={(e) => setPin(e.target.value)}
          />
        </div>
        {error ? (
          <p className="text-error" role="alert" data-lock-error="">
            {error}
          </p>
        ) : null}
        <button type="submit" className="btn primary" disabled={closed || pin.length < MIN_PIN_LENGTH}>
          {busy ? t("appLock.unlocking") : t("appLock.unlock")}
        </button>
      </form>
    </div>
  );
}

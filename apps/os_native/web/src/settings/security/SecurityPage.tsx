// "/settings/security": the device's app lock, and deleting one's own account (never while sales or
// check-ins of this device wait to upload; the password dialog cannot close while the call runs).
import "../../styles/blocks.css";
import "../fiscalization/fiscalization.css";
import "./security.css";

import { useState, type FormEvent } from "react";
import { toast } from "sonner";

import { DialogFrame } from "../../blocks/DialogFrame";
import { appLock } from "../../app/locks";
import { useRootSession } from "../../app/Root";
import { api, offlineSession, sessionToken } from "../../app/services";
import { PasswordInput } from "../../app/screens/auth/frame";
import { PageHeader } from "../../blocks/parts";
import { useTranslations } from "../../i18n/MessageProvider";
import { MIN_PIN_LENGTH } from "../../session/appLock";
import { sessionPorts } from "../../session/ports";
import { cleanUpAfterDeletion } from "./accountDeletion";

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function AppLockBox() {
  const t = useTranslations("settings");
  const [enabled, setEnabled] = useState(() => appLock.isConfigured());
  const [pin, setPin] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);

  const enable = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (pin.length < MIN_PIN_LENGTH) return void toast.error(t("security.pinShort"));
    if (pin !== confirm) return void toast.error(t("security.pinMismatch"));
    setBusy(true);
    try {
      await appLock.enable(pin);
      setPin("");
      setConfirm("");
      setEnabled(true);
      toast.success(t("security.enabled"));
    } catch (error) {
      toast.error(messageOf(error, t("security.enableFailed")));
    } finally {
      setBusy(false);
    }
  };

  const disable = async () => {
    setBusy(true);
    try {
      await appLock.disable();
      setEnabled(false);
      toast.success(t("security.disabled"));
    } catch (error) {
      toast.error(messageOf(error, t("security.disableFailed")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="fisc-block" data-app-lock-box={enabled ? "on" : "off"}>
      <h2>{t("security.lockTitle")}</h2>
      <p className="muted">{t("security.lockDescription")}</p>
      {enabled ? (
        <>
          <p>
            {t("security.lockIsBefore")}
            <strong>{t("security.lockEnabledWord")}</strong>
            {t("security.lockIsAfter")}
          </p>
          <p className="muted">{t("security.lockForgot")}</p>
          <div>
            <button type="button" className="btn" disabled={busy} onClick={() => void disable()}>
              {busy ? t("security.disabling") : t("security.disable")}
            </button>
          </div>
        </>
      ) : (
        <form onSubmit={(e) => void enable(e)} noValidate className="form-grid">
          <div className="field">
            <label htmlFor="lock-pin">{t("security.newPin")}</label>
            <input id="lock-pin" type="password" inputMode="numeric" autoComplete="new-password" value={pin} onChange={(e) => setPin(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="lock-pin-confirm">{t("security.confirmPin")}</label>
            <input id="lock-pin-confirm" type="password" inputMode="numeric" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </div>
          <div>
            <button type="submit" className="btn primary" disabled={busy || pin.length < MIN_PIN_LENGTH}>
              {busy ? t("security.enabling") : t("security.enable")}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

function DeleteAccountBox() {
  const t = useTranslations("settings");
  const { session } = useRootSession();
  const organizationId = session?.session?.activeOrganizationId ?? "";
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    setOpen(false);
    setPassword("");
    setError(null);
  };

  const start = async () => {
    const waiting = await sessionPorts.outbox.count(organizationId).catch(() => 0);
    if (waiting > 0) {
      toast.error(t("account.pendingOutbox"));
      return;
    }
    setPassword("");
    setError(null);
    setOpen(true);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || password === "") return;
    setBusy(true);
    setError(null);
    try {
      const answer = await api.user.deleteAccount({ password });
      if (answer.ok) {
        setBusy(false);
        close();
        toast.success(t("account.deleted"));
        await cleanUpAfterDeletion({
          clearToken: () => sessionToken.clearToken(),
          forgetAppLock: () => appLock.forget(),
          clearOfflineSession: () => offlineSession.clear(),
          replaceLocation: (to) => window.location.replace(to),
        });
        return;
      }
      setPassword("");
      setError(answer.reason === "invalid_password" ? t("account.invalidPassword") : t("account.lastOwner", { organizations: answer.organizations.map((o) => o.name).join(", ") }));
    } catch {
      setError(t("account.failed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="fisc-block" data-delete-account="">
      <h2>{t("account.deleteTitle")}</h2>
      <p className="muted">{t("account.deleteDescription")}</p>
      <p className="muted">{t("account.deleteRetention")}</p>
      <div>
        <button type="button" className="btn danger" onClick={() => void start()}>
          {t("account.deleteButton")}
        </button>
      </div>
      <DialogFrame open={open} onClose={close} locked={busy} title={t("account.dialogTitle")} description={t("account.dialogDescription")} marker="data-delete-account-dialog">
        <form onSubmit={(e) => void submit(e)} noValidate>
          <div className="field">
            <label htmlFor="delete-password">{t("account.password")}</label>
            <PasswordInput id="delete-password" value={password} onChange={setPassword} autoComplete="current-password" invalid={error !== null} />
          </div>
          {error ? (
            <p className="text-error" role="alert" id="delete-password-error" data-delete-error="">
              {error}
            </p>
          ) : null}
          <div className="dialog-buttons">
            <button type="button" className="btn" disabled={busy} onClick={close}>
              {t("account.cancel")}
            </button>
            <button type="submit" className="btn danger" disabled={busy || password === ""} data-delete-confirm="">
              {busy ? t("account.deleting") : t("account.confirm")}
            </button>
          </div>
        </form>
      </DialogFrame>
    </section>
  );
}

export default function SecurityPage() {
  const t = useTranslations("settings");
  return (
    <section className="settings-page security-page" data-security-page="">
      <PageHeader title={t("security.title")} description={t("security.description")} />
      <AppLockBox />
      <DeleteAccountBox />
    </section>
  );
}

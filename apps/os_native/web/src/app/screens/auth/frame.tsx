// The public pages' frame and the form pieces they share.
import "../../../styles/auth.css";

import { useNavigate } from "@tanstack/react-router";
import { CheckCircle2, Eye, EyeOff } from "lucide-react";
import { useState, type ReactNode } from "react";

import { safeRedirect } from "../../../auth/redirect";
import { useTranslations } from "../../../i18n/MessageProvider";
import { linkTarget } from "../../../navigation/navigation";
import { LanguageMenu } from "../../shell/parts";

export function Brand({ size = 40 }: { size?: number }) {
  return (
    <span className="brand">
      <span className="brand-mark" role="img" aria-label="Torvik" style={{ width: size, height: size }}>
        T
      </span>
      <span aria-hidden="true">Torvik</span>
    </span>
  );
}

export function AuthFrame({ kind, children }: { kind: "login" | "even"; children: ReactNode }) {
  const t = useTranslations("auth");
  return (
    <div className={`auth-page ${kind}`}>
      <div className="auth-main">
        <div className="auth-top">
          <Brand />
          <LanguageMenu />
        </div>
        <div className="auth-body">{children}</div>
      </div>
      {kind === "login" ? (
        <aside className="auth-aside" aria-hidden="true">
          <span className="pill">{t("marketing.badge")}</span>
          <h2>{t("marketing.title")}</h2>
          <ul>
            {(["featureInvoices", "featureFiscal", "featureTickets"] as const).map((key) => (
              <li key={key}>
                <CheckCircle2 size={22} />
                {t(`marketing.${key}`)}
              </li>
            ))}
          </ul>
        </aside>
      ) : (
        <aside className="auth-aside plain" aria-hidden="true" />
      )}
    </div>
  );
}

export function Field(props: { id: string; label: string; error?: string | null; help?: string | null; children: ReactNode }) {
  return (
    <div className="field">
      <label htmlFor={props.id}>{props.label}</label>
      {props.children}
      {props.error ? (
        <span className="field-error" id={`${props.id}-error`} role="alert">
          {props.error}
        </span>
      ) : props.help ? (
        <span className="help">{props.help}</span>
      ) : null}
    </div>
  );
}

export function PasswordInput(props: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete: string;
  invalid: boolean;
}) {
  const t = useTranslations("auth");
  const [shown, setShown] = useState(false);
  return (
    <div className="password-box">
      <input
        id={props.id}
        name={props.id}
        type={shown ? "text" : "password"}
        value={props.value}
        autoComplete={props.autoComplete}
        aria-invalid={props.invalid}
        aria-describedby={props.invalid ? `${props.id}-error` : undefined}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <button type="button" className="icon-button" onClick={() => setShown((s) => !s)} aria-label={t(shown ? "login.hidePassword" : "login.showPassword")}>
        {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}

export function Spinner() {
  return (
    <span className="spin" aria-hidden="true">
      ↻
    </span>
  );
}

// Goes to the page's redirect target, when it is a path of this application, through the router.
export function useGoToRedirect(): (redirect: unknown) => void {
  const navigate = useNavigate();
  return (redirect) => {
    const { to, search } = linkTarget(safeRedirect(redirect));
    void navigate({ to: to as never, search: search as never, replace: true });
  };
}

// An error of the sign-in service as a toast shows: its message, or its JSON.
export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) {
    return error.message;
  }
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

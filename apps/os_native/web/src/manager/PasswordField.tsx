// A password of the account forms: hidden unless shown, never filled in by the browser's saved ones.
import { Eye, EyeOff } from "lucide-react";
import { useState } from "react";

import { useTranslations } from "../i18n/MessageProvider";

export function PasswordField(props: { id: string; label: string; value: string; onChange: (value: string) => void; placeholder?: string }) {
  const t = useTranslations("settings");
  const [shown, setShown] = useState(false);
  return (
    <div className="field">
      <label htmlFor={props.id}>{props.label}</label>
      <span className="password-field">
        <input id={props.id} type={shown ? "text" : "password"} autoComplete="new-password" value={props.value} placeholder={props.placeholder} onChange={(e) => props.onChange(e.target.value)} />
        <button type="button" className="icon-button" aria-label={shown ? t("manager.hidePassword") : t("manager.showPassword")} aria-pressed={shown} onClick={() => setShown(!shown)}>
          {shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
        </button>
      </span>
    </div>
  );
}

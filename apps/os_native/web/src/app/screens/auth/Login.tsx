// The sign-in page: any earlier token goes first; the service's answer carries the new one.
import { useQueryClient } from "@tanstack/react-query";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";

import { useTranslations } from "../../../i18n/MessageProvider";
import { authClient, SESSION_QUERY_KEY, sessionToken } from "../../services";

export default function Login() {
  const t = useTranslations("auth");
  const search = useSearch({ strict: false }) as { redirect?: string };
  const navigate = useNavigate();
  const client = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    setBusy(true);
    setError(null);
    try {
      await sessionToken.clearToken();
      const got = await authClient.signInEmail({ email: String(form.get("email") ?? ""), password: String(form.get("password") ?? "") });
      if (got.error) {
        setError(got.error.message);
        return;
      }
      await client.invalidateQueries({ queryKey: SESSION_QUERY_KEY });
      const to = search.redirect && search.redirect.startsWith("/") && !search.redirect.startsWith("//") ? search.redirect : "/";
      await navigate({ to, replace: true });
    } catch {
      setError(t("signInUnreachable"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="login" onSubmit={(e) => void submit(e)} data-screen="login">
      <h1>{t("signInTitle")}</h1>
      <label>
        {t("email")}
        <input name="email" type="email" autoComplete="username" required />
      </label>
      <label>
        {t("password")}
        <input name="password" type="password" autoComplete="current-password" required />
      </label>
      {error ? <p role="alert">{error}</p> : null}
      <button type="submit" disabled={busy}>
        {t("signIn")}
      </button>
    </form>
  );
}

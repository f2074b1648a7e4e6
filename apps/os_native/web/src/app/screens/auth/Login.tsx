// The sign-in page: a session (or offline grace when the server does not answer) goes straight on to
// the redirect target; otherwise the form, checked as typed. Any earlier token goes before the call.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useSearch } from "@tanstack/react-router";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { isEmail, passwordErrors } from "../../../auth/validation";
import { healthCheck } from "../../../core/connectivity";
import { useTranslations } from "../../../i18n/MessageProvider";
import { useRootSession } from "../../Root";
import { authClient, offlineSession, SESSION_QUERY_KEY, sessionToken } from "../../services";
import { AuthFrame, errorText, Field, PasswordInput, Spinner, useGoToRedirect } from "./frame";

export default function Login() {
  const t = useTranslations("auth");
  const search = useSearch({ strict: false }) as { redirect?: string };
  const goOn = useGoToRedirect();
  const client = useQueryClient();
  const { session } = useRootSession();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const checkedGrace = useRef(false);
  const signedIn = session?.user != null;

  useEffect(() => {
    if (signedIn) {
      goOn(search.redirect);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedIn]);

  // No session: a server that does not answer, with offline grace on this device, is no reason to sign in.
  useEffect(() => {
    if (signedIn || checkedGrace.current) {
      return;
    }
    checkedGrace.current = true;
    let live = true;
    void (async () => {
      if (!(await healthCheck(3_000)) && (await offlineSession.hasOfflineGrace()) && live) {
        goOn(search.redirect);
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedIn]);

  const emailError = email !== "" && !isEmail(email) ? t("errors.invalidEmail") : null;
  const passwordKey = password !== "" ? passwordErrors(password).password : null;
  const valid = isEmail(email) && passwordErrors(password).password === null;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!valid || busy) {
      return;
    }
    setBusy(true);
    try {
      await sessionToken.clearToken();
      const got = await authClient.signInEmail({ email, password });
      if (got.error) {
        toast.error(errorText(got.error));
        return;
      }
      toast.success(t("login.success"));
      await client.invalidateQueries({ queryKey: SESSION_QUERY_KEY });
      goOn(search.redirect);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthFrame kind="login">
      <form className="auth-form" onSubmit={(e) => void submit(e)} data-screen="login" noValidate>
        <div className="auth-heading">
          <h1>{t("login.title")}</h1>
          <p>{t("login.description")}</p>
        </div>
        <Field id="email" label={t("login.email")} error={emailError}>
          <input
            id="email"
            name="email"
            type="email"
            autoComplete="username"
            value={email}
            aria-invalid={emailError !== null}
            aria-describedby={emailError ? "email-error" : undefined}
            onChange={(e) => setEmail(e.target.value.trim())}
          />
        </Field>
        <Field id="password" label={t("login.password")} error={passwordKey ? t(passwordKey) : null}>
          <PasswordInput id="password" value={password} onChange={setPassword} autoComplete="current-password" invalid={passwordKey !== null} />
        </Field>
        <button type="submit" className="btn primary block" disabled={!valid || busy}>
          {busy ? <Spinner /> : null}
          {t("login.submit")}
        </button>
        <p className="auth-alt">
          {t("login.noAccount")}{" "}
          <Link to="/register" search={(search.redirect ? { redirect: search.redirect } : {}) as never}>
            {t("login.signUp")}
          </Link>
        </p>
      </form>
    </AuthFrame>
  );
}

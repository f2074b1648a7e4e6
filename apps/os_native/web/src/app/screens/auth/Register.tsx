// The registration page: invitation-only sign-up when the redirect names an invitation; otherwise the
// company steps (registration number, claim code, or the SEF key or an access request), then the
// password step, which signs up on the company's confirmed e-mail.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useSearch } from "@tanstack/react-router";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";

import { accessRequestText, claimRequestText, companyCheckText, pendingRegistrationText, sefText, type ReasonText } from "../../../auth/reasons";
import {
  ACCESS_LIMITS,
  accessRequestValid,
  digitsOnly,
  isEmail,
  passwordErrors,
  registrationNumberError,
  SEF_KEY_MAX,
  sefInputValid,
} from "../../../auth/validation";
import { ContractError } from "../../../contract/errors";
import { useTranslations } from "../../../i18n/MessageProvider";
import { useRootSession } from "../../Root";
import { api, authClient, SESSION_QUERY_KEY, sessionToken } from "../../services";
import { AuthFrame, errorText, Field, PasswordInput, Spinner, useGoToRedirect } from "./frame";

type CheckAnswer = Awaited<ReturnType<typeof api.organizations.validateCompanyByRegistrationNumber>>;
type Found = Extract<CheckAnswer, { ok: true }>;
type Refused = Extract<CheckAnswer, { ok: false }>;

const tone = (r: ReasonText) => (r.tone === "error" ? "text-error" : r.tone === "warn" ? "text-warn" : "text-ok");

// Sign-up with the token cleared first; the redirect follows on success.
function useSignUp() {
  const client = useQueryClient();
  const goOn = useGoToRedirect();
  return async (body: { name: string; email: string; password: string }, redirect: string | undefined): Promise<boolean> => {
    try {
      await sessionToken.clearToken();
      const got = await authClient.signUpEmail(body);
      if (got.error) {
        toast.error(errorText(got.error));
        return false;
      }
      await client.invalidateQueries({ queryKey: SESSION_QUERY_KEY });
      goOn(redirect);
      return true;
    } catch (error) {
      console.error("Error during registration:", error);
      toast.error(errorText(error));
      return false;
    }
  };
}

function AltLink({ redirect }: { redirect: string | undefined }) {
  const t = useTranslations("auth");
  return (
    <p className="auth-alt">
      {t("register.hasAccount")}{" "}
      <Link to="/login" search={(redirect ? { redirect } : {}) as never}>
        {t("register.signIn")}
      </Link>
    </p>
  );
}

function Heading({ description }: { description: string }) {
  const t = useTranslations("auth");
  return (
    <div className="auth-heading">
      <h1>{t("register.title")}</h1>
      <p>{description}</p>
    </div>
  );
}

function InvitationSignUp({ redirect }: { redirect: string }) {
  const t = useTranslations("auth");
  const signUp = useSignUp();
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const nameError = name.trim().length < 2 ? "errors.nameRequired" : null;
  const emailError = email === "" ? "errors.emailRequired" : !isEmail(email) ? "errors.invalidEmail" : null;
  const pw = passwordErrors(password, confirm);
  const valid = !nameError && !emailError && !pw.password && !pw.confirm;
  const show = (value: string, key: string | null) => (touched || value !== "") && key ? t(key) : null;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (!valid || busy) {
      return;
    }
    setBusy(true);
    await signUp({ name: name.trim(), email, password }, redirect);
    setBusy(false);
  };
  return (
    <form className="auth-form" onSubmit={(e) => void submit(e)} noValidate data-screen="register-invitation">
      <Heading description={t("register.invitationOnlyDescription")} />
      <Field id="name" label={t("register.name")} error={show(name, nameError)}>
        <input id="name" autoComplete="name" value={name} maxLength={200} onChange={(e) => setName(e.target.value)} aria-invalid={show(name, nameError) !== null} />
      </Field>
      <Field id="email" label={t("register.email")} error={show(email, emailError)}>
        <input id="email" type="email" autoComplete="email" value={email} maxLength={320} onChange={(e) => setEmail(e.target.value.trim())} />
      </Field>
      <Field id="password" label={t("register.password")} error={show(password, pw.password)}>
        <PasswordInput id="password" value={password} onChange={setPassword} autoComplete="new-password" invalid={show(password, pw.password) !== null} />
      </Field>
      <Field id="confirm" label={t("register.confirmPassword")} error={show(confirm, pw.confirm)}>
        <PasswordInput id="confirm" value={confirm} onChange={setConfirm} autoComplete="new-password" invalid={show(confirm, pw.confirm) !== null} />
      </Field>
      <button type="submit" className="btn primary block" disabled={busy}>
        {busy ? <Spinner /> : null}
        {t("register.submit")}
      </button>
      <AltLink redirect={redirect} />
    </form>
  );
}

function PasswordStep(props: { companyName: string; email: string; redirect: string | undefined }) {
  const t = useTranslations("auth");
  const signUp = useSignUp();
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const pw = passwordErrors(password, confirm);
  const show = (value: string, key: string | null) => (touched || value !== "") && key ? t(key) : null;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (pw.password || pw.confirm || busy) {
      return;
    }
    setBusy(true);
    await signUp({ name: props.companyName.trim() || props.email, email: props.email, password }, props.redirect);
    setBusy(false);
  };
  return (
    <form className="auth-form" onSubmit={(e) => void submit(e)} noValidate data-screen="register-password">
      <Heading description={t("register.passwordStepDescription")} />
      <Field id="company-name" label={t("register.companyName")}>
        <input id="company-name" readOnly value={props.companyName} />
      </Field>
      <Field id="account-email" label={t("register.accountEmail")} help={t("register.accountEmailHelp")}>
        <input id="account-email" readOnly value={props.email} />
      </Field>
      <Field id="password" label={t("register.password")} error={show(password, pw.password)}>
        <PasswordInput id="password" value={password} onChange={setPassword} autoComplete="new-password" invalid={show(password, pw.password) !== null} />
      </Field>
      <Field id="confirm" label={t("register.confirmPassword")} error={show(confirm, pw.confirm)}>
        <PasswordInput id="confirm" value={confirm} onChange={setConfirm} autoComplete="new-password" invalid={show(confirm, pw.confirm) !== null} />
      </Field>
      <button type="submit" className="btn primary block" disabled={busy}>
        {busy ? <Spinner /> : null}
        {t("register.submit")}
      </button>
      <AltLink redirect={props.redirect} />
    </form>
  );
}

function Overlay({ children }: { children: ReactNode }) {
  return (
    <div className="overlay-busy" role="status" aria-live="polite" data-checking="">
      <div>
        <Spinner />
        <span>{children}</span>
      </div>
    </div>
  );
}

function address(details: Found["details"]): string {
  const cityLine = [details.postalCode, details.city].filter((p) => p && p.trim() !== "").join(" ");
  return [details.street, cityLine, details.country].filter((p): p is string => typeof p === "string" && p.trim() !== "").join(", ");
}

function SefPanel(props: { registrationNumber: string; onVerified: (email: string) => void; onCancel: () => void }) {
  const t = useTranslations("auth");
  const [apiKey, setApiKey] = useState("");
  const [email, setEmail] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const verify = async () => {
    if (!sefInputValid(apiKey, email)) {
      setProblem(t("register.sefNeedInput"));
      return;
    }
    setProblem(null);
    setBusy(true);
    try {
      const got = await api.organizations.verifyCompanyBySefApiKey({ registrationNumber: props.registrationNumber, apiKey: apiKey.trim(), email: email.trim() });
      if (got.ok) {
        setApiKey("");
        toast.success(t("register.sefVerified"));
        props.onVerified(got.email);
        return;
      }
      const text = t(sefText(got.reason).key, { message: got.message ?? "" }).trim();
      setProblem(text);
      toast.error(text);
    } catch {
      const text = t("register.sefUpstreamError", { message: "" }).trim();
      setProblem(text);
      toast.error(text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="panel" data-panel="sef">
      <h2>{t("register.sefTitle")}</h2>
      <p className="muted">{t("register.sefDescription")}</p>
      <Field id="sef-key" label={t("register.sefApiKey")} help={t("register.sefApiKeyHelp")}>
        <input
          id="sef-key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          data-lpignore="true"
          data-1p-ignore=""
          maxLength={SEF_KEY_MAX}
          value={apiKey}
          onChange={(e) => setApiKey(e.target.value)}
        />
      </Field>
      <Field id="sef-email" label={t("register.sefEmail")} help={t("register.sefEmailHelp")}>
        <input id="sef-email" type="email" autoComplete="email" maxLength={ACCESS_LIMITS.email} value={email} onChange={(e) => setEmail(e.target.value)} />
      </Field>
      {problem ? <p className="note note-error" role="alert">{problem}</p> : null}
      <div className="panel-actions">
        <button type="button" className="btn primary" disabled={busy} onClick={() => void verify()}>
          {busy ? <Spinner /> : null}
          {t("register.sefVerify")}
        </button>
        <button type="button" className="btn" onClick={() => { setApiKey(""); props.onCancel(); }}>
          {t("register.accessRequestCancel")}
        </button>
      </div>
    </section>
  );
}

function AccessPanel(props: { registrationNumber: string; onSent: (email: string) => void; onCancel: () => void }) {
  const t = useTranslations("auth");
  const [fields, setFields] = useState({ name: "", email: "", phone: "", message: "" });
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const set = (key: keyof typeof fields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [key]: e.target.value }));
  const send = async () => {
    if (!accessRequestValid(fields)) {
      setProblem(t("register.accessRequestNeedContact"));
      return;
    }
    setProblem(null);
    setBusy(true);
    try {
      const got = await api.organizations.requestCompanyAccess({
        registrationNumber: props.registrationNumber,
        name: fields.name.trim(),
        email: fields.email.trim(),
        ...(fields.phone.trim() ? { phone: fields.phone.trim() } : {}),
        ...(fields.message.trim() ? { message: fields.message.trim() } : {}),
      });
      if (got.ok) {
        toast.success(t(got.updated ? "register.accessRequestUpdated" : "register.accessRequestSent", { email: fields.email.trim() }));
        props.onSent(fields.email.trim());
        return;
      }
      const text = t(accessRequestText(got.reason).key);
      setProblem(text);
      toast.error(text);
    } catch {
      setProblem(t("register.accessRequestFailed"));
      toast.error(t("register.accessRequestFailed"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="panel" data-panel="access">
      <h2>{t("register.accessRequestTitle")}</h2>
      <p className="muted">{t("register.accessRequestDescription")}</p>
      <Field id="access-name" label={t("register.accessRequestName")}>
        <input id="access-name" autoComplete="name" maxLength={ACCESS_LIMITS.name} value={fields.name} onChange={set("name")} />
      </Field>
      <Field id="access-email" label={t("register.accessRequestEmail")}>
        <input id="access-email" type="email" autoComplete="email" maxLength={ACCESS_LIMITS.email} value={fields.email} onChange={set("email")} />
      </Field>
      <Field id="access-phone" label={t("register.accessRequestPhone")}>
        <input id="access-phone" type="tel" autoComplete="tel" maxLength={ACCESS_LIMITS.phone} value={fields.phone} onChange={set("phone")} />
      </Field>
      <Field id="access-message" label={t("register.accessRequestMessage")}>
        <textarea id="access-message" rows={3} maxLength={ACCESS_LIMITS.message} value={fields.message} onChange={set("message")} />
      </Field>
      {problem ? <p className="note note-error" role="alert">{problem}</p> : null}
      <div className="panel-actions">
        <button type="button" className="btn primary" disabled={busy} onClick={() => void send()}>
          {busy ? <Spinner /> : null}
          {t("register.accessRequestSend")}
        </button>
        <button type="button" className="btn" onClick={props.onCancel}>
          {t("register.accessRequestCancel")}
        </button>
      </div>
    </section>
  );
}

function CompanySteps({ redirect, onConfirmed }: { redirect: string | undefined; onConfirmed: (companyName: string, email: string) => void }) {
  const t = useTranslations("auth");
  const [number, setNumber] = useState("");
  const [typed, setTyped] = useState(false);
  const [lastLookedUp, setLastLookedUp] = useState<string | null>(null);
  const [check, setCheck] = useState<{ number: string; answer: CheckAnswer } | null>(null);
  const [checking, setChecking] = useState(false);
  const [slow, setSlow] = useState(false);
  const [checkFailed, setCheckFailed] = useState(false);
  const [code, setCode] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [panel, setPanel] = useState<"none" | "sef" | "access">("none");
  const [accessSent, setAccessSent] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
  }, []);
  useEffect(() => {
    if (!checking) {
      setSlow(false);
      return;
    }
    const timer = setTimeout(() => setSlow(true), 2_000);
    return () => clearTimeout(timer);
  }, [checking]);

  const numberError = typed ? registrationNumberError(number) : null;
  const found: Found | null = check && check.number === number && check.answer.ok ? (check.answer as Found) : null;
  const refused: Refused | null = check && check.number === number && !check.answer.ok ? (check.answer as Refused) : null;
  const refusal = refused ? companyCheckText(refused.reason) : null;

  const changeNumber = (value: string) => {
    const next = digitsOnly(value, 8);
    setTyped(true);
    if (next !== number) {
      setNumber(next);
      setCode("");
      setSentTo(null);
      setPanel("none");
      setAccessSent(null);
      setLastLookedUp(null);
      setCheckFailed(false);
    }
  };

  const runCheck = async () => {
    if (checking || !/^\d{8}$/.test(number) || number === lastLookedUp) {
      return;
    }
    const asked = number;
    setChecking(true);
    setCheckFailed(false);
    setLastLookedUp(asked);
    try {
      const answer = await api.organizations.validateCompanyByRegistrationNumber({ registrationNumber: asked });
      setCheck({ number: asked, answer });
      if (!answer.ok) {
        toast.error(t(companyCheckText(answer.reason).key));
      }
    } catch {
      setCheck(null);
      setCheckFailed(true);
    } finally {
      setChecking(false);
    }
  };

  const sendCode = async () => {
    if (!found) {
      return;
    }
    setSending(true);
    try {
      const got = await api.organizations.requestCompanyClaim({ companyId: found.details.companyId });
      if (got.ok) {
        setSentTo(got.maskedEmail);
        toast.success(`${t("register.claimCodeSent")} ${got.maskedEmail}`);
      } else {
        toast.error(t(claimRequestText(got.reason, "register").key));
      }
    } catch {
      toast.error(t("register.claimSendFailed"));
    } finally {
      setSending(false);
    }
  };

  const canSubmit = found !== null && found.claimEmailAvailable && !refused && !checking && /^\d{6}$/.test(code) && !submitting;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    // The guards say why nothing happens (Enter in the code field).
    const guard = checking
      ? "register.companyIdChecking"
      : refused
        ? (refusal?.key ?? "register.companyLookupUnavailable")
        : !found
          ? "register.claimRequired"
          : !found.claimEmailAvailable
            ? "register.claimNoEmail"
            : !/^\d{6}$/.test(code)
              ? "register.claimRequired"
              : null;
    if (guard || !found) {
      if (guard) {
        toast.error(t(guard));
      }
      return;
    }
    setSubmitting(true);
    try {
      const got = await api.organizations.storePendingRegistration({ companyId: found.details.companyId, claimCode: code });
      if (got.ok) {
        onConfirmed(found.details.name, got.email);
        return;
      }
      toast.error(t(pendingRegistrationText(got.reason).key));
    } catch (error) {
      toast.error(error instanceof ContractError && error.defined ? error.message : t("register.storeRegistrationError"));
    } finally {
      setSubmitting(false);
    }
  };

  const details = found?.details;
  const where = details ? address(details) : "";
  return (
    <form className="auth-form wide" onSubmit={(e) => void submit(e)} noValidate data-screen="register-company">
      {checking ? <Overlay>{t(slow ? "register.validatingRegistrationNumber" : "register.checkingCompany")}</Overlay> : null}
      <Heading description={t("register.companyStepDescription")} />
      <div className="field">
        <label htmlFor="registration-number">{t("register.registrationNumber")}</label>
        <div className="input-row">
          <input
            id="registration-number"
            ref={input}
            inputMode="numeric"
            autoComplete="off"
            placeholder={t("register.registrationNumberPlaceholder")}
            value={number}
            aria-invalid={numberError !== null}
            onChange={(e) => changeNumber(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void runCheck();
              }
            }}
          />
          <button type="button" className="btn" disabled={checking || !/^\d{8}$/.test(number) || number === lastLookedUp} onClick={() => void runCheck()}>
            {t("register.checkCompany")}
          </button>
        </div>
        {numberError ? (
          <span className="field-error" role="alert">
            {t(numberError)}
          </span>
        ) : refusal ? (
          <span className={tone(refusal)} data-refusal={refused?.reason}>
            {t(refusal.key)}
          </span>
        ) : (
          <span className="help">{t("register.registrationNumberHelp")}</span>
        )}
        {checkFailed ? <p className="note note-warn">{t("register.companyCheckFailed")}</p> : null}
      </div>

      {found && details ? (
        <>
          <p className={found.source === "existing_org" ? "note note-ok" : "note note-ok"} data-found="">
            {t(found.source === "existing_org" ? "register.existingOrgClaimable" : "register.companyIdAvailable")}
          </p>
          <section className="panel" data-company="">
            <dl className="company-facts">
              <div>
                <dt>{t("register.companyName")}</dt>
                <dd>{details.name}</dd>
              </div>
              <div>
                <dt>{t("register.companyId")}</dt>
                <dd>{details.companyId}</dd>
              </div>
              {where ? (
                <div>
                  <dt>{t("register.companyAddress")}</dt>
                  <dd>{where}</dd>
                </div>
              ) : null}
              <div>
                <dt>{t("register.companyEmail")}</dt>
                <dd>{found.claimMaskedEmail ?? t("register.companyEmailNone")}</dd>
              </div>
            </dl>
            <p className="muted">
              {t("register.companyFilledFromApr")} {t("register.companyDetailsEditLater")}
            </p>
          </section>

          {accessSent ? (
            <p className="note note-ok">{t("register.accessRequestSent", { email: accessSent })}</p>
          ) : panel === "sef" ? (
            <SefPanel registrationNumber={number} onCancel={() => setPanel("none")} onVerified={(email) => onConfirmed(details.name, email)} />
          ) : panel === "access" ? (
            <AccessPanel
              registrationNumber={number}
              onCancel={() => setPanel("none")}
              onSent={(email) => {
                setAccessSent(email);
                setPanel("none");
              }}
            />
          ) : found.claimEmailAvailable ? (
            <section className="panel" data-code-box="">
              <h2>{t("register.claimCodeLabel")}</h2>
              <p>{sentTo ? `${t("register.claimCodeSent")} ${sentTo}` : `${t("register.claimDescription")} ${found.claimMaskedEmail ?? ""}`}</p>
              <div className="input-row">
                <input
                  id="claim-code"
                  aria-label={t("register.claimCodeLabel")}
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="123456"
                  value={code}
                  onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
                />
                <button type="button" className="btn" disabled={sending} onClick={() => void sendCode()}>
                  {sending ? <Spinner /> : null}
                  {t(sentTo ? "register.claimResendCode" : "register.claimSendCode")}
                </button>
              </div>
              <span className="help">{t("register.claimCodeHint")}</span>
              <div className="links-row">
                <button type="button" className="btn link" onClick={() => setPanel("sef")}>
                  {t("register.sefOptionLink")}
                </button>
                <button type="button" className="btn link" onClick={() => setPanel("access")}>
                  {t("register.claimNoAccessToEmail")}
                </button>
              </div>
            </section>
          ) : (
            <section className="panel warn" data-no-email="">
              <p>{t("register.claimNoEmail")}</p>
              <p>{t("register.alternativesDescription")}</p>
              <div className="panel-actions">
                <button type="button" className="btn" onClick={() => setPanel("sef")}>
                  {t("register.sefOptionButton")}
                </button>
                <button type="button" className="btn" onClick={() => setPanel("access")}>
                  {t("register.accessRequestButton")}
                </button>
              </div>
            </section>
          )}
          {found.claimEmailAvailable ? (
            <button type="submit" className="btn primary block" disabled={!canSubmit}>
              {submitting ? <Spinner /> : null}
              {t("register.confirmCode")}
            </button>
          ) : null}
        </>
      ) : null}
      <AltLink redirect={redirect} />
    </form>
  );
}

export default function Register() {
  const search = useSearch({ strict: false }) as { redirect?: string };
  const goOn = useGoToRedirect();
  const { session } = useRootSession();
  const [confirmed, setConfirmed] = useState<{ companyName: string; email: string } | null>(null);
  const signedIn = session?.user != null;
  useEffect(() => {
    if (signedIn) {
      goOn(search.redirect);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedIn]);
  const invitationOnly = typeof search.redirect === "string" && search.redirect.includes("/accept-invitation/");
  return (
    <AuthFrame kind="even">
      {invitationOnly ? (
        <InvitationSignUp redirect={search.redirect!} />
      ) : confirmed ? (
        <PasswordStep companyName={confirmed.companyName} email={confirmed.email} redirect={search.redirect} />
      ) : (
        <CompanySteps redirect={search.redirect} onConfirmed={(companyName, email) => setConfirmed({ companyName, email })} />
      )}
    </AuthFrame>
  );
}

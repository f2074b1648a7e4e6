// The company claim for a signed-in user who belongs to no company: the company's PIB, a code sent to
// its registered e-mail, then the claim; already being a member counts as success.
import "../../styles/auth.css";

import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { afterClaim } from "../../auth/afterClaim";
import { claimCompanyText, claimRequestText, companyDetailsText } from "../../auth/reasons";
import { digitsOnly } from "../../auth/validation";
import { useTranslations } from "../../i18n/MessageProvider";
import { useRootSession } from "../Root";
import { api } from "../services";
import { Brand, errorText, Spinner } from "../screens/auth/frame";

type Details = Awaited<ReturnType<typeof api.organizations.validateAndGetCompanyDetails>>;

export const DETAILS_DELAY_MS = 400;

export default function ClaimScreen() {
  const t = useTranslations("auth");
  const { session, signOut, signingOut } = useRootSession();
  const client = useQueryClient();
  const navigate = useNavigate();
  const [companyId, setCompanyId] = useState("");
  const [details, setDetails] = useState<{ id: string; answer: Details } | null>(null);
  const [asking, setAsking] = useState(false);
  const [code, setCode] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [claiming, setClaiming] = useState(false);

  // 400 ms after the ID holds exactly nine digits, its details are asked for; a newer ID wins.
  useEffect(() => {
    if (!/^\d{9}$/.test(companyId)) {
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      setAsking(true);
      api.organizations
        .validateAndGetCompanyDetails({ companyId })
        .then((answer) => live && setDetails({ id: companyId, answer }))
        .catch((error: unknown) => live && toast.error(errorText(error)))
        .finally(() => live && setAsking(false));
    }, DETAILS_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [companyId]);

  const current = details && details.id === companyId ? details.answer : null;
  const found = current && current.ok ? current : null;
  const refused = current && !current.ok ? companyDetailsText(current.reason) : null;

  const sendCode = async () => {
    setSending(true);
    try {
      const got = await api.organizations.requestCompanyClaim({ companyId });
      if (got.ok) {
        setSentTo(got.maskedEmail);
        toast.success(`${t("register.claimCodeSent")} ${got.maskedEmail}`);
      } else {
        toast.error(t(claimRequestText(got.reason, "claim").key));
      }
    } catch {
      toast.error(t("register.claimSendFailed"));
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!/^\d{9}$/.test(companyId) || !/^\d{6}$/.test(code) || claiming) {
      return;
    }
    setClaiming(true);
    try {
      const got = await api.organizations.claimCompanyForCurrentUser({ companyId, claimCode: code });
      if (got.ok || got.reason === "already_member") {
        toast.success(got.ok ? t("claimRecovery.success", { name: got.organizationName }) : t("claimRecovery.alreadyMember"));
        await afterClaim(client, (to) => void navigate({ to, replace: true }));
        return;
      }
      toast.error(t(claimCompanyText(got.reason).key));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setClaiming(false);
    }
  };

  return (
    <div className="claim-page">
      <form className="card" onSubmit={(e) => void submit(e)} noValidate data-claim-screen="">
        <Brand size={32} />
        <h1>{t("claimRecovery.title")}</h1>
        <p>{t("claimRecovery.description")}</p>
        <p className="muted">{session?.user?.email}</p>
        <div className="field">
          <label htmlFor="claim-company-id">{t("register.companyId")}</label>
          <input
            id="claim-company-id"
            inputMode="numeric"
            autoComplete="off"
            placeholder="123456789"
            value={companyId}
            onChange={(e) => {
              const next = digitsOnly(e.target.value, 9);
              if (next !== companyId) {
                setCompanyId(next);
                setCode("");
                setSentTo(null);
              }
            }}
          />
          {asking ? (
            <span className="help" role="status">
              <Spinner /> {t("register.checkingCompany")}
            </span>
          ) : found ? (
            <span data-claim-company="">
              <strong>{found.details.name}</strong>
              {found.claimEmailAvailable ? (
                ` — ${t("register.claimDescription")} (${found.claimMaskedEmail ?? ""})`
              ) : (
                <span className="text-error"> — {t("register.claimNoEmail")}</span>
              )}
            </span>
          ) : refused ? (
            <span className="text-error" role="alert">
              {t(refused.key)}
            </span>
          ) : null}
        </div>
        <div className="field">
          <label htmlFor="claim-code">{t("register.claimCodeLabel")}</label>
          <div className="input-row">
            <input
              id="claim-code"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="000000"
              disabled={sentTo === null}
              value={code}
              onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
            />
            <button type="button" className="btn" disabled={!found?.claimEmailAvailable || sending} onClick={() => void sendCode()}>
              {sending ? <Spinner /> : null}
              {t(sentTo ? "register.claimResendCode" : "register.claimSendCode")}
            </button>
          </div>
          {sentTo ? <span className="help">{t("register.claimCodeHint")}</span> : null}
        </div>
        <button type="submit" className="btn primary block" disabled={!/^\d{9}$/.test(companyId) || !/^\d{6}$/.test(code) || claiming}>
          {claiming ? <Spinner /> : null}
          {t(claiming ? "claimRecovery.claiming" : "claimRecovery.submit")}
        </button>
        <p className="muted">{t("claimRecovery.help")}</p>
        <button type="button" className="btn block" disabled={signingOut} onClick={() => void signOut()}>
          {t("claimRecovery.signOut")}
        </button>
      </form>
    </div>
  );
}

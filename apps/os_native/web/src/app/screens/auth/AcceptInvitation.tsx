// The invitation link: signed in, the invitation is accepted once, automatically; signed out, the
// page leads to sign-in or sign-up and back here.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate, useParams } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { useTranslations } from "../../../i18n/MessageProvider";
import { useRootSession } from "../../Root";
import { authClient, SESSION_QUERY_KEY } from "../../services";
import { AuthFrame, errorText, Spinner } from "./frame";

type State = { kind: "idle" } | { kind: "accepting" } | { kind: "accepted" } | { kind: "failed"; message: string };

// Invitations asked for in this page's life: the root shows its spinner while the session is read
// again after an acceptance, which mounts this page anew, and a second acceptance would be refused.
const acceptedHere = new Set<string>();

export default function AcceptInvitation() {
  const t = useTranslations("auth");
  const { invitationId } = useParams({ strict: false }) as { invitationId: string };
  const navigate = useNavigate();
  const client = useQueryClient();
  const { session } = useRootSession();
  const user = session?.user ?? null;
  const [state, setState] = useState<State>({ kind: "idle" });
  const asked = useRef<string | null>(null);

  useEffect(() => {
    if (!user || asked.current === invitationId || acceptedHere.has(invitationId)) {
      return;
    }
    asked.current = invitationId;
    acceptedHere.add(invitationId);
    setState({ kind: "accepting" });
    void (async () => {
      try {
        const got = await authClient.acceptInvitation({ invitationId });
        if (got.error) {
          acceptedHere.delete(invitationId);
          setState({ kind: "failed", message: errorText(got.error) });
          return;
        }
        setState({ kind: "accepted" });
        toast.success(t("invitation.accepted"));
        await client.invalidateQueries();
        await client.invalidateQueries({ queryKey: SESSION_QUERY_KEY });
        void navigate({ to: "/", replace: true });
      } catch (error) {
        acceptedHere.delete(invitationId);
        setState({ kind: "failed", message: errorText(error) });
      }
    })();
  }, [user, invitationId, client, navigate, t]);

  const back = `/accept-invitation/${invitationId}`;
  let body;
  if (user === null) {
    body = (
      <div className="auth-form invitation-state" data-invitation="signed-out">
        <h1>{t("invitation.title")}</h1>
        <p className="muted">{t("invitation.signInRequired")}</p>
        <div className="panel-actions">
          <Link className="btn primary" to="/login" search={{ redirect: back } as never}>
            {t("register.signIn")}
          </Link>
          <Link className="btn" to="/register" search={{ redirect: back } as never}>
            {t("login.signUp")}
          </Link>
        </div>
      </div>
    );
  } else if (state.kind === "failed") {
    body = (
      <div className="auth-form invitation-state" data-invitation="failed">
        <h1>{t("invitation.title")}</h1>
        <p className="text-error" role="alert">
          {t("invitation.acceptError")} {state.message}
        </p>
        <p className="muted">{user.email}</p>
        <Link className="btn primary" to="/">
          {t("invitation.continue")}
        </Link>
      </div>
    );
  } else if (state.kind === "accepted") {
    body = (
      <div className="auth-form invitation-state" data-invitation="accepted">
        <p className="text-ok">{t("invitation.accepted")}</p>
      </div>
    );
  } else {
    body = (
      <div className="auth-form invitation-state" role="status" data-invitation="accepting">
        <Spinner />
        <p>{t("invitation.accepting")}</p>
      </div>
    );
  }
  return (
    <AuthFrame kind="even">
      {body}
    </AuthFrame>
  );
}

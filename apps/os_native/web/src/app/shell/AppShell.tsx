// The application shell's frame: who is signed in (nobody under offline grace, so no sign-out) and
// the screen. The navigation, menu and organisation switcher arrive with the shell's own work.
import { Outlet } from "@tanstack/react-router";

import { useTranslations } from "../../i18n/MessageProvider";
import { useRootSession } from "../Root";

export default function AppShell() {
  const t = useTranslations("desktop");
  const { session, signOut, signingOut } = useRootSession();
  const user = session?.user;
  return (
    <div className="app-shell" data-shell="">
      <header>
        <strong>Torvik</strong>
        {user ? (
          <span data-user-menu="">
            <span>{user.name ?? user.email}</span>
            <button type="button" onClick={() => void signOut()} disabled={signingOut}>
              {t("signOut")}
            </button>
          </span>
        ) : (
          <span data-offline-user="">{t("offlineUser")}</span>
        )}
      </header>
      <main>
        <Outlet />
      </main>
    </div>
  );
}

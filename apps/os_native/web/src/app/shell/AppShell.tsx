// The application shell: the sidebar (a sheet on narrow screens), the header, the screen, the bottom
// tab bar on narrow screens, and the about dialog.
import "../../styles/shell.css";

import { Outlet, useRouterState } from "@tanstack/react-router";
import { Dialog } from "radix-ui";
import { useEffect, useState } from "react";

import { framework } from "../../bridge/commands";
import { isDesktopHost } from "../../bridge/host";
import { useTranslations } from "../../i18n/MessageProvider";
import { activeNavigation, isRootPage } from "../../navigation/navigation";
import { useRootSession } from "../Root";
import { offlineSession } from "../services";
import { DeviceAlerts } from "../../notifications/DeviceAlerts";
import { CommandPalette } from "../../palette/CommandPalette";
import { AboutDialog } from "./AboutDialog";
import { openCommandPalette } from "./commandPalette";
import { Header } from "./Header";
import { Sidebar } from "./Sidebar";
import { TabBar } from "./TabBar";
import { useNarrow } from "./useNarrow";
import { useShellData } from "./useShellData";

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopHost()) {
      return;
    }
    let live = true;
    framework
      .appVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export default function AppShell() {
  const settingsT = useTranslations("settings");
  const { session, signOut, signingOut, switchOrganization } = useRootSession();
  const user = session?.user ?? null;
  const record = user ? null : offlineSession.read();
  const organizationId = user ? (session?.session?.activeOrganizationId ?? null) : (record?.activeOrganizationId ?? null);
  const { groups, organizations } = useShellData({ userId: user?.id ?? null, organizationId, enabled: !signingOut });
  const location = useRouterState({ select: (s) => s.location });
  const narrow = useNarrow();
  const version = useAppVersion();
  const [collapsed, setCollapsed] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);

  const searchText = location.searchStr ?? "";
  const active = activeNavigation(groups, location.pathname, searchText, settingsT("title"));

  // Any change of path or query closes the sheet.
  useEffect(() => {
    setSheetOpen(false);
  }, [location.pathname, searchText]);

  const toggle = () => (narrow ? setSheetOpen((o) => !o) : setCollapsed((c) => !c));
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "b") {
        event.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const organization = organizations.find((o) => o.id === organizationId) ?? organizations[0] ?? null;
  const sidebar = (
    <Sidebar
      groups={groups}
      activeUrl={active.url}
      organizations={organizations}
      activeOrganizationId={organizationId}
      user={user}
      version={version}
      collapsed={collapsed}
      narrow={narrow}
      signingOut={signingOut}
      onSwitch={(id) => void switchOrganization(id)}
      onSearch={() => {
        setSheetOpen(false);
        openCommandPalette();
      }}
      onAbout={() => {
        setSheetOpen(false);
        setAboutOpen(true);
      }}
      onSignOut={() => void signOut()}
      onNavigate={() => setSheetOpen(false)}
    />
  );
  return (
    <div className={`app-shell${narrow ? " is-narrow" : ""}`} data-shell="">
      {narrow ? (
        <Dialog.Root open={sheetOpen} onOpenChange={setSheetOpen}>
          <Dialog.Portal>
            <Dialog.Overlay className="sheet-overlay" />
            <Dialog.Content className="sheet" aria-describedby={undefined}>
              <Dialog.Title className="visually-hidden">{settingsT("nav.mobileTabBar")}</Dialog.Title>
              {sidebar}
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      ) : (
        sidebar
      )}
      <div className="content-column">
        <Header
          narrow={narrow}
          rootPage={isRootPage(location.pathname)}
          breadcrumb={active.breadcrumb}
          organization={organization}
          organizationId={organizationId}
          user={user}
          onToggleSidebar={toggle}
        />
        <main className="screen">
          <div className="screen-inner">
            <Outlet />
          </div>
        </main>
        {narrow ? <TabBar groups={groups} pathname={location.pathname} sheetOpen={sheetOpen} onMore={() => setSheetOpen((o) => !o)} /> : null}
      </div>
      {user ? <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} /> : null}
      <DeviceAlerts enabled={user !== null && organizationId !== null && !signingOut} />
      <CommandPalette groups={groups} enabled={user !== null} />
    </div>
  );
}

// The user menu at the sidebar's foot: avatar, name and e-mail, then Settings, About this software
// and Sign out.
import { Link } from "@tanstack/react-router";
import { DropdownMenu } from "radix-ui";
import { ChevronsUpDown, Info, LogOut, Settings } from "lucide-react";

import type { SessionUser } from "../../session/authClient";
import { useTranslations } from "../../i18n/MessageProvider";
import { userInitials } from "../../navigation/navigation";
import { Avatar } from "./parts";

export function UserMenu(props: { user: SessionUser; compact: boolean; signingOut: boolean; onAbout: () => void; onSignOut: () => void }) {
  const t = useTranslations("common");
  const settingsT = useTranslations("settings");
  const authT = useTranslations("auth");
  const name = props.user.name || t("shell.user");
  const email = props.user.email || t("shell.signedInUser");
  const identity = (
    <>
      <Avatar text={userInitials(props.user.name)} image={props.user.image} />
      <span className="user-text">
        <span className="user-name">{name}</span>
        <span className="user-email">{email}</span>
      </span>
    </>
  );
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="user-button" data-user-menu="" aria-label={t("shell.userMenu")}>
          {props.compact ? <Avatar text={userInitials(props.user.name)} image={props.user.image} /> : identity}
          {props.compact ? null : <ChevronsUpDown size={14} aria-hidden="true" className="muted" />}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu menu-wide" side="top" align="start" sideOffset={6}>
          <div className="menu-identity">{identity}</div>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" asChild>
            <Link to="/settings">
              <Settings size={15} aria-hidden="true" />
              {settingsT("title")}
            </Link>
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={props.onAbout}>
            <Info size={15} aria-hidden="true" />
            {settingsT("esirAbout.title")}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item danger" disabled={props.signingOut} onSelect={props.onSignOut}>
            <LogOut size={15} aria-hidden="true" />
            {authT("claimRecovery.signOut")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

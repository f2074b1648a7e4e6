// The organisation switcher: the active organisation (or the first), the list headed "Companies" with
// a tick at the active one; choosing another runs the session's organisation switch.
import { DropdownMenu } from "radix-ui";
import { Check, ChevronsUpDown } from "lucide-react";

import { useTranslations } from "../../i18n/MessageProvider";
import { OrgSquare, taxIdLine } from "./parts";
import type { OrganizationEntry } from "./useShellData";

export function OrgSwitcher(props: { organizations: OrganizationEntry[]; activeId: string | null; onSwitch: (id: string) => void; compact: boolean }) {
  const t = useTranslations("common");
  const shown = props.organizations.find((o) => o.id === props.activeId) ?? props.organizations[0];
  if (!shown) {
    return null;
  }
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="org-switcher" data-org-switcher="" title={shown.name}>
          <OrgSquare name={shown.name} />
          {props.compact ? null : (
            <>
              <span className="org-text">
                <span className="org-name">{shown.name}</span>
                <span className="org-tax">{taxIdLine(shown.taxId)}</span>
              </span>
              <ChevronsUpDown size={14} aria-hidden="true" className="muted" />
            </>
          )}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu menu-wide" align="start" sideOffset={6}>
          <DropdownMenu.Label className="menu-label">{t("shell.companies")}</DropdownMenu.Label>
          {props.organizations.map((o) => (
            <DropdownMenu.Item key={o.id} className="menu-item" data-org-option={o.id} onSelect={() => o.id !== shown.id && props.onSwitch(o.id)}>
              <OrgSquare name={o.name} size={24} />
              <span className="org-text">
                <span className="org-name">{o.name}</span>
                <span className="org-tax">{taxIdLine(o.taxId)}</span>
              </span>
              <span className="menu-tick end">{o.id === shown.id ? <Check size={14} aria-hidden="true" /> : null}</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// Small pieces of the shell: the theme switch, the language menu, the avatar and the organisation's
// square.
import { DropdownMenu } from "radix-ui";
import { Check, Languages, Moon, Sun } from "lucide-react";
import { useEffect, useState } from "react";

import { useTranslations, useLocale } from "../../i18n/MessageProvider";
import { LOCALES, localeDisplayName, switchLocale } from "../../i18n/locale";
import { initials } from "../../navigation/navigation";
import { useTheme } from "../theme";

function shownDark(): boolean {
  return typeof document !== "undefined" && document.documentElement.classList.contains("dark");
}

export function ThemeSwitch() {
  const t = useTranslations("common");
  const { theme, setTheme } = useTheme();
  const [dark, setDark] = useState(shownDark);
  useEffect(() => {
    setDark(shownDark());
  }, [theme]);
  return (
    <button
      type="button"
      className="icon-button round"
      aria-label={t("shell.toggleTheme")}
      title={t("shell.toggleTheme")}
      onClick={() => {
        setTheme(shownDark() ? "light" : "dark");
        setDark(!shownDark());
      }}
    >
      {dark ? <Moon size={16} aria-hidden="true" /> : <Sun size={16} aria-hidden="true" />}
    </button>
  );
}

export function LanguageMenu() {
  const locale = useLocale();
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="icon-button" aria-label={localeDisplayName(locale)} data-language-menu="">
          <Languages size={16} aria-hidden="true" />
          <span className="lang-code">{locale.toUpperCase()}</span>
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          {LOCALES.map((code) => (
            <DropdownMenu.Item key={code} className="menu-item" onSelect={() => switchLocale(code)}>
              <span className="menu-tick">{code === locale ? <Check size={14} aria-hidden="true" /> : null}</span>
              {localeDisplayName(code)}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function Avatar({ text, image, size = 32 }: { text: string; image?: string | null; size?: number }) {
  return image ? (
    <img className="avatar" src={image} alt="" width={size} height={size} />
  ) : (
    <span className="avatar" style={{ width: size, height: size }} aria-hidden="true">
      {text}
    </span>
  );
}

export function OrgSquare({ name, size = 32 }: { name: string; size?: number }) {
  return (
    <span className="org-square" style={{ width: size, height: size }} aria-hidden="true">
      {initials(name).slice(0, 1)}
    </span>
  );
}

// The tax number's own abbreviation, the same in every language.
export const taxIdLine = (taxId: string) => `PIB ${taxId}`;

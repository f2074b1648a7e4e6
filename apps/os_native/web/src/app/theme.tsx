// Light, dark or the system's preference (the default), as a class on the document element; the
// choice is kept under "theme". Transitions are held while the class changes.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

import { localKeys } from "../core/storageKeys";

export type Theme = "light" | "dark" | "system";

const ThemeContext = createContext<{ theme: Theme; setTheme: (t: Theme) => void }>({ theme: "system", setTheme: () => {} });

export function useTheme() {
  return useContext(ThemeContext);
}

function stored(): Theme {
  try {
    const value = localStorage.getItem(localKeys.theme);
    return value === "light" || value === "dark" || value === "system" ? value : "system";
  } catch {
    return "system";
  }
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(stored);
  useEffect(() => {
    const media = window.matchMedia?.("(prefers-color-scheme: dark)");
    const apply = () => {
      const dark = theme === "dark" || (theme === "system" && media?.matches === true);
      const root = document.documentElement;
      const hold = document.createElement("style");
      hold.textContent = "*{transition:none!important}";
      document.head.appendChild(hold);
      root.classList.remove("light", "dark");
      root.classList.add(dark ? "dark" : "light");
      window.getComputedStyle(root).opacity;
      setTimeout(() => hold.remove(), 1);
    };
    apply();
    media?.addEventListener?.("change", apply);
    return () => media?.removeEventListener?.("change", apply);
  }, [theme]);
  const setTheme = (t: Theme) => {
    setThemeState(t);
    try {
      localStorage.setItem(localKeys.theme, t);
    } catch {
      // The choice holds for this page.
    }
  };
  return <ThemeContext.Provider value={{ theme, setTheme }}>{children}</ThemeContext.Provider>;
}

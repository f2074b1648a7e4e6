// The provider stack, outermost first: messages, theme, the secure storage's status, the router with
// the page's query cache.
import "../styles/tokens.css";
import "../styles/base.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { createContext, lazy, Suspense, useContext, useEffect, useState, type ReactNode } from "react";

import { isDesktopHost } from "../bridge/host";
import { SecureTokenStorage, secureStorageStatus, type SecureStorageStatus } from "../bridge/secureStorage";
import { MessageProvider, useLocale } from "../i18n/MessageProvider";
import { queryClient } from "./services";
import type { buildRouter } from "./router";
import { ThemeProvider } from "./theme";
import { guardedImport } from "./lazyScreen";

// The update offer is a dialog of its own module, fetched only inside the desktop program.
const UpdatePrompt = lazy(guardedImport(() => import("./update/UpdatePrompt").then((m) => ({ default: m.UpdatePrompt }))));

function showsUpdatePrompt(): boolean {
  return isDesktopHost() && !/android|iphone|ipad/i.test(navigator.userAgent);
}

const SecureStorageContext = createContext<SecureStorageStatus | null>(null);

export function useSecureStorageStatus(): SecureStorageStatus | null {
  return useContext(SecureStorageContext);
}

function SecureStorageStatusProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<SecureStorageStatus | null>(null);
  useEffect(() => {
    const storage = new SecureTokenStorage();
    void secureStorageStatus(storage).then(setStatus);
  }, []);
  return <SecureStorageContext.Provider value={status}>{children}</SecureStorageContext.Provider>;
}

// The document's language follows the locale.
function DocumentLanguage() {
  const locale = useLocale();
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  return null;
}

export function App({ router }: { router: ReturnType<typeof buildRouter> }) {
  return (
    <MessageProvider>
      <DocumentLanguage />
      <ThemeProvider>
        <SecureStorageStatusProvider>
          {showsUpdatePrompt() ? (
            <Suspense fallback={null}>
              <UpdatePrompt />
            </Suspense>
          ) : null}
          <QueryClientProvider client={queryClient}>
            <RouterProvider router={router} />
          </QueryClientProvider>
        </SecureStorageStatusProvider>
      </ThemeProvider>
    </MessageProvider>
  );
}

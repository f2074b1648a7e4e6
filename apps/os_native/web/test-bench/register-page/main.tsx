// The register bench (test build only): the register hit list of the invoice screens over a search
// box, the dialog that adds a picked hit as a partner, and the company registry import, through the
// real contract client with the stored session token.
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";
import "../../src/styles/blocks.css";
import "../../src/partners/partners.css";

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";

import { currentLocale } from "../../src/i18n/locale";
import { MessageProvider, useTranslations } from "../../src/i18n/MessageProvider";
import { AddFromRegisterDialog, RegisterHitList, type RegisterHit } from "../../src/partners/register";
import { RegistryImportButton } from "../../src/partners/RegistryImport";

function RegisterBench() {
  const t = useTranslations("settings");
  const [search, setSearch] = useState("");
  const [hit, setHit] = useState<RegisterHit | null>(null);
  const [added, setAdded] = useState("");
  const [imports, setImports] = useState(0);
  return (
    <main style={{ padding: 24, display: "grid", gap: 16, maxWidth: 560 }}>
      <input type="search" aria-label={t("businessPartners.registerFindLabel")} value={search} onChange={(e) => setSearch(e.target.value)} />
      <RegisterHitList search={search} size="roomy" onPick={setHit} />
      <AddFromRegisterDialog hit={hit} role="supplier" onClose={() => setHit(null)} onAdded={(p) => setAdded(`${p.name} ${p.companyId ?? ""} ${p.roles.join(",")}`)} />
      <output data-testid="added">{added}</output>
      <RegistryImportButton onDone={() => setImports((n) => n + 1)} />
      <output data-testid="imports">{imports}</output>
    </main>
  );
}

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MessageProvider locale={currentLocale()}>
      <QueryClientProvider client={queryClient}>
        <RegisterBench />
        <Toaster position="bottom-right" />
      </QueryClientProvider>
    </MessageProvider>
  </StrictMode>,
);

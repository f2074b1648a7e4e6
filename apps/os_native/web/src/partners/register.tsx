// The business register as the partner screens use it: one hit's line, the hit list of the invoice
// screens (known partners dimmed and not pickable) and the dialog that adds a hit as a partner with
// the street address the register does not have.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { useDebounced } from "../blocks/debounce";
import { queryKey } from "../contract/client";
import type { Infer } from "../contract/schema";
import type { settingsPartnerProcs } from "../contract/settings.partners";
import { useTranslations } from "../i18n/MessageProvider";
import { HIT_LIST_LIMIT, REGISTER_FRESH_MS, REGISTER_MIN_CHARS, snapshotDate } from "./helpers";

export type RegisterHit = Infer<(typeof settingsPartnerProcs)["searchCompanyRegister"]["output"]>["data"][number];
export type CreatedPartner = Infer<(typeof settingsPartnerProcs)["createBusinessPartner"]["output"]>;

// Cached partner lists and register searches, dropped after a partner is added.
export function dropPartnerQueries(client: ReturnType<typeof useQueryClient>): Promise<void> {
  return client.invalidateQueries({
    predicate: (q) => Array.isArray(q.queryKey[0]) && q.queryKey[0][0] === "settings" && ["listBusinessPartners", "searchCompanyRegister"].includes(String(q.queryKey[0][1])),
  });
}

// "Already a partner · MB 21234567 · PIB 101234569 · Beograd"
export function hitLine(hit: RegisterHit, t: (key: string) => string): string {
  const parts = [`MB ${hit.registrationNumber}`];
  if (hit.tin) {
    parts.push(`${t("businessPartners.tin")} ${hit.tin}`);
  }
  if (hit.municipality) {
    parts.push(hit.municipality);
  }
  return `${hit.existingPartnerId ? `${t("businessPartners.registerAlreadyPartner")} · ` : ""}${parts.join(" · ")}`;
}

export function RegisterHitList(props: { search: string; limit?: number; size?: "compact" | "roomy"; onPick: (hit: RegisterHit) => void }) {
  const t = useTranslations("settings");
  const term = useDebounced(props.search.trim());
  const input = { search: term, limit: props.limit ?? HIT_LIST_LIMIT };
  const found = useQuery({
    queryKey: queryKey("settings.searchCompanyRegister", input),
    queryFn: () => api.settings.searchCompanyRegister(input),
    enabled: term.length >= REGISTER_MIN_CHARS,
    staleTime: REGISTER_FRESH_MS,
  });
  if (term.length < REGISTER_MIN_CHARS || (found.data && found.data.data.length === 0)) {
    return null;
  }
  const hits = found.data?.data ?? [];
  const date = snapshotDate(hits[0]?.snapshotDate);
  return (
    <section className={`register-hits ${props.size ?? "compact"}`} data-register-hits="">
      <header className="register-hits-head">
        <strong>{t("businessPartners.registerSectionTitle")}</strong>
        {found.isFetching ? <Loader2 size={14} className="spin" aria-hidden="true" /> : date ? <span className="muted">{t("businessPartners.registerSnapshot", { date })}</span> : null}
      </header>
      {found.isFetching && hits.length === 0 ? null : (
        <ul>
          {hits.map((hit) => (
            <li key={hit.registrationNumber}>
              <button type="button" className={`register-hit${hit.existingPartnerId ? " known" : ""}`} disabled={hit.existingPartnerId !== null} onClick={() => props.onPick(hit)} data-register-hit={hit.registrationNumber}>
                <span className="register-hit-name">{hit.name}</span>
                <span className="muted">{hitLine(hit, t)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function AddFromRegisterDialog(props: { hit: RegisterHit | null; role?: "customer" | "supplier"; onClose: () => void; onAdded: (partner: CreatedPartner) => void }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [address, setAddress] = useState("");
  const hit = props.hit;
  useEffect(() => setAddress(""), [hit]);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!hit) {
      return;
    }
    const data = new FormData(event.currentTarget);
    const text = (name: string) => String(data.get(name) ?? "").trim();
    setBusy(true);
    try {
      const partner = await api.settings.createBusinessPartner({
        roles: [props.role ?? "customer"],
        name: text("name") || hit.name,
        companyId: hit.registrationNumber,
        ...(hit.tin ? { tin: hit.tin } : {}),
        address: text("address"),
        ...(text("email") ? { email: text("email") } : {}),
        ...(text("phone") ? { phone: text("phone") } : {}),
      });
      await dropPartnerQueries(client);
      toast.success(t("businessPartners.registerAdded"));
      props.onAdded({ ...partner, companyId: partner.companyId ?? hit.registrationNumber });
      props.onClose();
    } catch (error) {
      toast.error(error instanceof Error && error.message ? error.message : t("businessPartners.registerAddFailed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root open={hit !== null} onOpenChange={(open) => !open && !busy && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-register-add="" onOpenAutoFocus={(e) => (e.preventDefault(), document.getElementById("register-address")?.focus())}>
          <Dialog.Title className="dialog-title">{t("businessPartners.registerAddTitle")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{t("businessPartners.registerAddDescription")}</Dialog.Description>
          {hit ? (
            <form className="register-add-form" onSubmit={(e) => void submit(e)}>
              <div className="field">
                <label htmlFor="register-name">{t("businessPartners.name")}</label>
                <input id="register-name" name="name" required defaultValue={hit.name} />
              </div>
              <dl className="register-facts">
                <dt>{t("businessPartners.companyId")}</dt>
                <dd>{hit.registrationNumber}</dd>
                <dt>{t("businessPartners.tin")}</dt>
                <dd>{hit.tin ?? "—"}</dd>
                {hit.municipality ? (
                  <>
                    <dt>{t("businessPartners.registerMunicipality")}</dt>
                    <dd>{hit.municipality}</dd>
                  </>
                ) : null}
              </dl>
              {hit.tin ? null : (
                <div className="banner tone-warn" role="status">
                  <div className="banner-body">{t("businessPartners.registerNoPib")}</div>
                </div>
              )}
              <div className="field">
                <label htmlFor="register-address">{t("businessPartners.address")}</label>
                <input id="register-address" name="address" required value={address} onChange={(e) => setAddress(e.target.value)} placeholder={t("businessPartners.registerAddressPlaceholder")} />
                <p className="field-hint">{t("businessPartners.registerAddressHelp")}</p>
              </div>
              <div className="field">
                <label htmlFor="register-email">{t("businessPartners.email")}</label>
                <input id="register-email" name="email" type="email" />
              </div>
              <div className="field">
                <label htmlFor="register-phone">{t("businessPartners.phone")}</label>
                <input id="register-phone" name="phone" type="tel" />
              </div>
              <div className="dialog-buttons">
                <button type="button" className="btn" disabled={busy} onClick={props.onClose}>
                  {t("businessPartners.registerCancel")}
                </button>
                <button type="submit" className="btn primary" disabled={busy || address.trim() === ""}>
                  {t("businessPartners.registerAdd")}
                </button>
              </div>
            </form>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The command palette: pages of the current navigation and settings found by the words typed, and
// from two characters on invoices and partners searched on the back end. Ctrl/Cmd+K opens it.
import "./palette.css";

import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Command } from "cmdk";
import { FileText, ListPlus, Loader2, Settings, Users } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useState } from "react";

import { visibleSettingsPages } from "../access/permissions";
import { api } from "../app/services";
import { NavIcon } from "../app/shell/icons";
import { setCommandPaletteOpener } from "../app/shell/commandPalette";
import { useDebounced } from "../blocks/debounce";
import { queryKey } from "../contract/client";
import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { linkTarget, type IconName, type NavGroup } from "../navigation/navigation";
import { hasUrl, invoiceTitle, isPaletteShortcut, matchPages, MAX_ROWS, pageEntries, SEARCH_DEBOUNCE_MS, SEARCH_FRESH_MS, SEARCH_MIN_CHARS, showsNewTask } from "./palette";

const NAV_ICONS = new Set<string>(["home", "receipt", "cart", "landmark", "ticket", "users", "package", "chart", "shield", "calculator", "fileText"]);

export function CommandPalette(props: { groups: readonly NavGroup[]; enabled: boolean }) {
  const t = useTranslations("common");
  const settingsT = useTranslations("settings");
  const locale = useLocale();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const typed = query.trim();
  const debounced = useDebounced(typed, SEARCH_DEBOUNCE_MS);

  useEffect(() => {
    const show = () => {
      setQuery("");
      setOpen(true);
    };
    setCommandPaletteOpener(props.enabled ? show : null);
    const onKey = (event: KeyboardEvent) => {
      if (props.enabled && isPaletteShortcut(event)) {
        event.preventDefault();
        show();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      setCommandPaletteOpener(null);
    };
  }, [props.enabled]);

  const membership = useQuery({
    queryKey: queryKey("organizations.getMyMembershipRole"),
    queryFn: () => api.organizations.getMyMembershipRole({}),
    enabled: open,
    staleTime: 300_000,
    retry: false,
  });
  const features = useQuery({
    queryKey: queryKey("subscriptions.getOrganizationFeatures", {}),
    queryFn: () => api.subscriptions.getOrganizationFeatures({}),
    enabled: open,
    staleTime: 300_000,
  });
  const enabledKeys = (features.data?.features ?? []).filter((f) => f.enabled).map((f) => f.key);
  const settingsPages = membership.data ? visibleSettingsPages(enabledKeys, membership.data.permissions, membership.data.isElevated, (k) => settingsT(k)) : [];
  const entries = pageEntries(props.groups, [...settingsPages, { path: "/settings/security", label: settingsT("nav.security"), icon: "Lock" }], settingsT("title"));
  const pages = matchPages(entries, typed);

  const withInvoices = hasUrl(props.groups, "/pos/invoices");
  const withPartners = hasUrl(props.groups, "/pos/customers");
  const withTasks = hasUrl(props.groups, "/pos/tasks");
  const searching = open && debounced.length >= SEARCH_MIN_CHARS;
  const invoiceInput = { search: debounced, page: 1, pageSize: MAX_ROWS, sortBy: "issuedAt", sortOrder: "desc" as const };
  const invoices = useQuery({
    queryKey: queryKey("pos.listInvoices", invoiceInput),
    queryFn: () => api.pos.listInvoices(invoiceInput),
    enabled: searching && withInvoices,
    staleTime: SEARCH_FRESH_MS,
  });
  const partnerInput = { search: debounced, page: 1, pageSize: MAX_ROWS };
  const partners = useQuery({
    queryKey: queryKey("settings.listBusinessPartners", partnerInput),
    queryFn: () => api.settings.listBusinessPartners(partnerInput),
    enabled: searching && withPartners,
    staleTime: SEARCH_FRESH_MS,
  });
  const busy = (searching && withInvoices && invoices.isFetching) || (searching && withPartners && partners.isFetching);
  const invoiceRows = searching && withInvoices ? (invoices.data?.data ?? []).slice(0, MAX_ROWS) : [];
  const partnerRows = searching && withPartners ? (partners.data?.data ?? []).slice(0, MAX_ROWS) : [];
  const newTask = withTasks && showsNewTask(typed, t("commandPalette.newTask"));
  const nothing = !newTask && pages.length === 0 && invoiceRows.length === 0 && partnerRows.length === 0 && !busy;
  // Between one and two characters the debounced query is still catching up: no empty text yet.
  const caughtUp = typed.length < SEARCH_MIN_CHARS || debounced === typed;

  const go = (to: string, search?: Record<string, string>) => {
    setOpen(false);
    void navigate({ to: to as never, ...(search ? { search: search as never } : {}) });
  };
  const day = (at: Date | string) => new Intl.DateTimeFormat(formattingLocale(locale), { day: "2-digit", month: "2-digit", year: "numeric" }).format(at instanceof Date ? at : new Date(at));
  const money = (v: unknown) => new Intl.NumberFormat(formattingLocale(locale), { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(Number(v));

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="palette" data-command-palette="">
          <Dialog.Title className="visually-hidden">{t("commandPalette.title")}</Dialog.Title>
          <Dialog.Description className="visually-hidden">{t("commandPalette.description")}</Dialog.Description>
          <Command shouldFilter={false} loop label={t("commandPalette.title")}>
            <Command.Input className="palette-input" value={query} onValueChange={setQuery} placeholder={t("commandPalette.placeholder")} autoFocus />
            <Command.List className="palette-list">
              {nothing && caughtUp ? <p className="palette-empty">{t("commandPalette.empty")}</p> : null}
              {newTask ? (
                <Command.Group heading={t("commandPalette.actions")}>
                  <Command.Item value="action:new-task" onSelect={() => go("/pos/tasks", { new: "1" })}>
                    <ListPlus size={16} aria-hidden="true" />
                    <span className="palette-title">{t("commandPalette.newTask")}</span>
                  </Command.Item>
                </Command.Group>
              ) : null}
              {pages.length > 0 ? (
                <Command.Group heading={t("commandPalette.pages")}>
                  {pages.map((p) => (
                    <Command.Item
                      key={p.url}
                      value={`page:${p.url}`}
                      onSelect={() => {
                        const target = linkTarget(p.url);
                        go(target.to, Object.keys(target.search).length ? target.search : undefined);
                      }}
                    >
                      {NAV_ICONS.has(p.icon) ? <NavIcon name={p.icon as IconName} /> : <Settings size={16} aria-hidden="true" />}
                      <span className="palette-title">{p.title}</span>
                      <span className="palette-side">{p.section}</span>
                    </Command.Item>
                  ))}
                </Command.Group>
              ) : null}
              {invoiceRows.length > 0 ? (
                <Command.Group heading={t("commandPalette.invoices")}>
                  {invoiceRows.map((row) => (
                    <Command.Item key={row.id} value={`invoice:${row.id}`} onSelect={() => go("/pos/invoices", { direction: row.direction, invoice: row.id })}>
                      <FileText size={16} aria-hidden="true" />
                      <span className="palette-title">
                        {invoiceTitle(row, { draft: t("commandPalette.draft"), noNumber: t("commandPalette.noNumber") })}
                        <small className="muted">
                          {row.direction === "purchase" ? t("commandPalette.purchase") : t("commandPalette.sales")} · {day(row.issuedAt)}
                        </small>
                      </span>
                      <span className="palette-side">{money(row.amount)}</span>
                    </Command.Item>
                  ))}
                </Command.Group>
              ) : null}
              {partnerRows.length > 0 ? (
                <Command.Group heading={t("commandPalette.partners")}>
                  {partnerRows.map((row) => (
                    <Command.Item key={row.id} value={`partner:${row.id}`} onSelect={() => go(`/pos/customers/${row.id}`)}>
                      <Users size={16} aria-hidden="true" />
                      <span className="palette-title">{row.name}</span>
                      {row.tin ? <span className="palette-side">PIB {row.tin}</span> : null}
                    </Command.Item>
                  ))}
                </Command.Group>
              ) : null}
            </Command.List>
            <p className="palette-foot" data-palette-foot="">
              {busy ? (
                <>
                  <Loader2 size={14} className="spin" aria-hidden="true" /> {t("commandPalette.searching")}
                </>
              ) : typed.length < SEARCH_MIN_CHARS ? (
                t("commandPalette.hint")
              ) : (
                t("commandPalette.keys")
              )}
            </p>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// Small pieces every page is built from: headers, empty states, banners, pills, badges, the
// segmented control, the search lookup and the offline notice.
import "../styles/blocks.css";

import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, CheckCircle2, Info, Loader2, WifiOff, X, XCircle, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { useTranslations } from "../i18n/MessageProvider";
import { useDebounced } from "./debounce";

export function PageHeader(props: { eyebrow?: ReactNode; title: ReactNode; description?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-header" data-page-header="">
      <div className="page-header-text">
        {props.eyebrow ? <p className="page-eyebrow">{props.eyebrow}</p> : null}
        <h1 className="page-title">{props.title}</h1>
        {props.description ? <p className="page-description">{props.description}</p> : null}
      </div>
      {props.actions ? <div className="page-actions">{props.actions}</div> : null}
    </header>
  );
}

export function PageWithBreadcrumb(props: { breadcrumb?: ReactNode; title: ReactNode; description?: ReactNode; actions?: ReactNode; card?: boolean; children: ReactNode }) {
  return (
    <div className="page" data-page="">
      {props.breadcrumb ? <nav className="page-breadcrumb">{props.breadcrumb}</nav> : null}
      <PageHeader title={props.title} description={props.description} actions={props.actions} />
      {props.card ? <div className="card">{props.children}</div> : props.children}
    </div>
  );
}

export function EmptyState(props: { icon?: LucideIcon; title: ReactNode; description?: ReactNode; actions?: ReactNode }) {
  const Icon = props.icon;
  return (
    <div className="empty-state" data-empty-state="">
      {Icon ? (
        <span className="empty-picture" aria-hidden="true">
          <Icon size={22} />
        </span>
      ) : null}
      <p className="empty-title">{props.title}</p>
      {props.description ? <p className="empty-description">{props.description}</p> : null}
      {props.actions ? <div className="empty-actions">{props.actions}</div> : null}
    </div>
  );
}

export type Tone = "info" | "warn" | "bad" | "ok" | "neu";
const TONE_ICONS: Readonly<Record<Tone, LucideIcon>> = { info: Info, warn: AlertTriangle, bad: XCircle, ok: CheckCircle2, neu: Info };

export function Banner(props: { tone?: Tone; children: ReactNode; action?: ReactNode }) {
  const tone = props.tone ?? "info";
  const Icon = TONE_ICONS[tone];
  return (
    <div role="status" className={`banner tone-${tone}`} data-banner={tone}>
      <Icon size={18} aria-hidden="true" className="banner-icon" />
      <div className="banner-body">{props.children}</div>
      {props.action ? <div className="banner-action">{props.action}</div> : null}
    </div>
  );
}

export function StatusPill(props: { tone: Tone; children: ReactNode; dot?: boolean }) {
  return (
    <span className={`pill tone-${props.tone}`} data-pill={props.tone}>
      {props.dot === false ? null : <span className="pill-dot" aria-hidden="true" />}
      {props.children}
    </span>
  );
}

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline" | "chip" | Tone;

export function Badge(props: { variant?: BadgeVariant; children: ReactNode }) {
  return <span className={`tag tag-${props.variant ?? "default"}`}>{props.children}</span>;
}

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  disabled?: boolean;
}

// One choice always stays chosen: choosing the chosen option again keeps it.
export function SegmentedControl<V extends string>(props: { options: readonly SegmentOption<V>[]; value: V; onChange: (value: V) => void; size?: "default" | "sm"; label?: string }) {
  return (
    <div role="radiogroup" aria-label={props.label} className={`segmented${props.size === "sm" ? " sm" : ""}`}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === props.value}
          disabled={o.disabled}
          className={o.value === props.value ? "active" : undefined}
          onClick={() => {
            if (o.value !== props.value) {
              props.onChange(o.value);
            }
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function OfflineNotice() {
  const t = useTranslations("events");
  return (
    <div role="status" className="banner tone-warn" data-offline-notice="">
      <WifiOff size={18} aria-hidden="true" className="banner-icon" />
      <div className="banner-body">{t("offlineReadOnly")}</div>
    </div>
  );
}

export interface SearchLookupProps<T> {
  queryKey: readonly unknown[];
  search: (text: string) => Promise<readonly T[]>;
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  onSelect: (item: T) => void;
  placeholder?: string;
  minLength?: number;
  emptyText?: string;
  extra?: ReactNode;
  selected?: T | null;
  onClear?: () => void;
  // The search field's accessible name.
  inputLabel?: string;
}

// Choose one item by typing: the trimmed text is searched 300 ms after the last key while the list is open.
export function SearchLookup<T>(props: SearchLookupProps<T>) {
  const t = useTranslations("common");
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const term = useDebounced(text.trim());
  const enabled = open && term.length >= (props.minLength ?? 1);
  const found = useQuery({ queryKey: [...props.queryKey, term], queryFn: () => props.search(term), enabled });

  useEffect(() => {
    if (!open) {
      return;
    }
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) {
        setOpen(false);
      }
    };
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);

  if (props.selected && props.onClear) {
    return (
      <div className="lookup-selected" data-lookup-selected="">
        <div>{props.renderItem(props.selected)}</div>
        <button type="button" className="icon-button" aria-label={t("buttons.clearSelection")} onClick={props.onClear}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
    );
  }
  const items = found.data ?? [];
  return (
    <div className="lookup" ref={box} data-lookup="">
      <input
        type="search"
        value={text}
        aria-label={props.inputLabel}
        placeholder={props.placeholder ?? t("messages.search")}
        onFocus={() => setOpen(true)}
        onChange={(event) => {
          setText(event.target.value);
          setOpen(true);
        }}
      />
      {enabled ? (
        <div className="lookup-list" role="listbox">
          {found.isFetching ? (
            <p className="lookup-note">
              <Loader2 size={14} className="spin" aria-hidden="true" /> {t("messages.searching")}
            </p>
          ) : items.length === 0 ? (
            <p className="lookup-note">{props.emptyText ?? t("messages.noResults")}</p>
          ) : (
            items.map((item) => (
              <button
                key={props.itemKey(item)}
                type="button"
                role="option"
                aria-selected={false}
                className="lookup-item"
                onClick={() => {
                  props.onSelect(item);
                  setText("");
                  setOpen(false);
                }}
              >
                {props.renderItem(item)}
              </button>
            ))
          )}
          {props.extra}
        </div>
      ) : null}
    </div>
  );
}

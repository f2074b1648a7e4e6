// The mobile list of narrow screens: cards with swipe actions (primary to the right, edit and delete
// to the left), a long press that starts selection, the next page asked for 200 px before the end,
// and the all-shown line.
import "../styles/blocks.css";

import { Pencil, Trash2, X } from "lucide-react";
import { useEffect, useReducer, useRef, useState, type ReactNode } from "react";

import { formattingLocale } from "../i18n/locale";
import { useLocale, useTranslations } from "../i18n/MessageProvider";
import { hasMore, LOAD_AHEAD_PX, startLongPress, SWIPE_CLOSED, swipeReducer, type SwipeEvent, type SwipeOptions } from "./mobileList";

export interface MobileCard {
  title: ReactNode;
  initials?: string;
  amount?: number;
  currency?: string;
  status?: ReactNode;
  meta?: ReactNode;
}

export interface MobileListProps<T extends { id: string }> {
  rows: readonly T[];
  total: number;
  loading: boolean;
  error?: unknown;
  card: (row: T) => MobileCard;
  onLoadMore: () => void;
  onEdit?: (row: T) => void;
  onDelete?: (ids: string[]) => void;
  primary?: { label: string; run: (row: T) => void };
  listLabel?: string;
  pagesShown: number;
  emptyMessage?: ReactNode;
}

function Card<T extends { id: string }>(props: {
  row: T;
  card: MobileCard;
  options: SwipeOptions;
  selecting: boolean;
  selected: boolean;
  onToggle: () => void;
  onHold: (() => void) | undefined;
  onEdit: (() => void) | undefined;
  onDelete: (() => void) | undefined;
  primary: { label: string; run: () => void } | undefined;
}) {
  const t = useTranslations("common");
  const locale = useLocale();
  const [swipe, dispatch] = useReducer((s: typeof SWIPE_CLOSED, e: SwipeEvent) => swipeReducer(s, e, props.options), SWIPE_CLOSED);
  const cancelHold = useRef<(() => void) | null>(null);
  const amount = props.card.amount;
  const money = amount === undefined ? null : new Intl.NumberFormat(formattingLocale(locale), { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(amount);
  return (
    <li className={`m-card-wrap${props.selected ? " selected" : ""}`} data-mobile-card={props.row.id}>
      {props.primary && swipe.offset > 0 ? (
        <button type="button" className="m-swipe-primary" onClick={props.primary.run}>
          {props.primary.label}
        </button>
      ) : null}
      <span className="m-swipe-actions" hidden={swipe.offset >= 0}>
        {props.onEdit ? (
          <button type="button" aria-label={t("actions.edit")} onClick={props.onEdit}>
            <Pencil size={16} aria-hidden="true" />
          </button>
        ) : null}
        {props.onDelete ? (
          <button type="button" className="danger" aria-label={t("actions.delete")} onClick={props.onDelete}>
            <Trash2 size={16} aria-hidden="true" />
          </button>
        ) : null}
      </span>
      <div
        className="m-card"
        role="button"
        tabIndex={0}
        style={{ transform: `translateX(${swipe.offset}px)`, transition: swipe.lock === "horizontal" ? "none" : undefined }}
        onPointerDown={(e) => {
          dispatch({ type: "start", x: e.clientX, y: e.clientY });
          cancelHold.current = props.onHold ? startLongPress(props.onHold) : null;
        }}
        onPointerMove={(e) => {
          if (e.buttons === 0 && e.pointerType === "mouse") return;
          dispatch({ type: "move", x: e.clientX, y: e.clientY });
          if (swipe.lock !== "none") cancelHold.current?.();
        }}
        onPointerUp={() => {
          cancelHold.current?.();
          dispatch({ type: "end" });
        }}
        onClick={() => (props.selecting ? props.onToggle() : swipe.open !== "none" ? dispatch({ type: "tap" }) : undefined)}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && props.selecting && props.onToggle()}
      >
        {props.card.initials ? <span className="avatar">{props.card.initials}</span> : null}
        <div className="m-card-main">
          <div className="m-card-title">{props.card.title}</div>
          {props.card.meta ? <div className="m-card-meta">{props.card.meta}</div> : null}
        </div>
        <div className="m-card-side">
          {money !== null ? (
            <div className={`m-card-amount${(amount ?? 0) < 0 ? " text-error" : ""}`}>
              {money} {props.card.currency ?? ""}
            </div>
          ) : null}
          {props.card.status}
        </div>
      </div>
    </li>
  );
}

export function MobileList<T extends { id: string }>(props: MobileListProps<T>) {
  const t = useTranslations("common");
  const end = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const selecting = selected.size > 0;
  const more = hasMore(props.rows.length, props.total);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const target = end.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    const watcher = new IntersectionObserver(
      (entries) => {
        const p = latest.current;
        if (entries.some((e) => e.isIntersecting) && !p.loading && hasMore(p.rows.length, p.total)) p.onLoadMore();
      },
      { rootMargin: `0px 0px ${LOAD_AHEAD_PX}px 0px` },
    );
    watcher.observe(target);
    return () => watcher.disconnect();
    // Watched afresh as rows arrive: a watcher still in view after a page reports no new crossing.
  }, [props.rows.length]);

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const options: SwipeOptions = { primary: props.primary !== undefined, actionCount: (props.onEdit ? 1 : 0) + (props.onDelete ? 1 : 0) };

  if (props.rows.length === 0) {
    if (props.loading) return <div className="m-card skeleton-card" aria-busy="true" />;
    if (props.error) return <p className="text-error">{props.error instanceof Error && props.error.message ? props.error.message : t("messages.error")}</p>;
    return <p className="table-empty">{props.emptyMessage ?? t("messages.noResults")}</p>;
  }
  return (
    <div className="mobile-list" data-mobile-list="">
      {selecting ? (
        <div className="m-select-bar">
          <button type="button" className="icon-button" aria-label={t("buttons.close")} onClick={() => setSelected(new Set())}>
            <X size={16} aria-hidden="true" />
          </button>
          <span>{t("mobileList.selected", { count: selected.size })}</span>
          <button
            type="button"
            className="btn danger"
            onClick={() => {
              props.onDelete?.([...selected]);
              setSelected(new Set());
            }}
          >
            {t("buttons.delete")}
          </button>
        </div>
      ) : null}
      <ul className="m-cards">
        {props.rows.map((row) => (
          <Card
            key={row.id}
            row={row}
            card={props.card(row)}
            options={options}
            selecting={selecting}
            selected={selected.has(row.id)}
            onToggle={() => toggle(row.id)}
            onHold={props.onDelete ? () => toggle(row.id) : undefined}
            onEdit={props.onEdit ? () => props.onEdit!(row) : undefined}
            onDelete={props.onDelete ? () => props.onDelete!([row.id]) : undefined}
            primary={props.primary ? { label: props.primary.label, run: () => props.primary!.run(row) } : undefined}
          />
        ))}
      </ul>
      {more && props.loading ? (
        <div className="m-card skeleton-card" aria-busy="true">
          {t("messages.loading")}
        </div>
      ) : null}
      {!more && props.pagesShown > 1 ? (
        <p className="m-all-shown" data-all-shown="">
          {props.listLabel ? t("mobileList.allShownIn", { list: props.listLabel, count: props.rows.length }) : t("mobileList.allShown")}
        </p>
      ) : null}
      <div ref={end} aria-hidden="true" />
    </div>
  );
}

// The header's bell with the unread count, and the side panel listing the notifications.
import "./notifications.css";

import { Link } from "@tanstack/react-router";
import { AlertCircle, AlertTriangle, Bell as BellIcon, CheckCircle2, Info, X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useState } from "react";

import { useTranslations } from "../i18n/MessageProvider";
import { bellBadge, hasCritical, orderedNotifications, recentlyUpdated, unreadCount, type Severity } from "./center";
import type { DeviceBadge } from "./deviceAlerts";
import { useDeviceBadge } from "./deviceBadge";
import { notificationCenter, useNotificationState } from "./store";

const SEVERITY_ICONS: Readonly<Record<Severity, typeof Info>> = { error: AlertCircle, warning: AlertTriangle, success: CheckCircle2, info: Info };

export function NotificationBell(props: { narrow: boolean }) {
  const t = useTranslations("notifications");
  const state = useNotificationState();
  const [open, setOpen] = useState(false);
  const count = unreadCount(state);
  const badge = bellBadge(count);
  const critical = hasCritical(state);
  const list = orderedNotifications(state);
  const onOpenChange = (next: boolean) => {
    setOpen(next);
    if (next) {
      notificationCenter.markAllRead();
    }
  };
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Trigger asChild>
        <button
          type="button"
          className={`icon-button bell${critical ? " critical" : ""}`}
          aria-label={count > 0 ? t("bellAriaLabelWithCount", { count }) : t("bellAriaLabel")}
          data-bell=""
        >
          <BellIcon size={18} aria-hidden="true" />
          {badge ? (
            <span className="bell-count" data-bell-count="">
              {badge}
            </span>
          ) : null}
        </button>
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="sheet-overlay" />
        <Dialog.Content className={`notification-panel ${props.narrow ? "from-right" : "from-left"}`} data-notification-panel="">
          <div className="notification-head">
            <div>
              <Dialog.Title className="notification-title">{t("title")}</Dialog.Title>
              <Dialog.Description className="muted">{t("description")}</Dialog.Description>
            </div>
            <Dialog.Close asChild>
              <button type="button" className="icon-button" aria-label={t("close")}>
                <X size={16} aria-hidden="true" />
              </button>
            </Dialog.Close>
          </div>
          {count > 0 ? (
            <button type="button" className="btn small" onClick={() => notificationCenter.markAllRead()}>
              {t("markAllRead")}
            </button>
          ) : null}
          {list.length === 0 ? (
            <p className="muted notification-empty">{t("empty")}</p>
          ) : (
            <ul className="notification-list">
              {list.map((n) => {
                const Icon = SEVERITY_ICONS[n.severity];
                return (
                  <li key={n.id} className={`notification-card sev-${n.severity}${n.priority === "critical" ? " critical" : ""}`} data-notification={n.id}>
                    <div className="notification-card-head">
                      <Icon size={16} aria-hidden="true" className="sev-icon" />
                      <strong>{n.title}</strong>
                      {n.dismissible ? (
                        <button type="button" className="icon-button" aria-label={t("dismiss")} onClick={() => notificationCenter.dismiss(n.id)}>
                          <X size={14} aria-hidden="true" />
                        </button>
                      ) : null}
                    </div>
                    {n.message ? <p>{n.message}</p> : null}
                    {recentlyUpdated(n) ? <p className="muted small">{t("recentlyUpdated")}</p> : null}
                    {n.action ? (
                      <Link to={n.action.href as never} className="btn small" onClick={() => setOpen(false)}>
                        {n.action.label}
                      </Link>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

const BADGE_TEXT: Readonly<Record<Exclude<DeviceBadge, "hidden">, { key: string; tone: string }>> = {
  online: { key: "fiscalDeviceOnline", tone: "ok" },
  "not-ready": { key: "sdcDeviceNotReady", tone: "warn" },
  unavailable: { key: "fiscalDeviceUnavailable", tone: "bad" },
};

export function FiscalDeviceBadge() {
  const t = useTranslations("notifications");
  const badge = useDeviceBadge();
  if (badge === "hidden") {
    return null;
  }
  const shown = BADGE_TEXT[badge];
  return (
    <span className={`device-badge tone-${shown.tone}`} data-device-badge={badge}>
      <span className="dot" aria-hidden="true" />
      {t(shown.key)}
    </span>
  );
}

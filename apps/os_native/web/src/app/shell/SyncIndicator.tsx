// The synchronisation indicator: the scheduler's state and the active organisation's outbox, counted
// every 30 s and after each pass; a click starts a pass.
import { AlertTriangle, CheckCircle2, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";

import { formattingLocale } from "../../i18n/locale";
import { useLocale, useTranslations } from "../../i18n/MessageProvider";
import { badgeText } from "../../navigation/navigation";
import { SYNC_COUNT_INTERVAL_MS, syncLook, syncStatusPort, syncTooltip, type OutboxCounts } from "../../navigation/syncStatus";

const NONE: OutboxCounts = { pending: 0, failed: 0, fiscal: 0 };

export function SyncIndicator({ organizationId }: { organizationId: string | null }) {
  const t = useTranslations("common");
  const locale = useLocale();
  const [state, setState] = useState(() => syncStatusPort.scheduler());
  const [counts, setCounts] = useState<OutboxCounts>(NONE);

  const refresh = useCallback(async () => {
    setState(syncStatusPort.scheduler());
    if (!organizationId) {
      setCounts(NONE);
      return;
    }
    try {
      setCounts(await syncStatusPort.counts(organizationId));
    } catch (error) {
      console.warn("[sync] could not count the outbox:", error);
    }
  }, [organizationId]);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), SYNC_COUNT_INTERVAL_MS);
    const stop = syncStatusPort.subscribe(() => void refresh());
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [refresh]);

  const look = syncLook(state, counts);
  const formatTime = (at: Date) => new Intl.DateTimeFormat(formattingLocale(locale), { hour: "2-digit", minute: "2-digit" }).format(at);
  const tooltip = syncTooltip(state, counts, t, formatTime);
  const Icon = look === "running" ? RefreshCw : look === "synced" ? CheckCircle2 : AlertTriangle;
  return (
    <button
      type="button"
      className={`icon-button sync sync-${look}`}
      aria-label={t("shell.syncStatus")}
      title={tooltip}
      data-sync-look={look}
      onClick={() => {
        void syncStatusPort
          .syncNow()
          .catch((error: unknown) => console.warn("[sync] the pass failed:", error))
          .finally(() => void refresh());
        setState(syncStatusPort.scheduler());
      }}
    >
      <Icon size={16} aria-hidden="true" className={look === "running" ? "spin" : undefined} />
      {counts.pending > 0 ? <span className="badge">{badgeText(counts.pending)}</span> : null}
    </button>
  );
}

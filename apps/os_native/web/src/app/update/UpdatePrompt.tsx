// The desktop update offer: checks once when first shown and renders nothing until an update is
// found; Later hides it until the next start, Install downloads and installs it.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { isDesktopHost } from "../../bridge/host";
import { connectivity } from "../../core/connectivity";
import { settings } from "../../core/settings";
import { useTranslations } from "../../i18n/MessageProvider";
import { checkForUpdate, failureText, installLog, nativeUpdater, type UpdateInfo, type Updater } from "./updateCheck";

// `enabled` is the build's switch; the browser tests' update page passes it to try both.
export function UpdatePrompt({ updater = nativeUpdater, enabled = settings.PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED }: { updater?: Updater; enabled?: boolean }) {
  const t = useTranslations("desktop");
  const started = useRef(false);
  const installingRef = useRef(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    if (started.current || !isDesktopHost()) {
      return;
    }
    started.current = true;
    void checkForUpdate({ desktop: true, enabled, updater, monitor: connectivity }).then((outcome) => {
      if (outcome.kind === "update") {
        setUpdate(outcome.update);
        setOpen(true);
      } else if (outcome.kind === "failed") {
        toast.error(t("checkFailed"), { description: t("tryAgainLater") });
      }
    });
  }, [updater, enabled, t]);

  if (!update || !open) {
    return null;
  }
  const later = () => {
    if (installingRef.current) {
      return;
    }
    setOpen(false);
    toast.info(t("updateAvailable", { version: update.version }), { description: t("installOnReopen") });
  };
  const install = async () => {
    if (installingRef.current) {
      return;
    }
    installingRef.current = true;
    setInstalling(true);
    const id = toast.loading(t("downloading"));
    installLog("start", update.version);
    try {
      await updater.install(update.rid);
      setOpen(false);
      installLog("done", update.version);
      toast.success(t("installed"), { id, description: t("restartRequired") });
    } catch (error) {
      installLog("failed", update.version, failureText(error));
      toast.error(t("installFailed"), { id, description: t("tryAgainLater") });
      console.error(error);
    } finally {
      installingRef.current = false;
      setInstalling(false);
    }
  };
  const notes = update.body?.trim() ?? "";
  return (
    <div role="dialog" aria-modal="true" aria-labelledby="update-title" className="dialog" onKeyDown={(e) => e.key === "Escape" && later()}>
      <h2 id="update-title">{t("dialogTitle")}</h2>
      <p>{t("dialogDescription", { version: update.version })}</p>
      {notes !== "" ? <pre data-release-notes="" style={{ whiteSpace: "pre-wrap", overflow: "auto", maxHeight: "12rem" }}>{notes}</pre> : null}
      <button type="button" className="outline" onClick={later} disabled={installing}>
        {t("later")}
      </button>
      <button type="button" onClick={() => void install()} disabled={installing}>
        {installing ? t("installing") : t("installUpdate")}
      </button>
    </div>
  );
}

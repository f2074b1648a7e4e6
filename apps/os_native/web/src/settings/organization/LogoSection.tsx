// The organisation's logo: checked before any upload, uploaded and removed at once (apart from the
// Save button), and shown from a blob URL fetched with the bearer and revoked when the page closes.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { api } from "../../app/services";
import { useTranslations } from "../../i18n/MessageProvider";
import { ConfirmDialog } from "../SaveBar";
import { loadLogo, uploadLogo } from "./logoApi";
import { LOGO_MAX_BYTES, logoProblem, sizeText } from "./rules";
import { refreshOrganizations } from "./refresh";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function LogoSection(props: { logo: string | null; disabled: boolean; getToken: () => Promise<string | null> | string | null }) {
  const t = useTranslations("settings");
  const client = useQueryClient();
  const picker = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState<"upload" | "remove" | null>(null);
  const [asking, setAsking] = useState(false);
  const [shown, setShown] = useState<string | null>(null);
  const tokenRef = useRef(props.getToken);
  tokenRef.current = props.getToken;

  useEffect(() => {
    if (!props.logo) {
      setShown(null);
      return;
    }
    let url: string | null = null;
    let live = true;
    loadLogo(props.logo, { getToken: () => tokenRef.current() })
      .then((blob) => {
        if (live) {
          url = URL.createObjectURL(blob);
          setShown(url);
        }
      })
      .catch(() => live && setShown(null));
    return () => {
      live = false;
      if (url) {
        URL.revokeObjectURL(url);
      }
    };
  }, [props.logo]);

  const size = (bytes: number) => {
    const s = sizeText(bytes);
    return t(`organization.logo.${s.unit}`, { size: s.size });
  };

  const picked = async (file: File | undefined) => {
    if (picker.current) {
      picker.current.value = "";
    }
    if (!file) {
      return;
    }
    const problem = logoProblem(file);
    if (problem === "tooLarge") {
      toast.error(t("organization.logo.tooLarge", { size: size(file.size), max: size(LOGO_MAX_BYTES) }));
      return;
    }
    if (problem === "wrongType") {
      toast.error(t("organization.logo.wrongType"));
      return;
    }
    setBusy("upload");
    try {
      await uploadLogo(file, { getToken: () => tokenRef.current() });
      await refreshOrganizations(client);
      toast.success(t("form.saved"));
    } catch (error) {
      toast.error(`${t("organization.logo.uploadFailed")}: ${messageOf(error)}`);
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    setAsking(false);
    setBusy("remove");
    try {
      await api.organizations.updateCurrent({ logo: null });
      await refreshOrganizations(client);
      toast.success(t("organization.logo.removed"));
    } catch (error) {
      toast.error(`${t("form.saveFailed")}: ${messageOf(error)}`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="logo-section" data-logo-section="">
      <div className="logo-frame">{shown ? <img src={shown} alt={t("organization.logo.alt")} data-logo-image="" /> : null}</div>
      <div className="logo-text">
        <strong>{t("organization.logo.title")}</strong>
        <p className="muted">{t("organization.logo.note")}</p>
        <div className="logo-buttons">
          <input ref={picker} type="file" accept="image/png,image/jpeg,image/webp,image/gif" hidden onChange={(e) => void picked(e.target.files?.[0])} data-logo-input="" />
          <button type="button" className="btn" disabled={props.disabled || busy !== null} onClick={() => picker.current?.click()}>
            {busy === "upload" ? t("organization.logo.uploading") : props.logo ? t("organization.logo.replace") : t("organization.logo.upload")}
          </button>
          {props.logo ? (
            <button type="button" className="btn" disabled={busy !== null} onClick={() => setAsking(true)}>
              {busy === "remove" ? t("organization.logo.removing") : t("organization.logo.remove")}
            </button>
          ) : null}
        </div>
      </div>
      <ConfirmDialog
        open={asking}
        title={t("organization.logo.removeTitle")}
        description={t("organization.logo.removeDescription")}
        stay={t("organization.logo.cancel")}
        go={t("organization.logo.confirmRemove")}
        onStay={() => setAsking(false)}
        onGo={() => void remove()}
      />
    </div>
  );
}

// The about dialog: the issuing software's data as every fiscal receipt prints it.
import { useQuery } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";

import { queryKey } from "../../contract/client";
import { openOutside, outsideUrl } from "../../core/outsideLink";
import { useTranslations } from "../../i18n/MessageProvider";
import { api } from "../services";

export function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useTranslations("settings");
  const common = useTranslations("common");
  const info = useQuery({
    queryKey: queryKey("settings.getEsirProductInfo"),
    queryFn: () => api.settings.getEsirProductInfo(undefined as never),
    enabled: open,
  });
  const data = info.data;
  const rows: [string, string | null | undefined][] = [
    ["esirAbout.manufacturer", data?.manufacturer],
    ["esirAbout.productName", data?.productName],
    ["esirAbout.evidenceNumber", data?.accreditationNumber],
    ["esirAbout.softwareVersion", data?.softwareVersion],
    ["esirAbout.esirNumber", data?.esirNumber],
  ];
  const docs = outsideUrl(data?.documentationUrl);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-about-dialog="">
          <Dialog.Title className="dialog-title">{t("esirAbout.title")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{t("esirAbout.description")}</Dialog.Description>
          {info.isError ? <p className="note note-error">{t("esirAbout.loadFailed")}</p> : null}
          <dl className="facts" aria-busy={info.isPending}>
            {rows.map(([label, value]) => (
              <div key={label} className="fact">
                <dt>{t(label)}</dt>
                <dd>{info.isPending ? <span className="skeleton" /> : value ? value : <em className="muted">{t("esirAbout.notSet")}</em>}</dd>
              </div>
            ))}
          </dl>
          {data ? (
            <div className="about-foot">
              <p>
                {t("esirAbout.support")}: {data.supportEmail} · {data.supportPhone}
              </p>
              {docs ? (
                <a
                  href={docs}
                  target="_blank"
                  rel="noopener noreferrer"
                  onClick={(event) => {
                    event.preventDefault();
                    void openOutside(docs);
                  }}
                >
                  {t("esirAbout.documentation")}
                </a>
              ) : null}
            </div>
          ) : null}
          <Dialog.Close className="icon-button dialog-close" aria-label={common("shell.close")}>
            <X size={16} aria-hidden="true" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

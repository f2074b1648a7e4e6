// A side panel of the manager tools: a titled dialog at the page's edge; closing is refused while
// its call runs.
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import type { ReactNode } from "react";

import { useTranslations } from "../i18n/MessageProvider";

export function Panel(props: { open: boolean; onClose: () => void; title: ReactNode; description?: ReactNode; busy?: boolean; children: ReactNode; name?: string }) {
  const t = useTranslations("common");
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && !props.busy && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="sheet-overlay" />
        <Dialog.Content className="side-sheet manager-panel" data-manager-panel={props.name ?? ""} aria-describedby={undefined}>
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          {props.description ? <p className="dialog-description">{props.description}</p> : null}
          <div className="sheet-body">{props.children}</div>
          <Dialog.Close className="icon-button dialog-close" aria-label={t("buttons.close")} disabled={props.busy}>
            <X size={16} aria-hidden="true" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

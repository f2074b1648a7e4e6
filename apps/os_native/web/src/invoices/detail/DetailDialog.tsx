// A dialog of the open document: a title, a text, its body and footer; `locked` keeps it open while
// its work runs. A click or a focus change outside never closes it, so nothing typed is lost to a
// stray click or to the sheet behind it taking focus back; its buttons and Escape close it.
import { Dialog } from "radix-ui";
import type { ReactNode } from "react";

export function DetailDialog(props: { open: boolean; onClose: () => void; title: string; description: string; locked?: boolean; marker?: string; children: ReactNode }) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && !props.locked && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog"
          {...(props.marker ? { [props.marker]: "" } : {})}
          onEscapeKeyDown={(e) => props.locked && e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
        >
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          <Dialog.Description className="dialog-description">{props.description}</Dialog.Description>
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

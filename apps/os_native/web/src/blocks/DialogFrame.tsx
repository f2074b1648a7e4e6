// The frame of a small dialog: overlay, content, title and text, then the dialog's own body and
// buttons. `locked` keeps it open while its work runs (neither Escape nor a click outside closes it);
// `keepOnOutsideClick` keeps it open on a click or a focus change outside at any time, so that
// nothing typed is lost to one. `marker` names the content for the browser tests.
import { Dialog } from "radix-ui";
import type { ReactNode } from "react";

export interface DialogFrameProps {
  open: boolean;
  onClose: () => void;
  title: string;
  description: string;
  locked?: boolean;
  keepOnOutsideClick?: boolean;
  marker?: string;
  children: ReactNode;
}

export function DialogFrame(props: DialogFrameProps) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && !props.locked && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog"
          {...(props.marker ? { [props.marker]: "" } : {})}
          onEscapeKeyDown={(e) => props.locked && e.preventDefault()}
          onInteractOutside={(e) => (props.locked || props.keepOnOutsideClick) && e.preventDefault()}
        >
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          <Dialog.Description className="dialog-description">{props.description}</Dialog.Description>
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

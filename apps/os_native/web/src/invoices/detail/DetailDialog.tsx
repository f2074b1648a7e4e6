// A dialog of the open document. A click or a focus change outside never closes it, so nothing typed
// is lost to a stray click or to the sheet behind it taking focus back; its buttons and Escape close
// it, and `locked` keeps it open while its work runs.
import { DialogFrame, type DialogFrameProps } from "../../blocks/DialogFrame";

export function DetailDialog(props: Omit<DialogFrameProps, "keepOnOutsideClick">) {
  return <DialogFrame {...props} keepOnOutsideClick />;
}

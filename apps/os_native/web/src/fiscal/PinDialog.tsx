// The secure element's PIN dialog. The PIN lives only in this field and is emptied whenever the
// dialog closes; submitting passes the trimmed PIN.
import { Dialog } from "radix-ui";
import { useEffect, useState, type FormEvent } from "react";

import { useTranslations } from "../i18n/MessageProvider";
import "./pinDialog.css";

export interface PinDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSubmitPin: (pin: string) => void;
  isSubmitting?: boolean;
  title?: string;
  description?: string;
  errorMessage?: string | null;
}

export function PinDialog({ open, onOpenChange, onSubmitPin, isSubmitting = false, title, description, errorMessage }: PinDialogProps) {
  const t = useTranslations("pos");
  const [pin, setPin] = useState("");
  useEffect(() => {
    if (!open) {
      setPin("");
    }
  }, [open]);
  const trimmed = pin.trim();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!isSubmitting && trimmed !== "") {
      onSubmitPin(trimmed);
    }
  };
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) {
          setPin("");
        }
        onOpenChange(next);
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-pin-dialog="">
          <Dialog.Title className="dialog-title">{title ?? t("invoices.pinDialogTitle")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{description ?? t("invoices.pinDialogDescription")}</Dialog.Description>
          <form onSubmit={submit} className="pin-form">
            {errorMessage ? (
              <p className="note note-error" role="alert">
                {errorMessage}
              </p>
            ) : null}
            <div className="field">
              <label htmlFor="sdc-pin">{t("invoices.pinDialogLabel")}</label>
              <input
                id="sdc-pin"
                name="sdc-pin"
                type="password"
                inputMode="numeric"
                autoComplete="one-time-code"
                value={pin}
                onChange={(event) => setPin(event.target.value)}
                autoFocus
              />
            </div>
            <div className="pin-actions">
              <Dialog.Close asChild>
                <button type="button" className="btn">
                  {t("invoices.pinDialogCancel")}
                </button>
              </Dialog.Close>
              <button type="submit" className="btn primary" disabled={isSubmitting || trimmed === ""}>
                {isSubmitting ? t("invoices.pinDialogVerifying") : t("invoices.pinDialogVerify")}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

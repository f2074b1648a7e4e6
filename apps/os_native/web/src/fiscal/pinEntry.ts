// A PIN submitted from a fiscal screen's dialog: offline straight to this machine's fiscal
// processor, online by the hook's route; the outcome as a toast and as the dialog's error.
import type { PinAnswer } from "./deviceStatus";

export interface PinEntryDeps {
  offline: boolean;
  verifyOffline?: ((pin: string) => Promise<{ success: boolean; message?: string }>) | undefined;
  verify: (pin: string) => Promise<PinAnswer>;
  t: (key: string) => string;
  success: (text: string) => void;
  error: (text: string) => void;
  setDialogError: (text: string | null) => void;
  close: () => void;
  refetchStatus: () => void;
}

function message(error: unknown): string | null {
  return error instanceof Error && error.message ? error.message : null;
}

export async function submitPin(pin: string, deps: PinEntryDeps): Promise<boolean> {
  deps.setDialogError(null);
  const fail = (text: string | null | undefined) => {
    const shown = text || deps.t("invoices.pinNotValid");
    deps.setDialogError(shown);
    deps.error(shown);
  };
  if (deps.offline && deps.verifyOffline) {
    const result = await deps.verifyOffline(pin).catch((error: unknown) => ({ success: false, message: message(error) ?? undefined }));
    if (result.success) {
      deps.success(deps.t("invoices.pinVerified"));
      deps.close();
      return true;
    }
    fail(result.message);
    return false;
  }
  let answer: PinAnswer | null = null;
  let failure: string | null = null;
  try {
    answer = await deps.verify(pin);
  } catch (error) {
    failure = message(error);
  }
  if (answer?.success) {
    deps.success(deps.t("invoices.pinVerified"));
    deps.close();
    deps.refetchStatus();
    return true;
  }
  fail(answer?.error?.message ?? failure);
  deps.refetchStatus();
  return false;
}

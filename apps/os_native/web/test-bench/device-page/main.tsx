// The fiscal device bench page (test build only): inside the desktop program with the native SDC
// transport, it reports the device status once, shows the block reason as the invoice screen will,
// opens the PIN dialog by itself when the PIN is required and enters the PIN by the page's route.
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { Toaster, toast } from "sonner";

import { NativeSdcTransport } from "../../src/bridge/commands";
import { queryClient } from "../../src/app/services";
import { reportDeviceStatus } from "../../src/fiscal/deviceStatus";
import { cardStatusForScreen, reporterDeps, useDeviceStatus, useVerifyPin, verifyPinLocally } from "../../src/fiscal/deviceServices";
import { PinDialog } from "../../src/fiscal/PinDialog";
import { submitPin } from "../../src/fiscal/pinEntry";
import { registerSdcTransport } from "../../src/fiscal/route";
import { useOffline } from "../../src/core/useOffline";
import { MessageProvider, useTranslations } from "../../src/i18n/MessageProvider";

registerSdcTransport(new NativeSdcTransport());
const subscribe = cardStatusForScreen(queryClient);

function DeviceBench() {
  const t = useTranslations("pos");
  const offline = useOffline();
  const device = useDeviceStatus({ subscribeCardStatus: subscribe });
  const pin = useVerifyPin();
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (device.blockReason === "pin_required") {
      setOpen(true);
    }
  }, [device.blockReason]);
  return (
    <main style={{ padding: 24 }}>
      <p data-testid="block-reason" data-reason={device.blockReason ?? "none"} className={device.blockReason ? "note note-error" : "note"}>
        {device.blockReason ? t(`invoices.sdcCreateBlocked.${device.blockReason}`) : null}
      </p>
      <PinDialog
        open={open}
        onOpenChange={setOpen}
        isSubmitting={pin.pending}
        errorMessage={error}
        onSubmitPin={(value) =>
          void submitPin(value, {
            offline,
            verifyOffline: verifyPinLocally,
            verify: pin.verify,
            t,
            success: (text) => void toast.success(text),
            error: (text) => void toast.error(text),
            setDialogError: setError,
            close: () => setOpen(false),
            refetchStatus: () => void device.refetch(),
          })
        }
      />
      <Toaster position="bottom-right" />
    </main>
  );
}

// The report first, so that the back end answers the device's own status.
void reportDeviceStatus({ ...reporterDeps, desktopRoute: () => true }).finally(() => {
  createRoot(document.getElementById("root")!).render(
    <MessageProvider>
      <QueryClientProvider client={queryClient}>
        <DeviceBench />
      </QueryClientProvider>
    </MessageProvider>,
  );
});

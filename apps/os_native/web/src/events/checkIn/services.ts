// The window's one OfflineCheckIn over the synchronised copies and the outbox; inside the desktop
// program its replay handler is registered at start-up.
import { toast } from "sonner";

import { registerDesktopHook } from "../../app/desktopHooks";
import { api } from "../../app/services";
import { translations } from "../../i18n/MessageProvider";
import { localSync, offlineOutbox } from "../../offline/services";
import { OfflineCheckIn } from "./offlineCheckIn";

export const offlineCheckIn = new OfflineCheckIn(localSync, offlineOutbox);

export function installCheckInReplay(): void {
  registerDesktopHook("ticketAdmissions", () =>
    offlineCheckIn.registerCheckInReplay(
      (input) => api.events.checkInTicket(input as never),
      (ticketId) => void toast.warning(translations("events")("checkIn.duplicate", { ticket: ticketId.slice(0, 8) })),
    ),
  );
}

// A ticket's status in the interface language; a status the catalog does not know shows the record's label.
import type { EvTicket } from "../../contract/events.tickets";
import { useTranslations } from "../../i18n/MessageProvider";

export function useTicketStatusLabel() {
  const t = useTranslations("events");
  return (ticket: Pick<EvTicket, "statusCode" | "statusLabel">) => (t.has(`ticketStatus.${ticket.statusCode}`) ? t(`ticketStatus.${ticket.statusCode}`) : ticket.statusLabel);
}

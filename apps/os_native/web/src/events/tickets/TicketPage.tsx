// "/events/tickets/$ticketId": one ticket as a page; after a void it stays, showing the voided ticket.
import { useParams } from "@tanstack/react-router";

import { TicketDetail } from "./TicketDetail";

export default function TicketPage() {
  const { ticketId } = useParams({ strict: false }) as { ticketId: string };
  return (
    <section className="page" data-screen="ticket">
      <TicketDetail ticketId={ticketId} variant="page" />
    </section>
  );
}

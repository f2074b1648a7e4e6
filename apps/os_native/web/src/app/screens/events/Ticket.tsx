// Its own module: the ticket page lives with the tickets screens.
export { default } from "../../../events/tickets/TicketPage";

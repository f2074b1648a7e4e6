// Its own module: the event's tickets page lives with the tickets screens.
export { default } from "../../../events/tickets/EventTicketsPage";

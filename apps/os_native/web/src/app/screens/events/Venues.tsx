// Its own module: the venue list lives with the event screens' rules.
export { default } from "../../../events/VenuesPage";

// Its own module: the event page lives with the event screens' rules.
export { default } from "../../../events/EventPage";

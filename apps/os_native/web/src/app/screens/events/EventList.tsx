// Its own module: the events list lives with the event screens' rules.
export { default } from "../../../events/EventListPage";

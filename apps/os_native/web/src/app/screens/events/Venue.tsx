// Its own module: the venue page lives with the event screens' rules.
export { default } from "../../../events/VenuePage";

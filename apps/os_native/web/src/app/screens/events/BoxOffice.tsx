// Its own module: the box office lives with the events screens.
export { default } from "../../../events/boxOffice/BoxOfficePage";

// Its own module: the ticket report lives with the event screens.
export { default } from "../../../events/report/ReportPage";

// Its own module: the home screen.
export { default } from "../../dashboard/DashboardPage";

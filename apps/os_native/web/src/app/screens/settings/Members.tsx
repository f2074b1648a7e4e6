// Its own module: the page lives with the settings it shows.
export { default } from "../../../settings/members/MembersPage";

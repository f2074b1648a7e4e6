// Its own module: the organisation page lives with the settings form it shares with later pages.
export { default } from "../../../settings/organization/OrganizationPage";

// Its own module: the access requests live with the manager area's rules.
export { default } from "../../../manager/AccessRequestsPage";

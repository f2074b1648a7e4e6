// Its own module: the partner directory lives with the partner rules it shares.
export { default } from "../../../partners/CustomersPage";

// Its own module: the e-invoicing page lives with the settings form it builds on.
export { default } from "../../../settings/efaktura/EfakturaPage";

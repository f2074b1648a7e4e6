// Its own module: the fiscalization page lives with the settings form it builds on.
export { default } from "../../../settings/fiscalization/FiscalizationPage";

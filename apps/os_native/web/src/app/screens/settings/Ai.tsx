// Its own module: the page lives with the assistant area.
export { default } from "../../../ai/AiSettingsPage";

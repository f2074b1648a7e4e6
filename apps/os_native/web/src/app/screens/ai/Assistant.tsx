// Its own module: the chat lives with the assistant area.
export { default } from "../../../ai/AssistantPage";

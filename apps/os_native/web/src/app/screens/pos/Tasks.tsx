// Its own module: the task screen lives with the engagement rules it shares.
export { default } from "../../../engagements/TasksPage";

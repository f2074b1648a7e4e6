// Its own module: the engagement list lives with the engagement rules it shares.
export { default } from "../../../engagements/EngagementsPage";

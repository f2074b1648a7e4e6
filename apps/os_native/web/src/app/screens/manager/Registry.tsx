// Its own module: the company registry lives with the manager area's rules.
export { default } from "../../../manager/RegistryPage";

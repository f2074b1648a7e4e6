export * from "./commands";
export * from "./events";
export * from "./fileSave";
export * from "./fiscalStatus";
export * from "./host";
export { failureText, invoke } from "./ipc";
export * from "./logForwarder";
export * from "./logger";
export * from "./secureStorage";

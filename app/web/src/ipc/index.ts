// The shared `ipc` chunk: the page kit, the framework's page interface and the client.
export * from "../kit";
export * from "./client";
export { commands } from "./commands";
export { framework, invoke } from "./framework";
export type { PageFramework } from "./framework";
export { callerLocation, forwardPageErrors, LogLevel, pageLog } from "./log";

// The shared `ipc` chunk: the page kit, the framework's page interface, the generated calls,
// events and scheme routes, and the rest of the client.
export * from "../kit";
export * from "./bindings";
export * from "./client";
export * from "./scheme";
export { framework, invoke } from "./framework";
export type { PageFramework } from "./framework";
export { callerLocation, forwardPageErrors, LogLevel, pageLog } from "./log";

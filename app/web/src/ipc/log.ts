// Logging into the application's log through the framework's log channel, and forwarding of every
// uncaught page error to it.
import { invoke } from "./framework";

export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

// The caller of the logger, read from a stack trace taken inside it: V8's form (lines "at f
// (file:1:2)") or JavaScriptCore's ("f@file:1:2"), the form of the system web view.
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  if (stack.startsWith("Error")) {
    const line = stack.split("\n")[3]?.trim();
    if (!line) return undefined;
    const named = /^at\s+(.+?)\s+\((.+):(\d+):(\d+)\)$/.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const bare = /^at\s+(.+):(\d+):(\d+)$/.exec(line);
    if (bare) return `<anonymous>@${bare[1]}:${bare[2]}:${bare[3]}`;
    return undefined;
  }
  const frames = stack
    .split("\n")
    .map((line) => {
      const at = line.indexOf("@");
      return at < 0 ? [line, ""] : [line.slice(0, at), line.slice(at + 1)];
    })
    .filter(([name, where]) => name !== "" && where !== "[native code]");
  const third = frames[2];
  if (!third) return undefined;
  return third.filter((part) => part !== "").join("@");
}

// Sends one record and returns at once. A failing log call is dropped here: reported as an
// unhandled rejection it would be forwarded to this same channel, failing again without end.
function send(level: LogLevel, message: string): void {
  const location = callerLocation(new Error().stack);
  const record: Record<string, unknown> = { level, message };
  if (location !== undefined) record.location = location;
  try {
    invoke("plugin:log|log", record).catch(() => undefined);
  } catch {
    // no page runtime: nowhere to log to
  }
}

export const pageLog = {
  info: (message: string): void => send(LogLevel.Info, message),
  warn: (message: string): void => send(LogLevel.Warn, message),
  error: (message: string): void => send(LogLevel.Error, message),
};

export function describe(reason: unknown): string {
  if (reason instanceof Error || typeof reason !== "object" || reason === null) return String(reason);
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function forwardPageErrors(page: string): void {
  window.addEventListener("error", (event) => {
    pageLog.error(`[${page}] ${event.message} at ${event.filename}:${event.lineno}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    pageLog.error(`[${page}] unhandled rejection: ${describe(event.reason)}`);
  });
}

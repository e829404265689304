// Calls and events of the Settings and share pages that are reached by name, and the lifetime of
// a component's subscriptions: answers arriving after it ends are dropped.
import { framework, settle, invoke, type IpcError, type Result, type Unlisten } from "../ipc";

export { settle };

export type CallResult<T> = Result<T, IpcError | string>;

// A command answers its value, or rejects with the core's refusal (an error record or the
// framework's text); an `Error` is a failure of the call itself and is thrown on.
export async function callByName<T>(command: string, args?: Record<string, unknown>): Promise<CallResult<T>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as IpcError | string };
  }
}


export async function listenByName<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const page = framework();
  const callback = page.registerCallback((message) => handler((message as { payload: T }).payload));
  const eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  return () => {
    page.unregisterCallback(callback);
    void invoke("plugin:event|unlisten", { event, eventId });
  };
}

export interface Lifetime {
  alive: boolean;
  releases: Unlisten[];
}

export function startLifetime(): Lifetime {
  return { alive: true, releases: [] };
}

export function endLifetime(lifetime: Lifetime): void {
  lifetime.alive = false;
  for (const release of lifetime.releases.splice(0)) release();
}

// Keeps a subscription for the lifetime; one that arrives after the end is released at once.
export async function keep(lifetime: Lifetime, listen: () => Promise<Unlisten>): Promise<void> {
  const answer = await settle(listen);
  if (!answer.ok) return;
  if (lifetime.alive) lifetime.releases.push(answer.value);
  else answer.value();
}

export function onWindowFocus(lifetime: Lifetime, handler: () => void): void {
  window.addEventListener("focus", handler);
  lifetime.releases.push(() => window.removeEventListener("focus", handler));
}

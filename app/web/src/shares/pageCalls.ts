// The lifetime of a Settings or share page component's subscriptions: answers arriving after it
// ends are dropped. The calls themselves go through the generated bindings.
import { settle, type Unlisten } from "../ipc";

export { settle };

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

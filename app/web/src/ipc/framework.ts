// The framework's page interface as the pages use it: the runtime injects `window.pimoFramework`
// into every page before the page's own scripts; a test backend stands in for it elsewhere.

export interface CloseRequestedEvent {
  event: string;
  id: number;
  payload: unknown;
  preventDefault(): void;
  isDefaultPrevented(): boolean;
}

export interface PageFramework {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  registerCallback(handler: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  onCloseRequested(handler: (event: CloseRequestedEvent) => void): Promise<() => void>;
  schemeUrl(path: string, scheme: string): string;
  readonly windowLabel: string;
  readonly webviewLabel: string;
}

declare global {
  interface Window {
    pimoFramework?: PageFramework;
  }
}

export function framework(): PageFramework {
  const found = window.pimoFramework;
  if (!found) throw new Error("the page runtime is missing");
  return found;
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return framework().invoke(command, args) as Promise<T>;
}

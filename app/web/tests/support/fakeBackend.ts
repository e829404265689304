// A fake command backend standing in for the framework's page runtime (`window.pimoFramework`),
// the same module for Vitest and for Chromium (Playwright adds it before the page's scripts). It
// records every command with its arguments, answers each now or later as the test says, feeds
// events to the subscribed handlers, and intercepts the private scheme's routes.

export type Answer =
  | { kind: "value"; value: unknown }
  | { kind: "error"; error: unknown } // an IpcError object or a refusal text
  | { kind: "fault"; message: string }; // a failure inside the runtime: an Error

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | undefined;
  // JSON text of the arguments as the runtime would send them.
  json: string;
  settled: boolean;
  settle(answer: Answer): void;
}

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  body: Uint8Array;
}

export interface RouteAnswer {
  status: number;
  body?: string;
  contentType?: string;
}

interface CloseEvent {
  event: string;
  id: number;
  payload: unknown;
  preventDefault(): void;
  isDefaultPrevented(): boolean;
}

export const privateBase = "http://pimo-capture.localhost/";

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  readonly requests: RecordedRequest[] = [];
  readonly logs: Array<{ level: number; message: string; location?: string }> = [];
  readonly closes: number[] = [];
  private readonly answers = new Map<string, Answer | "hold">();
  private readonly routes = new Map<string, RouteAnswer>();
  private readonly callbacks = new Map<number, (value: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; callback: number; target: unknown }>();
  private readonly closeHandlers = new Set<(event: CloseEvent) => void>();
  private nextCallback = 1;
  private nextListener = 1;

  constructor(readonly windowLabel: string) {}

  // How a command is answered from now on: at once, or held until the test settles the call.
  answer(command: string, value: unknown): void {
    this.answers.set(command, { kind: "value", value });
  }
  fail(command: string, error: unknown): void {
    this.answers.set(command, { kind: "error", error });
  }
  fault(command: string, message: string): void {
    this.answers.set(command, { kind: "fault", message });
  }
  hold(command: string): void {
    this.answers.set(command, "hold");
  }
  route(path: string, answer: RouteAnswer): void {
    this.routes.set(path, answer);
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  // Delivers an event to every handler subscribed to it, as the core would.
  emit(event: string, payload: unknown): number {
    let delivered = 0;
    for (const [id, listener] of this.listeners) {
      if (listener.event !== event) continue;
      this.callbacks.get(listener.callback)?.({ event, id, payload });
      delivered += 1;
    }
    return delivered;
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((listener) => listener.event === event).length;
  }

  // The window manager's close button: every close handler runs; answers whether one prevented.
  requestClose(): boolean {
    let prevented = false;
    const event: CloseEvent = {
      event: "close-requested",
      id: 0,
      payload: {},
      preventDefault: () => {
        prevented = true;
      },
      isDefaultPrevented: () => prevented,
    };
    for (const handler of [...this.closeHandlers]) handler(event);
    return prevented;
  }

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    let json: string;
    try {
      json = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
    return new Promise((resolve, reject) => {
      const call: RecordedCall = {
        command,
        args,
        json,
        settled: false,
        settle: (answer) => {
          if (call.settled) return;
          call.settled = true;
          if (answer.kind === "value") resolve(answer.value);
          else if (answer.kind === "error") reject(answer.error);
          else reject(new Error(answer.message));
        },
      };
      this.calls.push(call);
      const builtIn = this.frameworkCommand(command, JSON.parse(json) as Record<string, unknown>);
      const planned = this.answers.get(command) ?? builtIn;
      if (planned === "hold") return;
      call.settle(planned ?? { kind: "error", error: `Command ${command} not allowed by ACL` });
    });
  }

  private frameworkCommand(command: string, args: Record<string, unknown>): Answer | undefined {
    switch (command) {
      case "plugin:event|listen": {
        const id = this.nextListener++;
        this.listeners.set(id, { event: String(args.event), callback: Number(args.handler), target: args.target });
        return { kind: "value", value: id };
      }
      case "plugin:event|unlisten":
        this.listeners.delete(Number(args.eventId));
        return { kind: "value", value: null };
      case "plugin:log|log":
        this.logs.push(args as { level: number; message: string; location?: string });
        return { kind: "value", value: null };
      default:
        return undefined;
    }
  }

  registerCallback(handler: (value: unknown) => void, once = false): number {
    const id = this.nextCallback++;
    this.callbacks.set(
      id,
      once
        ? (value) => {
            this.callbacks.delete(id);
            handler(value);
          }
        : handler,
    );
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  onCloseRequested(handler: (event: CloseEvent) => void): Promise<() => void> {
    this.closeHandlers.add(handler);
    return Promise.resolve(() => {
      this.closeHandlers.delete(handler);
    });
  }

  schemeUrl(path: string, scheme: string): string {
    return scheme === "pimo-capture"
      ? `${privateBase}${encodeURIComponent(path)}`
      : `${scheme}://localhost/${encodeURIComponent(path)}`;
  }

  // Answers a private-scheme request: the route's answer, or 404. The body is kept.
  async serve(request: Request): Promise<Response> {
    const body = new Uint8Array(await request.arrayBuffer());
    const path = request.url.slice(privateBase.length - 1);
    this.requests.push({ method: request.method, url: request.url, path, body });
    const answer = this.routes.get(path) ??
      this.routes.get(path.split("/").slice(0, 2).join("/")) ?? { status: 404, body: "" };
    return new Response(answer.status === 204 || answer.status === 205 ? null : (answer.body ?? ""), {
      status: answer.status,
      headers: { "Content-Type": answer.contentType ?? "text/plain" },
    });
  }

  // What the page sees as `window.pimoFramework`.
  pageInterface() {
    return Object.freeze({
      invoke: this.invoke.bind(this),
      registerCallback: this.registerCallback.bind(this),
      unregisterCallback: this.unregisterCallback.bind(this),
      onCloseRequested: this.onCloseRequested.bind(this),
      schemeUrl: this.schemeUrl.bind(this),
      windowLabel: this.windowLabel,
      webviewLabel: this.windowLabel,
    });
  }
}

// Puts a backend in place of the page runtime and of `fetch` for private-scheme addresses.
export function installFakeBackend(target: Window & typeof globalThis, windowLabel: string): FakeBackend {
  const backend = new FakeBackend(windowLabel);
  Object.defineProperty(target, "pimoFramework", { value: backend.pageInterface(), configurable: true });
  Object.defineProperty(target, "pimoFake", { value: backend, configurable: true });
  const realFetch = target.fetch?.bind(target);
  target.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const request = new Request(input, init);
    if (request.url.startsWith(privateBase)) return backend.serve(request);
    if (!realFetch) return Promise.reject(new TypeError("no network in tests"));
    return realFetch(input, init);
  };
  return backend;
}

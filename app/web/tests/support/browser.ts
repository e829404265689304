// Headless Chromium (the system's own, never a downloaded one) showing built pages that are
// served by request interception: nothing listens. The fake backend is added before the page's
// scripts, and documents carry the pages' security policy as the program serves it.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { buildSync } from "esbuild";
import {
  type Browser,
  type BrowserContext,
  type CDPSession,
  chromium,
  type Disposable,
  type Page,
} from "playwright-core";

export const origin = "http://pimo-app.localhost";

const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function distFolder(variable: "PIMO_PAGES_DIST" | "PIMO_GALLERY_DIST", fallback: string): string {
  const folder = process.env[variable] ?? resolve(__dirname, "..", "..", fallback);
  if (!existsSync(folder)) throw new Error(`${folder} is missing: build the pages first (${variable})`);
  return folder;
}

// The nine configured directives with the loopback forms of this origin, then the scripts.
export function policyFor(folder: string): string {
  const hashes = readdirSync(join(folder, "assets"))
    .filter((name) => name.endsWith(".js"))
    .map(
      (name) =>
        `'sha256-${createHash("sha256")
          .update(readFileSync(join(folder, "assets", name)))
          .digest("base64")}'`,
    )
    .sort();
  return [
    "default-src 'self'",
    "connect-src 'self' ipc: http://ipc.localhost pimo-capture: http://pimo-capture.localhost",
    "img-src 'self' blob: data: pimo-capture: http://pimo-capture.localhost",
    "media-src 'self' pimo-capture: http://pimo-capture.localhost",
    "style-src 'self' 'unsafe-inline'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
    ["script-src 'self'", ...hashes].join(" "),
  ].join("; ");
}

const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

let fakeSource: string | undefined;
function fakeBackendScript(): string {
  fakeSource ??= buildSync({
    entryPoints: [resolve(__dirname, "fakeBackend.ts")],
    bundle: true,
    format: "iife",
    globalName: "PimoFakeModule",
    write: false,
    target: "es2021",
  }).outputFiles[0]!.text;
  return fakeSource;
}

export async function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: flags, headless: true });
}

export interface OpenedPage {
  page: Page;
  errors: string[];
  // Gives the page back for the next test: its document, routes, scripts and storage go with it.
  close(): Promise<void>;
}

// A page kept for the tests of a file, and the errors of the test now using it.
interface Tab {
  page: Page;
  storage: CDPSession;
  errors?: string[];
}

const viewport = { width: 900, height: 1000 };
const heldKeys = ["Alt", "Control", "Meta", "Shift", "Space"];

// A new context and page cost a test several times what sending a page to a new document does, so
// a browser's tests share one context and take its pages in turn.
const sharedContexts = new WeakMap<Browser, Promise<BrowserContext>>();
const idleTabs = new WeakMap<BrowserContext, Tab[]>();

async function newTab(context: BrowserContext): Promise<Tab> {
  const page = await context.newPage();
  const tab: Tab = { page, storage: await context.newCDPSession(page) };
  page.on("console", (message) => {
    if (message.type() === "error") tab.errors?.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => tab.errors?.push(`uncaught: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) =>
      console.error(`violation: ${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  return tab;
}

async function takeTab(browser: Browser, ownContext: boolean): Promise<Tab> {
  if (ownContext) return newTab(await browser.newContext({ viewport }));
  let shared = sharedContexts.get(browser);
  if (!shared) sharedContexts.set(browser, (shared = browser.newContext({ viewport })));
  const context = await shared;
  return idleTabs.get(context)?.pop() ?? newTab(context);
}

// Leaves the document first, so nothing of it runs on while its routes and storage go.
async function giveBack(tab: Tab, script: Disposable, ownContext: boolean): Promise<void> {
  tab.errors = undefined;
  const context = tab.page.context();
  if (ownContext) return context.close();
  try {
    await tab.page.goto("about:blank");
    await tab.page.unrouteAll({ behavior: "ignoreErrors" });
    await script.dispose();
    await tab.storage.send("Storage.clearDataForOrigin", { origin, storageTypes: "all" });
    for (const key of heldKeys) await tab.page.keyboard.up(key);
    for (const button of ["left", "right", "middle"] as const) await tab.page.mouse.up({ button });
    await tab.page.mouse.move(0, 0);
  } catch {
    // A page that cannot be reset (closed, crashed) is not lent again.
    return tab.page.close().catch(() => undefined);
  }
  const idle = idleTabs.get(context) ?? [];
  idleTabs.set(context, idle);
  idle.push(tab);
}

// Opens `file` of `folder` in a window labelled `label`, with the fake backend in place. A page with
// a fake clock has a context of its own: the clock stays with the context.
export async function openPage(
  browser: Browser,
  folder: string,
  file: string,
  label: string,
  options: {
    reducedMotion?: boolean;
    clock?: boolean;
    init?: string;
    size?: { width: number; height: number };
    // Routes of the test's own, in place before the page's first request.
    routes?: (page: Page) => Promise<unknown>;
  } = {},
): Promise<OpenedPage> {
  const ownContext = options.clock ?? false;
  const tab = await takeTab(browser, ownContext);
  const { page } = tab;
  const errors: string[] = [];
  tab.errors = errors;
  await page.setViewportSize(options.size ?? viewport);
  await page.emulateMedia({ colorScheme: "light", reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  const policy = policyFor(folder);
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort("blockedbyclient");
    const path = join(folder, decodeURIComponent(url.pathname));
    if (!path.startsWith(folder) || !existsSync(path))
      return route.fulfill({ status: 404, body: `asset not found: ${url.pathname}` });
    const type = types[extname(path)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    return route.fulfill({ status: 200, headers, body: readFileSync(path) });
  });
  await options.routes?.(page);
  const script = await page.addInitScript({
    content: `${fakeBackendScript()}\nPimoFakeModule.installFakeBackend(window, ${JSON.stringify(label)});\n${options.init ?? ""}`,
  });
  await page.goto(`${origin}/${file}`);
  await page.waitForFunction(() => (document.querySelector("#root")?.childElementCount ?? 0) > 0);
  // The page's clock, for timers, from here on.
  if (options.clock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  let closed = false;
  return {
    page,
    errors,
    close: async () => {
      if (closed) return;
      closed = true;
      await giveBack(tab, script, ownContext);
    },
  };
}

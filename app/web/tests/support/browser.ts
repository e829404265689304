// Headless Chromium (the system's own, never a downloaded one) showing built pages that are
// served by request interception: nothing listens. The fake backend is added before the page's
// scripts, and documents carry the pages' security policy as the program serves it.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { buildSync } from "esbuild";
import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";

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
  context: BrowserContext;
  page: Page;
  errors: string[];
}

// Opens `file` of `folder` in a window labelled `label`, with the fake backend in place.
export async function openPage(
  browser: Browser,
  folder: string,
  file: string,
  label: string,
  options: { reducedMotion?: boolean; clock?: boolean; init?: string } = {},
): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: { width: 900, height: 1000 },
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  const policy = policyFor(folder);
  await context.route("**/*", async (route) => {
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
  await context.addInitScript({
    content: `${fakeBackendScript()}\nPimoFakeModule.installFakeBackend(window, ${JSON.stringify(label)});\n${options.init ?? ""}`,
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) =>
      console.error(`violation: ${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(`${origin}/${file}`);
  await page.waitForFunction(() => (document.querySelector("#root")?.childElementCount ?? 0) > 0);
  // The page's clock, for timers, from here on.
  if (options.clock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  return { context, page, errors };
}

// Opens a built page with the fake backend answering as a plan says from the page's first call
// on, and the small helpers that drive the backend from a test.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { distFolder, launch, type OpenedPage, openPage } from "./browser";
import { type FakeBackend, privateBase } from "./fakeBackend";

type WithFake = { pimoFake: FakeBackend };

export interface Plan {
  answers?: Record<string, unknown>;
  hold?: string[];
  fail?: Record<string, unknown>;
  fault?: Record<string, string>;
}

// A one-pixel grey PNG for every picture of the private scheme (thumbnails, previews, avatars).
const pixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
  "base64",
);

// The fake backend's answers as the page's first script sets them, before the page's own run.
export function planScript(plan: Plan): string {
  const call = (method: string, ...args: unknown[]) =>
    `window.pimoFake.${method}(${args.map((arg) => JSON.stringify(arg)).join(", ")});`;
  return [
    ...Object.entries(plan.answers ?? {}).map(([command, value]) => call("answer", command, value)),
    ...(plan.hold ?? []).map((command) => call("hold", command)),
    ...Object.entries(plan.fail ?? {}).map(([command, error]) => call("fail", command, error)),
    ...Object.entries(plan.fault ?? {}).map(([command, message]) => call("fault", command, message)),
  ].join("\n");
}

export async function openPlanned(
  browser: Browser,
  file: string,
  label: string,
  plan: Plan,
  size = { width: 900, height: 700 },
  pictures: "served" | "missing" = "served",
): Promise<OpenedPage> {
  return openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), file, label, {
    init: planScript(plan),
    size,
    routes: (page) =>
      page.route(`${privateBase}**`, (route) =>
        pictures === "served"
          ? route.fulfill({ status: 200, contentType: "image/png", body: pixel })
          : route.fulfill({ status: 404, body: "" }),
      ),
  });
}

// The JSON arguments of every call of `command`.
export const callsOf = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as WithFake).pimoFake.callsOf(name).map((call) => call.json), command);

export const logs = (page: Page) =>
  page.evaluate(() => (window as unknown as WithFake).pimoFake.logs.map((entry) => entry.message));

// Settles the `index`th call of `command` (negative: from the end) with a value or a refusal.
export const settleCall = (page: Page, command: string, index: number, value: unknown, refused = false) =>
  page.evaluate(
    ([name, at, answer, error]) => {
      const calls = (window as unknown as WithFake).pimoFake.callsOf(name as string);
      calls.at(at as number)!.settle(error ? { kind: "error", error: answer } : { kind: "value", value: answer });
    },
    [command, index, value, refused] as const,
  );

export const answerWith = (
  page: Page,
  command: string,
  how: "answer" | "fail" | "hold" | "fault",
  value: unknown = null,
) =>
  page.evaluate(
    ([name, kind, answer]) => {
      const fake = (window as unknown as WithFake).pimoFake;
      if (kind === "answer") fake.answer(name as string, answer);
      else if (kind === "fail") fake.fail(name as string, answer);
      else if (kind === "fault") fake.fault(name as string, String(answer));
      else fake.hold(name as string);
    },
    [command, how, value] as const,
  );

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, body]) => (window as unknown as WithFake).pimoFake.emit(name as string, body), [
    event,
    payload,
  ] as const);

export const windowEvent = (page: Page, type: "focus" | "blur" | "pagehide") =>
  page.evaluate((name) => window.dispatchEvent(new Event(name)), type);

// One browser for a test file, its page lent to each test in turn, and no page errors left at the
// end of a test.
export function plannedPages() {
  let browser: Browser | undefined;
  let current: OpenedPage | undefined;
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    expect(current?.errors ?? []).toEqual([]);
    await current?.close();
    current = undefined;
  });
  return {
    async open(
      file: string,
      label: string,
      plan: Plan,
      size?: { width: number; height: number },
      pictures?: "served" | "missing",
    ): Promise<Page> {
      current = await openPlanned(browser!, file, label, plan, size, pictures);
      return current.page;
    },
    // The errors of the page now open, which a test may take out when it caused them.
    errors: (): string[] => current?.errors ?? [],
    // Gives the page now open back before the test opens another.
    close: async (): Promise<void> => {
      await current?.close();
      current = undefined;
    },
  };
}

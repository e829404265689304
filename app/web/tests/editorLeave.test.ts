// The editors' leave algorithm over the document save state, reason by state, and the leave
// handler's request numbers, start-up query and quit registration, with a scripted transport.
import { describe, expect, it } from "vitest";
import { LeaveHandler, type LeaveTransport } from "../src/useEditorLifecycle/leaveHandler";
import { DocumentSaveState, type LeaveReason } from "../src/useEditorLifecycle/saveState";

const flush = () => new Promise((r) => setTimeout(r, 0));

function editor(options: { json?: string; saved?: string } = {}) {
  const doc = {
    json: options.json ?? "edited",
    pending: false,
    persisted: [] as Array<string | null>,
    presented: 0,
    before: 0,
  };
  let finish: ((ok: boolean) => void) | null = null;
  const state = new DocumentSaveState(
    {
      json: () => doc.json,
      pending: () => doc.pending,
      read: () => doc.json,
      persist: (text) => {
        doc.persisted.push(text);
        return new Promise<void>(
          (resolve, reject) => (finish = (ok) => (ok ? resolve() : reject(new Error("refused")))),
        );
      },
      beforeLeave: () => (doc.before += 1),
      present: () => (doc.presented += 1),
    },
    options.saved ?? "saved",
  );
  return { doc, state, finishSave: (ok: boolean) => finish?.(ok) };
}

// Where an answer has got to after the microtasks: undefined while still unanswered.
function watch(answer: Promise<boolean>) {
  const seen: { value?: boolean } = {};
  void answer.then((v) => (seen.value = v));
  return seen;
}

describe("leave with nothing to lose", () => {
  it.each([
    ["quit", true, "waiting"],
    ["switch", true, "closed"],
    ["close", true, "closed"],
    ["cancelQuit", false, "closed"],
  ] as const)("%s answers %s at once and leaves the question %s", async (reason, approved, phase) => {
    const { state, doc } = editor({ json: "saved" });
    expect(await state.leave(reason)).toBe(approved);
    expect(state.leavePhase).toBe(phase);
    expect(doc.presented).toBe(0);
    expect(doc.before).toBe(reason === "cancelQuit" ? 0 : 1);
  });

  it("while waiting answers a quit yes and any other leave no; a cancelled quit closes", async () => {
    const { state } = editor({ json: "saved" });
    await state.leave("quit");
    expect(await state.leave("quit")).toBe(true);
    expect(await state.leave("switch")).toBe(false);
    expect(await state.leave("close")).toBe(false);
    expect(state.leavePhase).toBe("waiting");
    expect(await state.leave("cancelQuit")).toBe(false);
    expect(state.leavePhase).toBe("closed");
  });
});

describe("leave with unsaved changes", () => {
  const reasons: Array<Exclude<LeaveReason, "cancelQuit">> = ["quit", "switch", "close"];
  it.each(reasons)("%s asks, presents the editor, and Don't Save approves", async (reason) => {
    const { state, doc } = editor();
    const seen = watch(state.leave(reason));
    expect(state.leavePhase).toBe("asking");
    expect(doc.presented).toBe(1);
    await flush();
    expect(seen.value).toBeUndefined();
    state.discard();
    await flush();
    expect(seen.value).toBe(true);
    expect(state.leavePhase).toBe(reason === "quit" ? "waiting" : "closed");
  });

  it.each(reasons)("%s refused by Cancel and by a called-off quit", async (reason) => {
    const { state } = editor();
    const cancelled = watch(state.leave(reason));
    state.cancel();
    await flush();
    expect(cancelled.value).toBe(false);
    expect(state.leavePhase).toBe("closed");
    const calledOff = watch(state.leave(reason));
    await state.leave("cancelQuit");
    await flush();
    expect(calledOff.value).toBe(false);
  });

  it("a failed save keeps the question and its answer open; a second save answers", async () => {
    const { state, doc, finishSave } = editor();
    const seen = watch(state.leave("quit"));
    const first = state.saveAndLeave();
    expect(state.phase).toBe("saving");
    expect(state.status(true)).toBe("Saving…");
    state.cancel(); // nothing while saving
    expect(state.leavePhase).toBe("asking");
    finishSave(false);
    await first;
    expect([state.phase, state.leavePhase, state.status(true), seen.value]).toEqual([
      "failed",
      "asking",
      "Couldn't save",
      undefined,
    ]);
    const second = state.saveAndLeave();
    finishSave(true);
    await second;
    await flush();
    expect(seen.value).toBe(true);
    expect(state.leavePhase).toBe("waiting");
    expect(doc.persisted).toEqual(["edited", "edited"]);
    expect(state.dirty()).toBe(false);
  });

  it("a quit joins an open close question: the quit is approved, the close caller not", async () => {
    const { state, doc } = editor();
    const close = watch(state.leave("close"));
    const quit = watch(state.leave("quit"));
    expect(doc.presented).toBe(1);
    state.discard();
    await flush();
    expect(quit.value).toBe(true);
    expect(close.value).toBe(false);
    expect(state.leavePhase).toBe("waiting");
  });

  it("a leave during a save asks, and is approved when that save succeeds unchanged", async () => {
    const { state, finishSave } = editor();
    void state.save();
    const seen = watch(state.leave("switch"));
    expect(state.leavePhase).toBe("asking");
    finishSave(true);
    await flush();
    await flush();
    expect(seen.value).toBe(true);
    expect(state.leavePhase).toBe("closed");
  });

  it("an editor going away refuses the pending leave", async () => {
    const { state } = editor();
    const seen = watch(state.leave("switch"));
    state.dispose();
    await flush();
    expect(seen.value).toBe(false);
  });

  it("is dirty while a gesture runs even when the text equals the saved one", () => {
    const { state, doc } = editor({ json: "saved" });
    expect([state.dirty(), state.status()]).toEqual([false, ""]);
    doc.pending = true;
    expect([state.dirty(), state.status()]).toEqual([true, "Edited"]);
  });
});

function transport() {
  const sent: Array<[number, boolean]> = [];
  const handlers: {
    requested?: (r: { request: number; reason: "quit" | "switch" | "close" }) => void;
    cancelled?: () => void;
    close?: () => Promise<boolean>;
  } = {};
  let early: { request: number; reason: "quit" | "switch" | "close" } | null = null;
  const order: string[] = [];
  const t: LeaveTransport = {
    onRequested: async (h) => {
      order.push("listen");
      handlers.requested = h;
      return () => (handlers.requested = undefined);
    },
    onCancelled: async (h) => {
      handlers.cancelled = h;
      return () => undefined;
    },
    pendingRequest: async () => {
      order.push("query");
      return early;
    },
    complete: (request, approved) => sent.push([request, approved]),
    guardClose: async (mayClose) => {
      handlers.close = mayClose;
      return () => undefined;
    },
  };
  return { t, sent, handlers, order, setEarly: (r: typeof early) => (early = r) };
}

describe("leave handler", () => {
  it("asks for an earlier request after subscribing and answers each number once", async () => {
    const { t, sent, handlers, order, setEarly } = transport();
    setEarly({ request: 2, reason: "switch" });
    const handler = new LeaveHandler(t);
    handler.start();
    await flush();
    expect(order).toEqual(["listen", "query"]);
    expect(sent).toEqual([[2, true]]);
    handlers.requested!({ request: 2, reason: "switch" });
    handlers.requested!({ request: 1, reason: "quit" });
    await flush();
    expect(sent).toEqual([[2, true]]);
    handler.registerLeave(async () => {
      throw new Error("broken");
    });
    handlers.requested!({ request: 3, reason: "close" });
    await flush();
    expect(sent).toEqual([
      [2, true],
      [3, false],
    ]);
  });

  it("sends a quit straight into an editor mounted later, until the quit is called off", async () => {
    const { t, handlers } = transport();
    const handler = new LeaveHandler(t);
    handler.start();
    await flush();
    handlers.requested!({ request: 1, reason: "quit" });
    const seen: string[] = [];
    handler.registerLeave(async (reason) => (seen.push(reason), true));
    handlers.cancelled!();
    handler.registerLeave(async (reason) => (seen.push(`again ${reason}`), true));
    expect(seen).toEqual(["quit", "cancelQuit"]);
  });

  it("answers nothing after teardown, and closes at once with no editor", async () => {
    const { t, sent, handlers } = transport();
    const handler = new LeaveHandler(t);
    handler.start();
    await flush();
    expect(await handlers.close!()).toBe(true);
    let finish: (v: boolean) => void = () => undefined;
    handler.registerLeave(() => new Promise((r) => (finish = r)));
    handlers.requested!({ request: 5, reason: "switch" });
    handler.teardown();
    finish(true);
    await flush();
    expect(sent).toEqual([]);
  });
});

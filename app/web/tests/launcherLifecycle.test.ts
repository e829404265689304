// @vitest-environment jsdom
// The launcher's mount and unmount against the fake backend: subscriptions that arrive after the
// page went are released at once and start no refresh, and a late answer changes nothing.
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Launcher } from "../src/main/Launcher";
import { type FakeBackend, installFakeBackend } from "./support/fakeBackend";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const events = ["capture-ready", "capture-tool-changed", "capture-ended", "recording-changed"];
let backend: FakeBackend;
let host: HTMLElement;
const errors: unknown[] = [];
const realError = console.error;

beforeEach(() => {
  backend = installFakeBackend(window, "main");
  host = document.body.appendChild(document.createElement("div"));
  errors.length = 0;
  console.error = (...args: unknown[]) => errors.push(args);
});
afterEach(() => {
  console.error = realError;
  host.remove();
});

const ticks = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const listenerCounts = () => events.map((event) => backend.listenerCount(event));

describe("the launcher's lifecycle", () => {
  it("releases subscriptions that arrive after unmount and never asks for the state", async () => {
    backend.hold("plugin:event|listen");
    const root = createRoot(host);
    await act(async () => root.render(createElement(Launcher)));
    expect(backend.callsOf("plugin:event|listen")).toHaveLength(4);
    act(() => root.unmount());
    expect(listenerCounts()).toEqual([1, 1, 1, 1]);
    // The backend numbers its listeners from 1 in the order asked.
    backend.callsOf("plugin:event|listen").forEach((call, index) => call.settle({ kind: "value", value: index + 1 }));
    await ticks();
    expect(listenerCounts()).toEqual([0, 0, 0, 0]);
    expect(backend.callsOf("capture_launcher_state")).toHaveLength(0);
  });

  it("releases every subscription on unmount and ignores a late answer", async () => {
    backend.hold("capture_launcher_state");
    const root = createRoot(host);
    await act(async () => root.render(createElement(Launcher)));
    await ticks();
    expect(listenerCounts()).toEqual([1, 1, 1, 1]);
    expect(backend.callsOf("capture_launcher_state")).toHaveLength(1);
    act(() => root.unmount());
    expect(listenerCounts()).toEqual([0, 0, 0, 0]);
    window.dispatchEvent(new FocusEvent("focus"));
    backend.callsOf("capture_launcher_state")[0]!.settle({ kind: "error", error: "gone" });
    await ticks();
    expect(backend.callsOf("capture_launcher_state")).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});

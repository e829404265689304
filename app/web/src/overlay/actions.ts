// The overlay's user commands, one registry per view: each action says whether it can run now,
// its label and shortcut, and how it runs. Keys, the action bar and the link bar all run these,
// so a key does what its button does, and nothing while the button is disabled.
import { useEffect, useRef } from "react";
import { runKeyCommand, type UserAction } from "../ipc";
import type { AnnotationTool } from "../keyLetter/model";
import { type KeyKind, keyTargetOf, overlayKeyCommand } from "./keys";

interface ActionArgs {
  nudge: [dx: number, dy: number];
  setTool: [tool: AnnotationTool];
}

export type OverlayActionId =
  | "cancel"
  | "closeShare"
  | "start"
  | "selectAll"
  | "nudge"
  | "copy"
  | "copyLink"
  | "openLink"
  | "save"
  | "share"
  | "undo"
  | "redo"
  | "deleteSelected"
  | "setTool";

type PlainActionId = Exclude<OverlayActionId, keyof ActionArgs>;
type ArgsOf<K extends OverlayActionId> = K extends keyof ActionArgs ? ActionArgs[K] : [];

export interface OverlayAction<K extends OverlayActionId = PlainActionId> extends UserAction<ArgsOf<K>> {
  label?: string;
  shortcut?: string;
}

export type OverlayActions = { [K in OverlayActionId]?: OverlayAction<K> };

// The actions the screenshot toolbar and link bar show, each with its label, and the tool rail's.
export type ToolbarActions = Record<
  "cancel" | "closeShare" | "copy" | "copyLink" | "openLink" | "save" | "share",
  OverlayAction & { label: string }
> &
  Required<Pick<OverlayActions, "setTool" | "undo" | "redo">>;

// One keydown listener for the view's life that runs the registry of the moment. A key the
// overlay knows is kept from the page even when its action cannot run now.
export function useOverlayKeys(kind: KeyKind, actions: OverlayActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const listener = (event: KeyboardEvent) => {
      const command = overlayKeyCommand(event, kind, keyTargetOf(event.target));
      if (!command) return;
      event.preventDefault();
      runKeyCommand(latest.current, command);
    };
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [kind]);
}

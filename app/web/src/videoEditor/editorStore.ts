// The editor's state held outside React: a handler reads what it just applied, in the same turn.
import { useState } from "react";
import { measureTextWidth } from "../keyLetter/render";
import { ReducerStore, useStoreState } from "../store/reducerStore";
import {
  initialVideoEditorState,
  type VideoEditorAction,
  videoEditorReducer,
  type VideoEditorState,
} from "./editorState";
import type { VideoEditProject } from "./project";
import type { EditingSpace } from "./time";

export type VideoEditorStore = ReducerStore<VideoEditorState, VideoEditorAction>;

export function useVideoEditorStore(
  opened: VideoEditProject,
  space: EditingSpace,
): [VideoEditorStore, VideoEditorState] {
  const [store] = useState<VideoEditorStore>(
    () =>
      new ReducerStore(
        initialVideoEditorState(opened, { x: 0, y: 0, width: space.width, height: space.height }),
        (state, action) => videoEditorReducer(state, action, measureTextWidth),
      ),
  );
  return [store, useStoreState(store)];
}

// The camera's box on the stage: select it, move it, resize it from a corner or pan its framing.
// Drags go to the preview as drafts and commit on release; anything that interrupts cancels.
import { type CSSProperties, type PointerEvent as ReactPointerEvent, useEffect, useRef } from "react";
import type { CameraLayer } from "../ipc";
import { type Handle, handles, logicalFrame, moveCameraBy, panFraming, resizeCamera } from "./layers";
import type { EditingSpace } from "./time";
import styles from "./videoEditorPanels.module.css";

export interface CameraBoxProps {
  camera: CameraLayer;
  space: EditingSpace;
  sourceAspect: number;
  fit: number;
  selected: boolean;
  framing: boolean;
  // pause playback and let go of any annotation
  onPress: () => void;
  onSelect: () => void;
  onDrag: (camera: CameraLayer) => void;
  onCommit: () => void;
  onCancel: () => void;
}

interface Drag {
  pointer: number;
  x: number;
  y: number;
  base: CameraLayer;
  kind: "pan" | "move" | Handle;
  last: CameraLayer;
}

export function CameraBox({
  camera,
  space,
  sourceAspect,
  fit,
  selected,
  framing,
  onPress,
  onSelect,
  onDrag,
  onCommit,
  onCancel,
}: CameraBoxProps) {
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const latest = useRef({ onCommit, onCancel, onSelect });
  latest.current = { onCommit, onCancel, onSelect };
  const frame = logicalFrame(camera, space, sourceAspect);

  const cancel = () => {
    if (!drag.current) return;
    drag.current = null;
    latest.current.onCancel();
  };
  const commit = () => {
    if (!drag.current) return;
    drag.current = null;
    latest.current.onCommit();
    latest.current.onSelect();
  };
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;
  const commitRef = useRef(commit);
  commitRef.current = commit;

  // Escape cancels before any other key handler; Ctrl, the command key and Space commit.
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (!drag.current) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        cancelRef.current();
      } else if (event.key === "Control" || event.key === "Meta" || event.key === " ") {
        commitRef.current();
      }
    };
    const blur = () => cancelRef.current();
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
      cancelRef.current();
    };
  }, []);

  const press = (event: ReactPointerEvent, kind: Drag["kind"]) => {
    if (drag.current || event.button !== 0 || !event.isPrimary) return;
    event.stopPropagation();
    event.preventDefault();
    onPress();
    onSelect();
    box.current?.focus({ preventScroll: true });
    try {
      box.current?.setPointerCapture(event.pointerId);
    } catch {
      // the pointer is already gone: its release or cancel still ends the drag
    }
    drag.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY, base: camera, kind, last: camera };
  };
  const follow = (event: ReactPointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== event.pointerId) return;
    const dx = (event.clientX - d.x) / fit;
    const dy = (event.clientY - d.y) / fit;
    const next =
      d.kind === "pan"
        ? panFraming(d.base, dx, dy, logicalFrame(d.base, space, sourceAspect), sourceAspect)
        : d.kind === "move"
          ? moveCameraBy(d.base, dx, dy, space, sourceAspect)
          : resizeCamera(d.base, d.kind, dx, dy, space, sourceAspect);
    if (next === d.last) return;
    d.last = next;
    onDrag(next);
  };
  // a move without the button down means the release was lost
  const move = (event: ReactPointerEvent) => {
    if (drag.current?.pointer !== event.pointerId) return;
    if ((event.buttons & 1) === 0) cancel();
    else follow(event);
  };
  const release = (event: ReactPointerEvent) => {
    if (drag.current?.pointer !== event.pointerId) return;
    follow(event);
    commit();
  };

  const style: CSSProperties & Record<"--fit", number> = {
    left: frame.x,
    top: frame.y,
    width: frame.width,
    height: frame.height,
    "--fit": fit,
  };
  return (
    <div
      ref={box}
      role="button"
      tabIndex={0}
      aria-label="Camera overlay"
      aria-pressed={selected}
      className={styles.camera}
      style={style}
      data-framing={framing ? "" : undefined}
      onPointerDown={(event) => press(event, framing ? "pan" : "move")}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={cancel}
      onLostPointerCapture={cancel}
      onKeyDown={(event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        onSelect();
      }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {selected && !framing
        ? handles.map((handle) => (
            <div
              key={handle}
              role="button"
              aria-label={`Resize camera ${handle}`}
              className={styles.handle}
              data-handle={handle}
              style={{ left: handle.endsWith("w") ? 0 : "100%", top: handle.startsWith("n") ? 0 : "100%" }}
              onPointerDown={(event) => press(event, handle)}
            />
          ))
        : null}
    </div>
  );
}

// The timeline's height, dragged on the divider above it and kept across restarts.
import { useEffect, useRef, useState } from "react";
import { clampHeight, defaultHeight, draggedHeight, type HeightStore, storedHeight, storeHeight } from "./timeline";
import css from "./Timeline.module.css";

function localStore(): HeightStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The section's height, dragged on the divider above it and kept across restarts.
export function useTimelineHeight() {
  const [height, setHeight] = useState(() => storedHeight(localStore(), window.innerHeight));
  const heightRef = useRef(height);
  heightRef.current = height;
  const drag = useRef<{ pointerId: number; y: number; height: number } | null>(null);
  useEffect(() => {
    const onResize = () => setHeight((h) => clampHeight(h, window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    storeHeight(localStore(), heightRef.current);
  };
  const divider = (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize the timeline"
      title="Drag to resize the timeline; double-click to reset"
      className={css.divider}
      onPointerDown={(e) => {
        if (e.button !== 0 || !e.isPrimary || drag.current) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { pointerId: e.pointerId, y: e.clientY, height: heightRef.current };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || e.pointerId !== d.pointerId) return;
        if ((e.buttons & 1) === 0) return end();
        setHeight(draggedHeight(d.height, d.y, e.clientY, window.innerHeight));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onDoubleClick={() => {
        const h = defaultHeight(window.innerHeight);
        setHeight(h);
        storeHeight(localStore(), h);
      }}
    />
  );
  return { height, divider };
}

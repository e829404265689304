// Playback: the painting of the time text and the playhead from the clock while playing, not
// from the state.
import { useEffect, useMemo, useRef } from "react";
import type { VideoEditProject } from "./project";
import { formatTime, sourceToOutput, totalOf } from "./time";
import type { PreviewTransport } from "./transport";

export function usePlayheadPainting(transport: PreviewTransport, project: VideoEditProject) {
  const timeRef = useRef<HTMLSpanElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const segments = project.segments;
  const total = totalOf(segments);
  const edges = useMemo(
    () => project.overlays.flatMap((o) => [o.span.start, o.span.end].map((t) => sourceToOutput(segments, t))),
    [project.overlays, segments],
  );
  useEffect(() => {
    if (!transport.playing) return;
    let frame = requestAnimationFrame(function tick() {
      const output = transport.frame(edges);
      if (timeRef.current) timeRef.current.textContent = formatTime(output);
      if (playheadRef.current) playheadRef.current.style.left = `${total > 0 ? (output / total) * 100 : 0}%`;
      // a stop is the transport's own change, which renders the editor again
      if (transport.playing) frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  });
  return { timeRef, playheadRef };
}

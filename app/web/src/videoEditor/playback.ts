// Playback: the moves of the playhead the buttons, keys and timeline share, and the painting
// of the time text and the playhead from the clock while playing, not from the state.
import { useEffect, useMemo, useRef } from "react";
import type { VideoEditProject } from "./project";
import { firstStart, formatTime, lastPlayable, outputToSource, sourceToOutput, type Span, totalOf } from "./time";
import type { PreviewTransport } from "./transport";

export interface Playback {
  seekSource: (source: number) => void;
  seekOutput: (output: number) => void;
  toStart: () => void;
  toEnd: () => void;
  togglePlay: () => void;
  pause: () => void;
}

export function playbackOf(transport: PreviewTransport, segments: Span[]): Playback {
  const total = totalOf(segments);
  const seekSource = (source: number) => transport.seek(source);
  return {
    seekSource,
    seekOutput: (output) =>
      seekSource(Math.min(outputToSource(segments, Math.max(0, Math.min(total, output))), lastPlayable(segments))),
    toStart: () => seekSource(firstStart(segments)),
    toEnd: () => seekSource(lastPlayable(segments)),
    togglePlay: () => transport.toggle(),
    pause: () => transport.pause(),
  };
}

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

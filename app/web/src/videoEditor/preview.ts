// The native preview of one session: the transport and its reports, the timeline and layers
// sent to it, and the frame's rectangle it shows through, where the page is cut open.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { callAndLog, commands, pageLog } from "../ipc";
import { describe } from "../ipc/log";
import { errorText, sessionCalls } from "../editor/session";
import type { VideoEditProject } from "./project";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import type { VideoEditorStore } from "./editorStore";
import { type Box, holeClipPath, relativeHole, stageFit } from "./stage";
import type { EditingSpace, Span } from "./time";
import { LatestSender, layersInterval, PreviewTransport, previewSegments } from "./transport";

// The transport re-renders the editor on its own changes; `listening` once its reports arrive.
export function usePreviewTransport(
  session: number,
  segments: Span[],
  store: VideoEditorStore,
): { transport: PreviewTransport; listening: boolean } {
  const [transport] = useState(
    () =>
      new PreviewTransport(
        segments,
        store.state.at,
        {
          transport: (sequence, playing, seek) => callAndLog("videoPreviewTransport", session, sequence, playing, seek),
          playhead: (source) => void store.dispatch({ type: "seek", time: source }),
        },
        () => performance.now(),
      ),
  );
  useSyncExternalStore(transport.subscribe, () => transport.version);
  const [listening, setListening] = useState(false);
  useEffect(() => {
    let gone = false;
    const stop = sessionCalls.onVideoPreviewChanged((report) => {
      if (gone || report.session !== session) return;
      transport.report(report);
    });
    stop.then(
      () => !gone && setListening(true),
      (error) => pageLog.error(`video editor: ${describe(error)}`),
    );
    return () => {
      gone = true;
      stop.then(
        (unlisten) => unlisten(),
        () => undefined,
      );
    };
  }, [session, transport]);
  return { transport, listening };
}

type Layers = NonNullable<VideoEditProject["layers"]>;

// The kept ranges go once the preview is placed and heard from; layers follow each change.
export function usePreviewSends(
  session: number,
  transport: PreviewTransport,
  segments: Span[],
  layers: VideoEditProject["layers"],
  live: boolean,
): void {
  const timelineRevision = useRef(0);
  const layersRef = useRef(layers);
  layersRef.current = layers;
  const [timelineSender] = useState(
    () =>
      new LatestSender<Span[]>(
        async (kept) => {
          const revision = ++timelineRevision.current;
          transport.timeline(revision, kept);
          const answer = await commands.videoPreviewTimeline(
            session,
            revision,
            previewSegments(kept),
            layersRef.current,
          );
          // only the newest send's failure counts
          if (answer.status === "error" && revision === timelineRevision.current)
            transport.fail(errorText(answer.error));
        },
        (message) => pageLog.error(`video_preview_timeline: ${message}`),
        () => performance.now(),
      ),
  );
  const [layersSender] = useState(() => {
    let sequence = 0;
    return new LatestSender<Layers>(
      async (sent) => {
        const answer = await commands.videoPreviewLayers(session, ++sequence, sent);
        if (answer.status === "error") transport.error = errorText(answer.error);
      },
      (message) => pageLog.error(`video_preview_layers: ${message}`),
      () => performance.now(),
      layersInterval,
    );
  });
  useEffect(
    () => () => {
      timelineSender.close();
      layersSender.close();
    },
    [timelineSender, layersSender],
  );
  useEffect(() => {
    if (live) timelineSender.push(segments);
  }, [live, segments, timelineSender]);
  const sentLayers = useRef(layers);
  useEffect(() => {
    if (layers === sentLayers.current) return;
    sentLayers.current = layers;
    if (layers && timelineRevision.current > 0) layersSender.push(layers);
  }, [layers, layersSender]);
}

// The frame's rectangle goes to the preview, and the page and the viewer are cut open there.
export function usePreviewPlacement(session: number, space: EditingSpace, transport: PreviewTransport) {
  const viewerRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const stageSize = useElementSize(stageRef);
  const fit = stageSize ? stageFit(stageSize, space) : 0;
  const [holes, setHoles] = useState<{ page: string; viewer: string }>({ page: "none", viewer: "none" });
  const [placed, setPlaced] = useState(false);
  const place = () => {
    const frame = frameRef.current;
    const viewer = viewerRef.current;
    if (!frame || !viewer || fit <= 0) return;
    const r = frame.getBoundingClientRect();
    const v = viewer.getBoundingClientRect();
    const rect: Box = { x: r.left, y: r.top, width: r.width, height: r.height };
    setHoles({
      page: holeClipPath({ width: window.innerWidth, height: window.innerHeight }, rect),
      viewer: holeClipPath({ width: v.width, height: v.height }, relativeHole(rect, { x: v.left, y: v.top })),
    });
    const hidden = document.visibilityState === "hidden";
    commands.videoPreviewFrame(session, rect, hidden).then(
      (answer) => {
        if (answer.status === "error") transport.error = errorText(answer.error);
        else if (!hidden) setPlaced(true);
      },
      (error) => pageLog.error(`video_preview_frame: ${describe(error)}`),
    );
  };
  const placeRef = useRef(place);
  placeRef.current = place;
  useLayoutEffect(() => placeRef.current(), [fit, stageSize]);
  useEffect(() => {
    const again = () => placeRef.current();
    window.addEventListener("resize", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("resize", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);
  useEffect(() => {
    document.body.dataset.nativeVideo = "true";
    return () => void delete document.body.dataset.nativeVideo;
  }, []);
  return { viewerRef, stageRef, frameRef, fit, holes, placed };
}

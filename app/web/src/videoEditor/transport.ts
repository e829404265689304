// The page's side of the native preview: the timeline and layers it is sent (one send in
// flight, the newest value waiting), the transport requests, and the clock the playhead is
// painted from, rebuilt from the preview's reports.
import type { PreviewPhase, TimeRange, VideoPreviewChanged, VideoPreviewSeek } from "../ipc/bindings";
import { Subscribable } from "../store/reducerStore";
import { lastPlayable, outputToSource, sourceToOutput, type Span, totalOf } from "./time";

export type { PreviewClock, PreviewPhase, VideoPreviewChanged } from "../ipc/bindings";

export const layersInterval = 1000 / 30;
const clockJump = 5000;

// One value in flight, the newest waiting; at most one send per `interval` ms.
export class LatestSender<T> {
  private inFlight = false;
  private pending: { value: T } | null = null;
  private lastStart = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(
    private readonly send: (value: T) => Promise<void>,
    private readonly onError: (message: string) => void,
    private readonly now: () => number,
    private readonly interval = 0,
  ) {}

  push(value: T): void {
    if (this.closed) return;
    this.pending = { value };
    this.pump();
  }

  close(): void {
    this.closed = true;
    this.pending = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private pump(): void {
    if (this.inFlight || !this.pending || this.timer !== null || this.closed) return;
    const wait = this.lastStart + this.interval - this.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.pump();
      }, wait);
      return;
    }
    const { value } = this.pending;
    this.pending = null;
    this.inFlight = true;
    this.lastStart = this.now();
    this.send(value)
      .catch((error: unknown) => this.onError(error instanceof Error ? error.message : String(error)))
      .finally(() => {
        this.inFlight = false;
        this.pump();
      });
  }
}

export interface TransportSink {
  transport(sequence: number, playing: boolean, seek: VideoPreviewSeek | null): void;
  // the playhead moved (source ms): the page writes it into the editor state
  playhead(sourceMs: number): void;
}

export interface ClockAnchor {
  outputMs: number;
  pageMs: number;
  rate: number;
}

export class PreviewTransport extends Subscribable {
  phase: PreviewPhase = "loading";
  ready = false;
  error: string | null = null;
  cameraVisible = false;
  playing = false;
  clock: ClockAnchor;
  // the newest timeline revision sent; reports of others are ignored
  revision = 0;

  private segments: Span[];
  private at: number;
  private sequence = 0;
  private wanted = false;
  private pauseSequence: number | null = null;
  private scrubTarget: number | null = null;
  private lastTarget: number;
  private hostOffset: number | null = null;
  private lastWritten = 0;
  // Grows with every change the page shows; the editor re-renders by it.
  version = 0;

  constructor(
    segments: Span[],
    at: number,
    private readonly sink: TransportSink,
    private readonly now: () => number,
  ) {
    super();
    this.segments = segments;
    this.at = at;
    this.lastTarget = at;
    this.clock = { outputMs: sourceToOutput(segments, at), pageMs: now(), rate: 0 };
  }

  private changed(): void {
    this.version += 1;
    this.notify();
  }

  // A new timeline was sent under `revision`; from now on only its reports count.
  timeline(revision: number, segments: Span[]): void {
    this.revision = revision;
    this.segments = segments;
  }

  get total(): number {
    return totalOf(this.segments);
  }

  // The playing position in output time.
  position(): number {
    if (!this.playing) return sourceToOutput(this.segments, this.at);
    const { outputMs, pageMs, rate } = this.clock;
    return Math.min(this.total, outputMs + rate * Math.max(0, this.now() - pageMs));
  }

  // Now, in source time.
  current(): number {
    return this.playing ? this.toSource(this.position()) : this.at;
  }

  private toSource(output: number): number {
    return Math.min(outputToSource(this.segments, output), lastPlayable(this.segments));
  }

  private anchor(outputMs: number, rate = 0): void {
    this.clock = { outputMs, pageMs: this.now(), rate };
  }

  private move(source: number): void {
    this.at = source;
    this.lastWritten = sourceToOutput(this.segments, source);
    this.sink.playhead(source);
  }

  private request(seek: VideoPreviewSeek | null): void {
    if (!this.ready) {
      this.wanted = true;
      return;
    }
    this.sequence += 1;
    this.sink.transport(this.sequence, this.playing, seek);
  }

  // The editor state's playhead, as the page knows it, without a request.
  follow(source: number): void {
    this.at = source;
  }

  play(): void {
    if (!this.ready || this.playing) return;
    this.playing = true;
    this.anchor(sourceToOutput(this.segments, this.at));
    this.lastWritten = this.clock.outputMs;
    this.request(null);
    this.changed();
  }

  pause(): void {
    if (!this.playing) return;
    const output = this.position();
    this.playing = false;
    this.anchor(output);
    this.move(this.toSource(output));
    this.request(null);
    this.pauseSequence = this.sequence;
    this.changed();
  }

  toggle(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  seek(source: number, toleranceMs = 0): void {
    this.anchor(sourceToOutput(this.segments, source));
    this.move(source);
    this.lastTarget = source;
    this.request({ sourceMs: source, toleranceMs: Math.max(0, toleranceMs) });
    this.changed();
  }

  scrub(source: number, toleranceMs: number): void {
    this.scrubTarget = source;
    this.seek(source, toleranceMs);
  }

  endScrub(): void {
    if (this.scrubTarget === null) return;
    const target = this.scrubTarget;
    this.scrubTarget = null;
    this.seek(target);
  }

  // The playhead moved by an edit (selecting, marking, cutting).
  edited(source: number): void {
    this.at = source;
    if (Math.abs(source - this.lastTarget) < 0.5) return;
    this.lastTarget = source;
    this.anchor(sourceToOutput(this.segments, source));
    this.request({ sourceMs: source, toleranceMs: 0 });
  }

  // While playing, once per animation frame: the output position to paint. The state's
  // playhead is written only when playback went back or crossed an annotation's edge.
  frame(edges: number[]): number {
    const output = this.position();
    if (!this.playing) return output;
    const last = this.lastWritten;
    if (output < last - layersInterval || edges.some((edge) => last < edge && edge <= output))
      this.move(this.toSource(output));
    return output;
  }

  // The newest timeline could not be sent: the preview counts as failed until a report says otherwise.
  fail(message: string): void {
    this.phase = "failed";
    this.error = message;
    this.playing = false;
    this.ready = false;
    this.changed();
  }

  // Every report of the session counts as a change: the page repaints by it.
  report(r: VideoPreviewChanged): void {
    this.applyReport(r);
    this.changed();
  }

  private applyReport(r: VideoPreviewChanged): void {
    if (r.revision !== this.revision || this.revision === 0) return;
    const offset = this.now() - r.clock.sentHostMs;
    if (this.hostOffset === null || offset < this.hostOffset || offset > this.hostOffset + clockJump)
      this.hostOffset = offset;
    this.phase = r.phase;
    this.error = r.error;
    this.cameraVisible = r.cameraVisible;
    if (r.phase === "failed") {
      this.playing = false;
      this.ready = false;
    }
    if (r.phase === "failed" || r.phase === "loading") return;
    if (!this.ready) {
      this.ready = true;
      if (this.wanted) {
        this.wanted = false;
        this.request({ sourceMs: this.at, toleranceMs: 0 });
        return;
      }
    }
    if (r.sequence !== this.sequence) return;
    if (r.phase === "ended") {
      this.playing = false;
      this.anchor(r.clock.outputMs);
      this.move(this.toSource(r.clock.outputMs));
    } else if (this.playing) {
      this.clock = { outputMs: r.clock.outputMs, pageMs: r.clock.hostMs + this.hostOffset, rate: r.clock.rate };
    } else if (this.pauseSequence === r.sequence) {
      this.pauseSequence = null;
      this.move(this.toSource(r.clock.outputMs));
    }
  }
}

export const previewSegments = (segments: Span[]): TimeRange[] =>
  segments.map((s) => ({ startMs: Math.round(s.start), endMs: Math.round(s.end) }));

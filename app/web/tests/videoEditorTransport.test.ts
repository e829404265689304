// The page's side of the native preview, with a fake clock and a recording sink: reports of
// other timelines ignored, no request before the preview is ready, the clock rebuilt from
// reports, pause confirmations, scrubs, and sends that keep only the newest value.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VideoPreviewSeek } from "../src/ipc/bindings";
import { LatestSender, PreviewTransport, type VideoPreviewChanged } from "../src/videoEditor/transport";

const kept = [
  { start: 0, end: 10_000 },
  { start: 20_000, end: 30_000 },
];

function setup(at = 0) {
  let now = 1000;
  const requests: { sequence: number; playing: boolean; seek: VideoPreviewSeek | null }[] = [];
  const playheads: number[] = [];
  const transport = new PreviewTransport(
    kept,
    at,
    {
      transport: (sequence, playing, seek) => requests.push({ sequence, playing, seek }),
      playhead: (source) => playheads.push(source),
    },
    () => now,
  );
  const report = (
    fields: Partial<VideoPreviewChanged> & { outputMs?: number; rate?: number; hostMs?: number; sentHostMs?: number },
  ) => {
    const { outputMs = 0, rate = 0, hostMs = now, sentHostMs = now, ...rest } = fields;
    transport.report({
      session: 1,
      revision: 1,
      sequence: 0,
      phase: "paused",
      cameraVisible: true,
      error: null,
      clock: { outputMs, rate, hostMs, sentHostMs },
      ...rest,
    });
  };
  return {
    transport,
    requests,
    playheads,
    report,
    tick: (ms: number) => {
      now += ms;
    },
    now: () => now,
  };
}

describe("preview transport", () => {
  it("ignores reports before the first timeline and of older timelines", () => {
    const { transport, report, playheads } = setup();
    report({ phase: "paused" });
    expect(transport.ready).toBe(false);
    transport.timeline(1, kept);
    transport.timeline(2, [{ start: 0, end: 5000 }]);
    report({ revision: 1, phase: "ended", outputMs: 4000 });
    expect(transport.ready).toBe(false);
    expect(playheads).toEqual([]);
  });

  it("sends nothing before the first report, then one exact seek to the playhead", () => {
    const { transport, report, requests } = setup(500);
    transport.play();
    expect(transport.playing).toBe(false);
    transport.seek(3000);
    expect(requests).toEqual([]);
    transport.timeline(1, kept);
    report({ phase: "loading" });
    expect(requests).toEqual([]);
    report({ phase: "paused" });
    expect(transport.ready).toBe(true);
    expect(requests).toEqual([{ sequence: 1, playing: false, seek: { sourceMs: 3000, toleranceMs: 0 } }]);
  });

  it("rebuilds the clock from reports with the smallest host offset, and parks at the last playable position on ended", () => {
    const { transport, report, requests, playheads, tick } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused", sentHostMs: 500 });
    transport.play();
    expect(requests.at(-1)).toEqual({ sequence: 1, playing: true, seek: null });
    // sent at host 500, received at page 1000: offset 500; a later, slower report keeps it
    report({ sequence: 1, phase: "playing", outputMs: 2000, rate: 1, hostMs: 400, sentHostMs: 500 });
    tick(100);
    expect(transport.position()).toBe(2200);
    report({ sequence: 1, phase: "playing", outputMs: 2000, rate: 1, hostMs: 400, sentHostMs: 550 });
    expect(transport.position()).toBe(2200);
    // a report from an older request does not move anything
    report({ sequence: 0, phase: "playing", outputMs: 9000, rate: 1, hostMs: 1100, sentHostMs: 1100 });
    expect(transport.position()).toBe(2200);
    // past the end the position stops at the total
    tick(100_000);
    expect(transport.position()).toBe(20_000);
    report({ sequence: 1, phase: "ended", outputMs: 20_000 });
    expect(transport.playing).toBe(false);
    expect(playheads.at(-1)).toBe(29_999);
    expect(transport.current()).toBe(29_999);
  });

  it("takes a new host offset after the clocks jump", () => {
    const { transport, report, tick } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused" });
    transport.play();
    report({ sequence: 1, phase: "playing", outputMs: 0, rate: 1, hostMs: 1000, sentHostMs: 1000 }); // offset 0
    tick(10_000); // page 11 000; host clock went back by 6 s
    report({ sequence: 1, phase: "playing", outputMs: 5000, rate: 1, hostMs: 5000, sentHostMs: 5000 }); // offset 6000
    expect(transport.clock.pageMs).toBe(11_000);
  });

  it("pauses where it is and takes the final position from the confirmation", () => {
    const { transport, report, requests, playheads, tick } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused" });
    transport.play();
    report({ sequence: 1, phase: "playing", outputMs: 9000, rate: 1, hostMs: 1000, sentHostMs: 1000 });
    tick(1500);
    transport.pause();
    expect(requests.at(-1)).toEqual({ sequence: 2, playing: false, seek: null });
    expect(playheads.at(-1)).toBe(20_500); // output 10 500 lies after the cut
    report({ sequence: 2, phase: "paused", outputMs: 10_520 });
    expect(playheads.at(-1)).toBe(20_520);
  });

  it("ends a scrub with one exact seek and skips edits that do not move the playhead", () => {
    const { transport, report, requests } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused" });
    transport.scrub(4000, 12.5);
    transport.scrub(4100, -3);
    transport.endScrub();
    transport.endScrub();
    expect(requests.map((r) => r.seek)).toEqual([
      { sourceMs: 4000, toleranceMs: 12.5 },
      { sourceMs: 4100, toleranceMs: 0 },
      { sourceMs: 4100, toleranceMs: 0 },
    ]);
    transport.edited(4100.3);
    expect(requests).toHaveLength(3);
    transport.edited(6000);
    expect(requests.at(-1)!.seek).toEqual({ sourceMs: 6000, toleranceMs: 0 });
  });

  it("writes the playhead while playing only at annotation edges or when playback went back", () => {
    const { transport, report, playheads, tick } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused" });
    transport.play();
    report({ sequence: 1, phase: "playing", outputMs: 0, rate: 1, hostMs: 1000, sentHostMs: 1000 });
    tick(500);
    transport.frame([3000]);
    expect(playheads).toEqual([]);
    tick(2600);
    expect(transport.frame([3000])).toBe(3100);
    expect(playheads).toEqual([3100]);
    report({ sequence: 1, phase: "playing", outputMs: 1000, rate: 1, hostMs: 4100, sentHostMs: 4100 });
    transport.frame([]);
    expect(playheads).toEqual([3100, 1000]);
  });

  it("stops and leaves ready on failure, and is ready again on a later report", () => {
    const { transport, report } = setup();
    transport.timeline(1, kept);
    report({ phase: "paused" });
    transport.play();
    report({ phase: "failed", error: "decoder gone" });
    expect([transport.playing, transport.ready, transport.error]).toEqual([false, false, "decoder gone"]);
    report({ phase: "paused" });
    expect(transport.ready).toBe(true);
  });
});

describe("latest-value sender", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("keeps one send in flight and the newest value waiting, at most one per interval", async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const finish: (() => void)[] = [];
    const errors: string[] = [];
    const sender = new LatestSender<number>(
      (value) => {
        sent.push(value);
        return value === 4
          ? Promise.reject(new Error("refused"))
          : new Promise<void>((resolve) => finish.push(resolve));
      },
      (message) => errors.push(message),
      () => Date.now(),
      1000 / 30,
    );
    sender.push(1);
    sender.push(2);
    sender.push(3);
    expect(sent).toEqual([1]);
    finish.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([1]); // too soon after the last send
    await vi.advanceTimersByTimeAsync(34);
    expect(sent).toEqual([1, 3]);
    finish.shift()!();
    await vi.advanceTimersByTimeAsync(40);
    sender.push(4);
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual(["refused"]);
    sender.push(5);
    sender.close();
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([1, 3, 4]);
  });
});

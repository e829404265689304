// The page's half of the editors' leave handshake: the core's numbered leave requests answered
// through the mounted editor's leave function, a called-off quit passed on, and the window's own
// close button asking the editor before the page destroys its window.
import { attempt, commands, guardEditorClose, pageLog, type Unlisten } from "../ipc";
import { describe } from "../ipc/log";
import { type EditorLeaveRequested, editorCalls } from "./calls";
import type { LeaveFunction } from "./saveState";

export interface LeaveTransport {
  onRequested: (handler: (request: EditorLeaveRequested) => void) => Promise<Unlisten>;
  onCancelled: (handler: () => void) => Promise<Unlisten>;
  pendingRequest: () => Promise<EditorLeaveRequested | null>;
  complete: (request: number, approved: boolean) => void;
  guardClose: (mayClose: () => Promise<boolean>) => Promise<Unlisten>;
}

export const pageLeaveTransport: LeaveTransport = {
  onRequested: editorCalls.onEditorLeaveRequested,
  onCancelled: editorCalls.onEditorLeaveCancelled,
  pendingRequest: async () => {
    const answer = await editorCalls.editorLeaveRequest();
    return answer.status === "ok" ? answer.data : null;
  },
  complete: (request, approved) => {
    void attempt(commands.completeEditorLeave(request, approved));
  },
  guardClose: guardEditorClose,
};

export class LeaveHandler {
  private leaveFn: LeaveFunction | null = null;
  private lastRequest = 0;
  private quitPending = false;
  private tornDown = false;
  private readonly stops: Array<Promise<Unlisten | undefined>> = [];

  constructor(private readonly transport: LeaveTransport = pageLeaveTransport) {}

  start(): void {
    const requested = this.transport.onRequested((request) => this.request(request));
    this.stops.push(requested);
    requested.then(
      async () => {
        if (this.tornDown) return;
        const early = await attempt(this.transport.pendingRequest());
        if (early.ok && early.value) this.request(early.value);
      },
      (error) => pageLog.error(`editor-leave-requested: ${describe(error)}`),
    );
    this.stops.push(
      this.transport.onCancelled(() => {
        this.quitPending = false;
        void this.call("cancelQuit");
      }),
    );
    this.stops.push(this.transport.guardClose(() => this.call("close")));
    for (const stop of this.stops) stop.catch(() => undefined);
  }

  readonly registerLeave = (leave: LeaveFunction | null): void => {
    this.leaveFn = leave;
    if (leave && this.quitPending) void this.call("quit");
  };

  private call(reason: Parameters<LeaveFunction>[0]): Promise<boolean> {
    const leave = this.leaveFn;
    if (!leave) return Promise.resolve(reason !== "cancelQuit");
    let answer: Promise<boolean>;
    try {
      answer = leave(reason);
    } catch (error) {
      answer = Promise.reject(error);
    }
    // an exception in the editor's leave function counts as a refusal
    return attempt(answer).then((result) => result.ok && result.value === true);
  }

  private request({ request, reason }: EditorLeaveRequested): void {
    if (this.tornDown || !(request > this.lastRequest)) return;
    this.lastRequest = request;
    this.quitPending = reason === "quit";
    void this.call(reason).then((approved) => {
      if (!this.tornDown) this.transport.complete(request, approved);
    });
  }

  teardown(): void {
    this.tornDown = true;
    for (const stop of this.stops)
      stop.then(
        (unlisten) => unlisten?.(),
        () => undefined,
      );
  }
}

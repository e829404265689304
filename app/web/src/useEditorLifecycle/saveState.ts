// An editor document's save state: whether it has unsaved changes, one save at a time, and the
// single pending leave the leave question answers (save and leave, discard, or cancel).

export type LeaveReason = "quit" | "switch" | "close" | "cancelQuit";
export type SavePhase = "idle" | "saving" | "failed";
export type LeavePhase = "closed" | "asking" | "waiting";
export type LeaveFunction = (reason: LeaveReason) => Promise<boolean>;

// What the editor gives: its text now and settled, whether a gesture runs, and how to store.
export interface DocumentSource {
  json: () => string | null;
  pending: () => boolean;
  read: () => string | null;
  persist: (text: string | null) => Promise<void>;
  beforeLeave?: () => void;
  // brings the editor window forward so the question is seen; its result is not looked at
  present: () => void;
}

interface PendingLeave {
  reason: Exclude<LeaveReason, "cancelQuit">;
  answer: Promise<boolean>;
  settle: (approved: boolean) => void;
}

export class DocumentSaveState {
  private saved: string | null;
  private savePhase: SavePhase = "idle";
  private leaving: LeavePhase = "closed";
  private saving: Promise<boolean> | null = null;
  private pendingLeave: PendingLeave | null = null;
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(
    private source: DocumentSource,
    initialJson: string | null,
  ) {
    this.saved = initialJson;
  }

  use(source: DocumentSource): void {
    this.source = source;
  }

  get savedJson(): string | null {
    return this.saved;
  }
  get phase(): SavePhase {
    return this.savePhase;
  }
  get leavePhase(): LeavePhase {
    return this.leaving;
  }
  get pendingReason(): PendingLeave["reason"] | null {
    return this.pendingLeave?.reason ?? null;
  }
  // grows with every change, for the page's store subscription
  get revision(): number {
    return this.version;
  }

  dirty(json: string | null = this.source.json(), pending = this.source.pending()): boolean {
    return json !== this.saved || pending;
  }

  status(dirty = this.dirty()): string {
    if (this.savePhase === "saving") return "Saving…";
    if (!dirty) return "";
    return this.savePhase === "failed" ? "Couldn't save" : "Edited";
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  readonly save = (): Promise<boolean> => {
    if (this.saving) return this.saving;
    const text = this.source.read();
    if (text === this.saved) {
      if (this.savePhase !== "idle") {
        this.savePhase = "idle";
        this.changed();
      }
      return Promise.resolve(true);
    }
    this.savePhase = "saving";
    let stored: Promise<void>;
    try {
      stored = this.source.persist(text);
    } catch (error) {
      stored = Promise.reject(error);
    }
    const saving = stored.then(
      () => {
        this.saved = text;
        this.savePhase = "idle";
        return true;
      },
      () => {
        this.savePhase = "failed";
        return false;
      },
    );
    this.saving = saving.then((ok) => {
      this.saving = null;
      this.changed();
      return ok;
    });
    this.changed();
    return this.saving;
  };

  // The leave function the page's leave handler calls.
  readonly leave: LeaveFunction = (reason) => {
    if (reason === "cancelQuit") {
      if (this.pendingLeave) this.answer(false);
      else if (this.leaving !== "closed") {
        this.leaving = "closed";
        this.changed();
      }
      return Promise.resolve(false);
    }
    this.source.beforeLeave?.();
    if (this.leaving === "waiting") return Promise.resolve(reason === "quit");
    const pending = this.pendingLeave;
    if (pending) {
      if (reason === "quit" && pending.reason !== "quit") {
        pending.reason = "quit";
        this.changed();
      }
      return this.answerFor(pending, reason);
    }
    if (!this.saving && this.source.read() === this.saved) {
      if (reason === "quit") {
        this.leaving = "waiting";
        this.changed();
      }
      return Promise.resolve(true);
    }
    let settle: (approved: boolean) => void = () => undefined;
    const answer = new Promise<boolean>((resolve) => (settle = resolve));
    const created: PendingLeave = { reason, answer, settle };
    this.pendingLeave = created;
    this.leaving = "asking";
    this.changed();
    try {
      this.source.present();
    } catch {
      // only a courtesy: the question is shown either way
    }
    if (this.saving) {
      void this.saving.then((ok) => {
        if (ok && this.pendingLeave === created && this.source.read() === this.saved) this.answer(true);
      });
    }
    return this.answerFor(created, reason);
  };

  // A close question that became a quit does not destroy the window: the quit does the closing.
  private answerFor(pending: PendingLeave, reason: LeaveReason): Promise<boolean> {
    return pending.answer.then((approved) => (reason === "close" ? approved && pending.reason === "close" : approved));
  }

  private answer(approved: boolean): void {
    const pending = this.pendingLeave;
    if (!pending) return;
    this.pendingLeave = null;
    this.leaving = approved && pending.reason === "quit" ? "waiting" : "closed";
    pending.settle(approved);
    this.changed();
  }

  readonly saveAndLeave = async (): Promise<void> => {
    const ok = await this.save();
    if (ok && this.source.read() === this.saved) this.answer(true);
  };

  readonly discard = (): void => this.answer(true);

  readonly cancel = (): void => {
    if (this.savePhase === "saving") return;
    this.answer(false);
  };

  // The editor content went away: a pending leave is refused.
  dispose(): void {
    this.answer(false);
  }
}

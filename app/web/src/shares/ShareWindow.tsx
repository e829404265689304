// The share window: the capture whose link could not be made, why, and the ways on. The core
// closes the window once the link is made; this page only follows the newest result.
import { type ReactNode, useEffect, useRef, useState } from "react";
import { Button, callAndLog, closeCurrentWindow, commands, events, isComposing, pageLog, scheme } from "../ipc";
import { describe } from "../ipc/log";
import { endLifetime, keep, settle, startLifetime } from "./pageCalls";
import { failureView, type ShareValue, takeNone, takeResult, uploadPercent } from "./shareModel";
import { sharesClass } from "./shares";
import styles from "./shares.module.css";
import type { ShareResult } from "./sharesTypes";
import { useAccountWatch, useSignInStarter } from "./useAccount";

function useShareValue(): ShareValue {
  const [value, setValue] = useState<ShareValue>({ kind: "unknown" });
  useEffect(() => {
    const lifetime = startLifetime();
    const apply = (result: ShareResult) => {
      if (lifetime.alive) setValue((shown) => takeResult(shown, result));
    };
    void keep(lifetime, () => events.shareChanged.listen((message) => apply(message.payload.result))).then(async () => {
      if (!lifetime.alive) return;
      const answer = await settle(() => commands.shareResult());
      if (!lifetime.alive) return;
      if (!answer.ok) pageLog.error(`share_result failed: ${describe(answer.error)}`);
      else if (answer.value === null) setValue(takeNone);
      else apply(answer.value);
    });
    return () => endLifetime(lifetime);
  }, []);
  return value;
}

function FailureFooter({ job, children }: { job: number; children: ReactNode }) {
  return (
    <footer className={styles.shareFooter}>
      <Button onClick={() => callAndLog("copyShareResultImage", job)}>Copy Image</Button>
      <span className={styles.spacer} />
      <Button onClick={closeCurrentWindow}>Close</Button>
      {children}
    </footer>
  );
}

function ShareFailure({ result }: { result: ShareResult & { phase: { kind: "failed" } } }) {
  const account = useAccountWatch();
  const starter = useSignInStarter({ kind: "share", job: result.job });
  const view = failureView(result.phase.problem, result.phase.retryAfterSecs, account);
  const primary = useRef<HTMLButtonElement>(null);
  useEffect(() => primary.current?.focus(), [view.action]);
  const failedStart = view.action === "signIn" && starter.state.kind === "failed" ? starter.state.message : null;
  return (
    <>
      <h1 className={styles.shareTitle}>{view.title}</h1>
      <p className={failedStart ? styles.shareError : styles.shareText}>{failedStart ?? view.text}</p>
      <FailureFooter job={result.job}>
        {view.action === "cancelSignIn" ? (
          <Button
            onClick={() =>
              void settle(() => commands.cancelSignIn()).then((answer) => {
                if (!answer.ok) pageLog.error(`cancel_sign_in threw: ${describe(answer.error)}`);
              })
            }
          >
            Cancel Sign In
          </Button>
        ) : view.action === "signIn" ? (
          <Button
            ref={primary}
            variant="primary"
            disabled={starter.state.kind === "opening"}
            onClick={() => void starter.start()}
          >
            Sign In…
          </Button>
        ) : (
          <Button ref={primary} variant="primary" onClick={() => callAndLog("retryShare", result.job)}>
            Try Again
          </Button>
        )}
      </FailureFooter>
    </>
  );
}

export function ShareWindow() {
  const value = useShareValue();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || isComposing(event)) return;
      event.preventDefault();
      closeCurrentWindow();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (value.kind === "unknown") return <main className={sharesClass(styles.share)} />;
  if (value.kind === "none")
    return (
      <main className={sharesClass(styles.share)}>
        <h1 className={styles.shareTitle}>Nothing to share</h1>
        <footer className={styles.shareFooter}>
          <Button variant="primary" onClick={closeCurrentWindow}>
            Close
          </Button>
        </footer>
      </main>
    );
  const { result } = value;
  const phase = result.phase;
  return (
    <main className={sharesClass(styles.share)}>
      <div className={styles.preview}>
        <img src={scheme.shareResult(result.job)} alt="" draggable={false} />
      </div>
      {phase.kind === "uploading" ? (
        <>
          <div className={styles.uploadLine} role="status">
            <h1 className={styles.shareTitle}>Uploading…</h1>
            {uploadPercent(phase.progress) ? (
              <span className={styles.percent}>{uploadPercent(phase.progress)}</span>
            ) : null}
          </div>
          <div className={styles.bar}>
            <div className={styles.fill} style={{ width: `${Math.min(1, Math.max(0, phase.progress)) * 100}%` }} />
          </div>
        </>
      ) : (
        <ShareFailure key={result.job} result={{ ...result, phase }} />
      )}
    </main>
  );
}

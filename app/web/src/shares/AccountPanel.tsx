// The Account section of Settings: the account row with its sign-in problem, and the two plan
// cards, which only inform.
import { type ReactNode, useState } from "react";
import {
  type AccountSnapshot,
  Button,
  Caption,
  commands,
  HelpPopover,
  IconGlyph,
  pageLog,
  scheme,
  SettingsGroup,
} from "../ipc";
import { describe } from "../ipc/log";
import { accountProblemTexts, displayName, initials } from "./accountModel";
import { settle } from "./pageCalls";
import styles from "./shares.module.css";
import { useAccountWatch, useSignInStarter } from "./useAccount";

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden="true" className={styles.googleMark}>
      <path
        fill="var(--google-red)"
        d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.5 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.2l7.8 6C12.4 13.6 17.7 9.5 24 9.5z"
      />
      <path
        fill="var(--google-blue)"
        d="M46.1 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.4c-.5 2.9-2.2 5.3-4.6 6.9l7.5 5.8c4.4-4 6.8-10 6.8-17.2z"
      />
      <path
        fill="var(--google-yellow)"
        d="M10.5 28.8c-.5-1.5-.8-3.1-.8-4.8s.3-3.3.8-4.8l-7.8-6C1 16.6 0 20.2 0 24s1 7.4 2.7 10.8l7.8-6z"
      />
      <path
        fill="var(--google-green)"
        d="M24 48c6.5 0 11.9-2.1 15.8-5.8l-7.5-5.8c-2.1 1.4-4.8 2.3-8.3 2.3-6.3 0-11.6-4.1-13.5-9.7l-7.8 6C6.6 42.6 14.6 48 24 48z"
      />
    </svg>
  );
}

// The picture of this revision, or the initials once it failed to load; a new revision retries.
function AccountPicture({ snapshot }: { snapshot: AccountSnapshot }) {
  const [failedRevision, setFailedRevision] = useState<number | null>(null);
  if (snapshot.phase.kind !== "signedIn") return null;
  const profile = snapshot.phase.profile;
  if (profile.avatarUrl && failedRevision !== snapshot.revision)
    return (
      <img
        className={styles.picture}
        src={scheme.accountPicture(String(snapshot.revision))}
        alt=""
        draggable={false}
        onError={() => setFailedRevision(snapshot.revision)}
      />
    );
  return (
    <span className={`${styles.picture} ${styles.initials}`} aria-hidden="true">
      {initials(profile, navigator.language)}
    </span>
  );
}

function AccountRow({
  snapshot,
  onSignIn,
  signingInDisabled,
  onSignOut,
}: {
  snapshot: AccountSnapshot | null;
  onSignIn: () => void;
  signingInDisabled: boolean;
  onSignOut: () => void;
}) {
  const phase = snapshot?.phase;
  if (!phase || phase.kind === "restoring")
    return (
      <div className={styles.accountRow}>
        <p role={phase ? undefined : "status"} className={styles.checking}>
          Checking your account…
        </p>
      </div>
    );
  const row = (title: string, caption: string, control: ReactNode, picture?: ReactNode) => (
    <div className={styles.accountRow}>
      {picture}
      <div className={styles.accountText}>
        <span className={styles.accountTitle}>{title}</span>
        <span className={styles.accountCaption}>{caption}</span>
      </div>
      {control}
    </div>
  );
  switch (phase.kind) {
    case "signedOut":
      return row(
        "Not signed in",
        "Only needed to share links.",
        <Button disabled={signingInDisabled} onClick={onSignIn}>
          <GoogleMark />
          Sign in with Google
        </Button>,
      );
    case "signingIn":
      return row(
        "Continue in your browser",
        "Choose your Google account there, then come back here.",
        <Button
          onClick={() =>
            void settle(() => commands.cancelSignIn()).then((answer) => {
              if (!answer.ok) pageLog.error(`cancel_sign_in threw: ${describe(answer.error)}`);
            })
          }
        >
          Cancel
        </Button>,
      );
    case "signedIn":
      return row(
        displayName(phase.profile),
        phase.offline ? `${phase.profile.email} · Offline` : phase.profile.email,
        <Button onClick={onSignOut}>Sign Out</Button>,
        <AccountPicture snapshot={snapshot} />,
      );
  }
}

export function AccountPanel() {
  const snapshot = useAccountWatch();
  const starter = useSignInStarter({ kind: "settings" });
  const signOut = async () => {
    starter.clear();
    const answer = await settle(() => commands.signOut());
    if (answer.ok && answer.value.status === "error")
      pageLog.error(`sign_out failed: ${JSON.stringify(answer.value.error)}`);
    else if (!answer.ok) pageLog.error(`sign_out failed: ${describe(answer.error)}`);
  };
  const problem =
    starter.state.kind === "failed"
      ? starter.state.message
      : snapshot?.problem
        ? accountProblemTexts[snapshot.problem]
        : null;
  return (
    <SettingsGroup title="Your account">
      <AccountRow
        snapshot={snapshot}
        onSignIn={() => void starter.start()}
        signingInDisabled={starter.state.kind === "opening"}
        onSignOut={() => void signOut()}
      />
      {problem ? (
        <div className={styles.accountProblem}>
          <Caption tone="error">{problem}</Caption>
        </div>
      ) : null}
    </SettingsGroup>
  );
}

const included: Array<{ glyph: "picture" | "video" | "upload" | "folder"; text: string }> = [
  { glyph: "picture", text: "Screenshots & markup" },
  { glyph: "video", text: "Screen recording" },
  { glyph: "upload", text: "Video editing & export" },
  { glyph: "folder", text: "Copy & save locally" },
];

export function FreePlanCard() {
  return (
    <SettingsGroup title="Your plan">
      <div className={styles.plan}>
        <div className={styles.planHeading}>
          <div>
            <div className={styles.planName}>Free</div>
            <Caption>Your everyday capture toolkit. No trial clock.</Caption>
          </div>
          <span className={styles.badge}>Included</span>
        </div>
        <ul aria-label="Included in Free" className={styles.included}>
          {included.map((entry) => (
            <li key={entry.text}>
              <IconGlyph name={entry.glyph} size={16} className={styles.includedIcon} />
              {entry.text}
            </li>
          ))}
        </ul>
      </div>
      <div className={styles.sharing}>
        <span className={styles.sharingName}>
          <IconGlyph name="link" size={16} className={styles.includedIcon} />
          Screenshot sharing
        </span>
        <span className={styles.sharingLimit}>
          Links up to 30 days
          <HelpPopover label="Cloud sharing">
            Share links need a Google sign-in. A link works for 1 day, 7 days or 30 days; change it or delete it in
            Shared Links. Capture, recording and local exports stay on the Free plan, with no account.
          </HelpPopover>
        </span>
      </div>
    </SettingsGroup>
  );
}

export function ComingPlanCard() {
  return (
    <SettingsGroup title="Looking ahead">
      <div className={styles.coming}>
        <div className={styles.planHeading}>
          <span className={styles.comingName}>Pimo Pro</span>
          <span className={styles.badge}>Coming soon</span>
        </div>
        <Caption>More room for sharing. A Free plan you can keep.</Caption>
        <details className={styles.disclosure}>
          <summary>
            See what’s planned <IconGlyph name="chevronDown" size={12} className={styles.chevron} />
          </summary>
          <p>Links that don’t expire while you’re subscribed, and more screenshot uploads each month.</p>
          <p>Pro isn’t available to buy yet. Pricing and upload limits will be announced at launch.</p>
        </details>
      </div>
    </SettingsGroup>
  );
}

export function AccountSection() {
  return (
    <>
      <AccountPanel />
      <FreePlanCard />
      <ComingPlanCard />
    </>
  );
}

// Shortcuts: the six global hotkeys. A click records the next key combination, which the core
// checks and registers at once; the global hotkeys are paused for the whole recording and its
// save, so pressing an existing one records it instead of firing it.
import { type ReactNode, useEffect, useRef, useState } from "react";
import {
  callAndLog,
  Caption,
  commands,
  HelpPopover,
  type Hotkey,
  IconGlyph,
  pageLog,
  SettingsGroup,
  SettingsRow,
  type SettingsView,
  type ShortcutAction,
  type ShortcutBinding,
  ShortcutKeyButton,
} from "../ipc";
import { describe } from "../ipc/log";
import { settle } from "../shares/pageCalls";
import { TextLink } from "../shares/TextLink";
import styles from "./settings.module.css";
import {
  bindingProblem,
  chordText,
  isSuperKey,
  recorderKey,
  shortcutErrorOf,
  shortcutFallbackText,
  type ShortcutError,
  shortcutGroups,
  withBinding,
} from "./shortcutsModel";

type Phase =
  { kind: "idle" } | { kind: "recording"; action: ShortcutAction } | { kind: "saving"; action: ShortcutAction };

function KeyboardSettingsLink() {
  return <TextLink onClick={() => callAndLog("openKeyboardSettings")}>Keyboard Shortcuts</TextLink>;
}

function withLink(message: string, reserved: boolean): ReactNode {
  return reserved ? (
    <>
      {message} <KeyboardSettingsLink />.
    </>
  ) : (
    message
  );
}

// Which Super keys are down: the web view may report Super only by its key, never as a flag.
function useSuperHeld() {
  const held = useRef(new Set<string>());
  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (isSuperKey(event)) held.current.add(event.code || event.key);
    };
    const up = (event: KeyboardEvent) => {
      if (isSuperKey(event)) held.current.delete(event.code || event.key);
    };
    const clear = () => held.current.clear();
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("blur", clear);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("blur", clear);
    };
  }, []);
  return held;
}

const setPaused = (paused: boolean) => callAndLog("setHotkeysPaused", paused);

export function ShortcutsSection({
  shortcuts,
  merge,
}: {
  shortcuts: ShortcutBinding[];
  merge: (change: Partial<SettingsView>) => void;
}) {
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [error, setError] = useState<ShortcutError | null>(null);
  const container = useRef<HTMLElement | null>(null);
  const paused = useRef(false);
  const superHeld = useSuperHeld();
  const latest = useRef(shortcuts);
  latest.current = shortcuts;
  const alive = useRef(true);

  // Paused while the phase is not idle; a teardown or the page going away resumes.
  useEffect(() => {
    const wanted = phase.kind !== "idle";
    if (wanted === paused.current) return;
    paused.current = wanted;
    setPaused(wanted);
  }, [phase.kind]);
  useEffect(() => {
    alive.current = true;
    const resume = () => {
      if (!paused.current) return;
      paused.current = false;
      setPaused(false);
    };
    window.addEventListener("pagehide", resume);
    return () => {
      alive.current = false;
      window.removeEventListener("pagehide", resume);
      resume();
    };
  }, []);

  const cancel = () => setPhase((current) => (current.kind === "recording" ? { kind: "idle" } : current));

  const save = async (action: ShortcutAction, hotkey: Hotkey | null) => {
    setPhase({ kind: "saving", action });
    const answer = await settle(() => commands.setShortcut(action, hotkey));
    if (!alive.current) return;
    if (!answer.ok) {
      pageLog.error(`set_shortcut failed: ${describe(answer.error)}`);
      setError({ action, message: shortcutFallbackText, reserved: false });
    } else if (answer.value.status === "ok") {
      merge({ shortcuts: withBinding(latest.current, action, hotkey) });
    } else {
      const refusal = shortcutErrorOf(action, hotkey, answer.value.error);
      if (refusal.message === shortcutFallbackText)
        pageLog.error(`set_shortcut failed: ${JSON.stringify(answer.value.error)}`);
      setError(refusal);
    }
    setPhase({ kind: "idle" });
  };

  // While recording: the first key combination, and any press outside the control or leaving
  // the window cancels. A press on another shortcut control leaves its click to move the recording.
  const recording = phase.kind === "recording" ? phase.action : null;
  useEffect(() => {
    if (recording === null) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const outcome = recorderKey(event, superHeld.current.size > 0);
      if (outcome.kind === "cancel") cancel();
      else if (outcome.kind === "remove") void save(recording, null);
      else if (outcome.kind === "save") void save(recording, outcome.hotkey);
    };
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (container.current?.contains(target)) return;
      if (target instanceof Element && target.closest("[data-shortcut-control]")) return;
      cancel();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("blur", cancel);
    };
    // The listeners live exactly as long as one recording.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recording]);

  const toggle = (action: ShortcutAction, element: HTMLElement) => {
    setError(null);
    container.current = element;
    if (phase.kind === "recording" && phase.action === action) setPhase({ kind: "idle" });
    else if (phase.kind !== "saving") setPhase({ kind: "recording", action });
  };

  const feedbackOf = (action: ShortcutAction): ReactNode => {
    if (error?.action === action) return <Caption tone="error">{withLink(error.message, error.reserved)}</Caption>;
    const problem = bindingProblem(latest.current.find((each) => each.action === action));
    return problem ? <Caption tone="error">{withLink(problem.message, problem.reserved)}</Caption> : null;
  };

  return (
    <>
      {shortcutGroups.map((group) => (
        <SettingsGroup key={group.title} title={group.title}>
          {group.rows.map((row) => {
            const hotkey = shortcuts.find((each) => each.action === row.action)?.hotkey ?? null;
            const active = recording === row.action;
            return (
              <SettingsRow key={row.action} label={row.label} feedback={feedbackOf(row.action)}>
                <div className={styles.shortcutControl} data-shortcut-control="">
                  <ShortcutKeyButton
                    recording={active}
                    empty={!hotkey}
                    className={active ? `${styles.shortcutKey} ${styles.recordingKey}` : styles.shortcutKey}
                    aria-label={!active && !hotkey ? "Record shortcut" : undefined}
                    onClick={(event) => toggle(row.action, event.currentTarget.parentElement as HTMLElement)}
                  >
                    {active ? "Type a shortcut…" : hotkey ? chordText(hotkey) : "Record Shortcut"}
                  </ShortcutKeyButton>
                  {active ? (
                    <button
                      type="button"
                      tabIndex={-1}
                      aria-label="Stop recording"
                      className={styles.stopRecording}
                      onClick={cancel}
                    >
                      <IconGlyph name="close" size={10} />
                    </button>
                  ) : null}
                </div>
              </SettingsRow>
            );
          })}
        </SettingsGroup>
      ))}
      <div className={styles.note}>
        <Caption>Click a shortcut, then press the new keys. Esc cancels.</Caption>
        <HelpPopover label="Keyboard shortcuts">
          Shortcuts work from any app. Press ⌫ to remove a shortcut. If another app uses the same keys, choose a
          different shortcut. For your desktop's screenshot keys, first turn them off in <KeyboardSettingsLink />.
        </HelpPopover>
      </div>
    </>
  );
}

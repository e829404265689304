// Saving: the folder captures go to, and the file-name pattern, checked by the core on every
// keystroke; the caption shows the newest answer, and names the last pattern saved as kept.
import { useLayoutEffect, useRef, useState } from "react";
import {
  Button,
  callAndLog,
  Caption,
  commands,
  pageLog,
  SettingsGroup,
  SettingsRow,
  type SettingsView,
  TextField,
} from "../ipc";
import { describe } from "../ipc/log";
import { settle } from "../shares/pageCalls";
import { insertToken, type KeptName, patternErrorText } from "./settingsModel";
import styles from "./settings.module.css";

const tokens = ["{date}", "{time}", "{app}"] as const;

function useSaveFolder(merge: (change: Partial<SettingsView>) => void) {
  return async () => {
    const answer = await settle(() => commands.chooseSaveFolder());
    if (!answer.ok) pageLog.error(`choose_save_folder threw: ${describe(answer.error)}`);
    else if (answer.value.status === "error")
      pageLog.error(`choose_save_folder failed: ${JSON.stringify(answer.value.error)}`);
    else if (answer.value.data !== null) merge({ saveFolder: answer.value.data });
  };
}

function usePattern(view: SettingsView, merge: (change: Partial<SettingsView>) => void) {
  const [text, setText] = useState(view.fileNamePattern);
  const [kept, setKept] = useState<KeptName>({
    example: view.fileNameExample,
    isDefault: Boolean(view.fileNamePatternProblem),
  });
  const [problem, setProblem] = useState<string | null>(view.fileNamePatternProblem ?? null);
  const sequence = useRef(0);
  const accepted = useRef(0);
  const edit = async (next: string) => {
    setText(next);
    const number = ++sequence.current;
    const answer = await settle(() => commands.setFileNamePattern(next));
    // The core saves every pattern it accepts, the newest or not: the name the caption says is
    // kept follows each of them.
    if (answer.ok && answer.value.status === "ok" && number > accepted.current) {
      accepted.current = number;
      setKept({ example: answer.value.data, isDefault: false });
      merge({ fileNamePattern: next, fileNameExample: answer.value.data, fileNamePatternProblem: null });
    }
    if (number !== sequence.current) return;
    if (!answer.ok) {
      pageLog.error(`set_file_name_pattern failed: ${describe(answer.error)}`);
      return;
    }
    const result = answer.value;
    if (result.status === "ok") setProblem(null);
    else if (typeof result.error === "object" && result.error.kind === "invalidFileNamePattern")
      setProblem(result.error.message);
    else pageLog.error(`set_file_name_pattern failed: ${JSON.stringify(result.error)}`);
  };
  return { text, example: kept.example, error: problem === null ? null : patternErrorText(problem, kept), edit };
}

export function SavingSection({ view, merge }: { view: SettingsView; merge: (change: Partial<SettingsView>) => void }) {
  const choose = useSaveFolder(merge);
  const pattern = usePattern(view, merge);
  const field = useRef<HTMLInputElement>(null);
  const [caret, setCaret] = useState<number | null>(null);

  // After the field shows the new text, the caret goes right after the inserted token.
  useLayoutEffect(() => {
    if (caret === null || !field.current) return;
    field.current.focus();
    field.current.setSelectionRange(caret, caret);
    setCaret(null);
  }, [caret]);

  const insert = (token: string) => {
    const input = field.current;
    const next = insertToken(pattern.text, token, input?.selectionStart ?? null, input?.selectionEnd ?? null);
    void pattern.edit(next.text);
    setCaret(next.caret);
  };

  return (
    <SettingsGroup title="Files">
      <SettingsRow
        label="Save to"
        description={
          <span className={styles.folder} title={view.saveFolder}>
            {view.saveFolder}
          </span>
        }
        feedback={<Caption>Image projects save in Images; recording projects save in Videos.</Caption>}
      >
        <div className={styles.controls}>
          <Button onClick={() => void choose()}>Choose…</Button>
          <Button onClick={() => callAndLog("openSaveFolder")}>Open</Button>
        </div>
      </SettingsRow>
      <SettingsRow
        label="File name"
        htmlFor="file-name-pattern"
        feedback={
          pattern.error ? (
            <Caption tone="error">{pattern.error}</Caption>
          ) : (
            <Caption>
              {pattern.example} ·{" "}
              <span className={styles.tokens}>
                {tokens.map((token) => (
                  <button
                    key={token}
                    type="button"
                    className={styles.token}
                    aria-label={`Insert ${token}`}
                    onClick={() => insert(token)}
                  >
                    {token}
                  </button>
                ))}
              </span>
            </Caption>
          )
        }
      >
        <TextField
          id="file-name-pattern"
          ref={field}
          className={styles.patternField}
          value={pattern.text}
          invalid={pattern.error !== null}
          onChange={(event) => void pattern.edit(event.currentTarget.value)}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}

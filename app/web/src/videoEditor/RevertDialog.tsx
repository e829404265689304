// The question before every edit of the video goes, with the list of what goes.
import { EditorDialog, EditorDialogAction } from "../editorChrome/editorChrome";
import { IconGlyph } from "../ipc";
import styles from "./videoEditor.module.css";

export function RevertDialog({
  open,
  items,
  onCancel,
  onRevert,
}: {
  open: boolean;
  items: string[];
  onCancel: () => void;
  onRevert: () => void;
}) {
  return (
    <EditorDialog
      open={open}
      onCancel={onCancel}
      icon={<IconGlyph name="rotateBack" />}
      tone="danger"
      title="Revert to the original recording?"
      description="Every edit you made to this video goes away."
      footer={
        <>
          <EditorDialogAction focused onClick={onCancel}>
            Cancel
          </EditorDialogAction>
          <EditorDialogAction kind="destructive" onClick={onRevert}>
            Revert
          </EditorDialogAction>
        </>
      }
    >
      <ul aria-label="Edits that will be removed" className={styles.revertList}>
        {items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
      <p className={styles.note}>The recording file is never changed. You can undo this with Ctrl+Z.</p>
    </EditorDialog>
  );
}

// A question-mark button that explains a heading or a setting in a small popover.
import { Popover } from "@base-ui/react/popover";
import { type ReactNode, useId, useRef, useState } from "react";
import { isComposing, joinClassNames } from "./classNames";
import { IconGlyph } from "./glyphs";
import styles from "./help.module.css";

export function HelpPopover({
  label,
  tone = "window",
  children,
}: {
  label: string;
  tone?: "window" | "hud";
  children: ReactNode;
}) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const byKeyboard = useRef(false);
  const hud = tone === "hud" && styles.hud;
  return (
    <Popover.Root
      open={open}
      modal={false}
      onOpenChange={(next, details) => {
        if (!next && details.reason === "escape-key" && isComposing(details.event as KeyboardEvent)) {
          details.cancel();
          return;
        }
        byKeyboard.current =
          details.event instanceof KeyboardEvent || (details.event as MouseEvent | undefined)?.detail === 0;
        setOpen(next);
      }}
    >
      <Popover.Trigger
        id={id}
        aria-label={`About ${label}`}
        className={joinClassNames(styles.trigger, hud)}
        onMouseDown={(event) => event.preventDefault()}
      >
        <IconGlyph name="help" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Positioner className={styles.positioner} side="top" sideOffset={8} collisionPadding={8}>
          <Popover.Popup
            data-dismiss-anchor={id}
            className={joinClassNames(styles.popup, hud)}
            initialFocus={() => byKeyboard.current}
            finalFocus={() => byKeyboard.current}
          >
            <Popover.Title className={styles.title}>{label}</Popover.Title>
            <div className={styles.description}>{children}</div>
            <Popover.Close className={styles.close}>Got it</Popover.Close>
          </Popover.Popup>
        </Popover.Positioner>
      </Popover.Portal>
    </Popover.Root>
  );
}

// The HUD family's controls: always-dark floating surfaces, separators, icon buttons with key
// hints, text buttons and key caps. HUD buttons never take focus on a mouse press.
import type { ButtonHTMLAttributes, HTMLAttributes, MouseEvent, ReactNode } from "react";
import { joinClassNames } from "./classNames";
import styles from "./hud.module.css";
import { KeyHintTooltip, type TooltipPlacement } from "./tooltip";

export type HudShape = "bar" | "rail" | "pill" | "card";

export function HudSurface({ shape, className, ...rest }: { shape: HudShape } & HTMLAttributes<HTMLDivElement>) {
  const railMark = shape === "rail" ? { "data-flyout-rail": "" } : {};
  return <div {...railMark} {...rest} className={joinClassNames(styles.surface, styles[shape], className)} />;
}

export function HudSeparator({ orientation = "vertical" }: { orientation?: "vertical" | "horizontal" }) {
  return <span role="separator" aria-orientation={orientation} className={styles.separator} />;
}

// Keeps keyboard focus where it was: the press's default (focusing the button) is prevented.
function keepFocus(own?: (event: MouseEvent<HTMLButtonElement>) => void) {
  return (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    own?.(event);
  };
}

export interface HudIconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  label: string;
  shortcut?: string;
  pressed?: boolean;
  tooltip?: TooltipPlacement;
  icon: ReactNode;
}

export function HudIconButton({
  label,
  shortcut,
  pressed,
  tooltip = "above",
  icon,
  className,
  onMouseDown,
  ...rest
}: HudIconButtonProps) {
  return (
    <KeyHintTooltip label={label} shortcut={shortcut} placement={tooltip}>
      <button
        type="button"
        aria-label={label}
        aria-pressed={pressed}
        {...rest}
        onMouseDown={keepFocus(onMouseDown)}
        className={joinClassNames(styles.iconButton, className)}
      >
        {icon}
      </button>
    </KeyHintTooltip>
  );
}

export function HudButton({
  variant = "plain",
  className,
  onMouseDown,
  ...rest
}: { variant?: "plain" | "primary" } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      onMouseDown={keepFocus(onMouseDown)}
      className={joinClassNames(styles.button, variant === "primary" && styles.primary, className)}
    />
  );
}

export function HudKey({ children }: { children: ReactNode }) {
  return <kbd className={styles.key}>{children}</kbd>;
}

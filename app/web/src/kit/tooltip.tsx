// The key-hint tooltip of a control, and the group in which tooltips share one delay.
import { Tooltip } from "@base-ui/react/tooltip";
import type { ReactElement, ReactNode } from "react";
import styles from "./tooltip.module.css";

export type TooltipPlacement = "above" | "below" | "beside" | "before";

const sides = { above: "top", below: "bottom", beside: "right", before: "left" } as const;

export const tooltipDelayMs = 400;

export function TooltipGroup({ children }: { children: ReactNode }) {
  return (
    <Tooltip.Provider delay={tooltipDelayMs} timeout={tooltipDelayMs}>
      {children}
    </Tooltip.Provider>
  );
}

export interface KeyHintTooltipProps {
  label: ReactNode;
  shortcut?: string;
  placement?: TooltipPlacement;
  children: ReactElement;
}

export function KeyHintTooltip({ label, shortcut, placement = "above", children }: KeyHintTooltipProps) {
  return (
    <Tooltip.Root>
      <span className={styles.anchor}>
        <Tooltip.Trigger delay={tooltipDelayMs} render={children} />
      </span>
      <Tooltip.Portal>
        <Tooltip.Positioner className={styles.positioner} side={sides[placement]} sideOffset={8} collisionPadding={8}>
          <Tooltip.Popup className={styles.bubble} role="tooltip">
            {label}
            {shortcut ? <span className={styles.key}>{shortcut}</span> : null}
          </Tooltip.Popup>
        </Tooltip.Positioner>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

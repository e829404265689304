// The toolbar around a settled selection: the tool rail, the action bar, the size label, the
// upload ring and the share link bar.
import { type MouseEvent, type ReactNode, useLayoutEffect, useRef, useState } from "react";
import {
  HudButton,
  HudIconButton,
  HudSeparator,
  HudSurface,
  IconGlyph,
  KeyHintTooltip,
  press,
  type Rect,
} from "../ipc";
import type { AnnotationDispatch } from "../keyLetter/editor";
import type { AnnotationStyle, AnnotationTool, Scale, ToolVariants } from "../keyLetter/model";
import { AnnotationToolRail } from "../keyLetter/rail";
import type { OverlayAction, ToolbarActions } from "./actions";
import styles from "./overlay.module.css";
import { SizeLabel } from "./parts";
import { placeSharePopover, placeToolbar } from "./placement";

export type SharePhase = { step: "uploading"; progress: number } | { step: "ready" | "copied"; url: string };

export function ShareProgressRing({ progress }: { progress: number }) {
  const p = Math.min(1, Math.max(0, progress));
  const circumference = 2 * Math.PI * 8;
  const label = progress === 0 ? "Uploading" : `Uploading, ${Math.round(progress * 100)}%`;
  return (
    <div role="status" aria-label={label} className={styles.ring}>
      <svg width={18} height={18} viewBox="0 0 20 20" className={styles.ringSpin} aria-hidden="true">
        <circle cx={10} cy={10} r={8} fill="none" stroke="var(--hud-separator)" strokeWidth={2.5} />
        <circle
          cx={10}
          cy={10}
          r={8}
          fill="none"
          stroke="var(--accent)"
          strokeWidth={2.5}
          strokeLinecap="round"
          strokeDasharray={`${(0.25 + 0.55 * p) * circumference} ${circumference}`}
          transform="rotate(-90 10 10)"
          className={styles.ringArc}
        />
      </svg>
    </div>
  );
}

const withoutScheme = (url: string) => url.replace(/^https?:\/\//i, "");

export function ShareLinkBar({ url, copied, actions }: { url: string; copied: boolean; actions: ToolbarActions }) {
  const { openLink, copyLink } = actions;
  return (
    <HudSurface shape="bar" role="group" aria-label="Share link" className={styles.linkBar}>
      <span className={styles.linkField}>{withoutScheme(url)}</span>
      <HudIconButton
        label={openLink.label}
        icon={<IconGlyph name="externalLink" size={16} />}
        onClick={press(openLink)}
      />
      <KeyHintTooltip label={copyLink.label} shortcut={copyLink.shortcut}>
        <HudButton variant="primary" className={styles.copyLink} aria-keyshortcuts="Enter" onClick={press(copyLink)}>
          <IconGlyph name={copied ? "check" : "copy"} size={16} />
          {copied ? "Copied" : copyLink.label}
        </HudButton>
      </KeyHintTooltip>
    </HudSurface>
  );
}

export interface OverlayToolbarProps {
  selection: Rect;
  scale: Scale;
  tool: AnnotationTool;
  style: AnnotationStyle;
  variants: ToolVariants;
  dispatch: AnnotationDispatch;
  pending: boolean;
  share: SharePhase | null;
  actions: ToolbarActions;
}

interface Measured {
  rail: { width: number; height: number };
  bar: { width: number; height: number };
  label: { width: number; height: number };
}

// Layout sizes, not transformed ones: the entry animations scale and move the boxes.
const sizeOf = (element: HTMLElement | null) => ({
  width: element?.offsetWidth ?? 0,
  height: element?.offsetHeight ?? 0,
});

// A toolbar button that shows and runs one action.
function ActionIconButton({
  action,
  icon,
  className,
}: {
  action: OverlayAction & { label: string };
  icon: ReactNode;
  className?: string;
}) {
  return (
    <HudIconButton
      label={action.label}
      shortcut={action.shortcut}
      icon={icon}
      disabled={!action.enabled}
      className={className}
      onClick={press(action)}
    />
  );
}

// Presses and double clicks on the toolbar do not reach the view below.
const stop = (event: MouseEvent | { stopPropagation(): void }) => event.stopPropagation();

export function OverlayToolbar(props: OverlayToolbarProps) {
  const { selection, scale, share, pending, actions } = props;
  const rail = useRef<HTMLDivElement | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  const label = useRef<HTMLDivElement | null>(null);
  const popover = useRef<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState<Measured | null>(null);
  const [popoverSize, setPopoverSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    setMeasured({ rail: sizeOf(rail.current), bar: sizeOf(bar.current), label: sizeOf(label.current) });
  }, [selection.width, selection.height, scale.x, scale.y]);
  const showLink = share !== null && share.step !== "uploading";
  useLayoutEffect(() => {
    const element = popover.current;
    if (!showLink || !element) return;
    const observe = () => setPopoverSize(sizeOf(element));
    observe();
    const observer = new ResizeObserver(observe);
    observer.observe(element);
    return () => observer.disconnect();
  }, [showLink]);
  const view = { width: window.innerWidth, height: window.innerHeight };
  const placed = measured ? placeToolbar(selection, view, measured.rail, measured.bar, measured.label) : null;
  const hidden = placed === null;
  const spot = (p: { x: number; y: number } | undefined) =>
    p ? { left: p.x, top: p.y } : { left: 0, top: 0, visibility: "hidden" as const };
  const uploading = share?.step === "uploading";
  const link = share && share.step !== "uploading" ? share : null;
  const popoverPlace =
    placed && measured && link
      ? placeSharePopover(
          selection,
          { ...placed.bar, ...measured.bar },
          { ...placed.rail, ...measured.rail },
          popoverSize,
          view,
        )
      : null;
  return (
    <>
      <div
        ref={rail}
        className={`${styles.toolbarSpot} ${styles.rise}`}
        style={spot(placed?.rail)}
        onPointerDown={stop}
        onDoubleClick={stop}
      >
        <HudSurface
          shape="rail"
          role="toolbar"
          aria-label="Tools"
          aria-orientation="vertical"
          className={pending ? styles.dim : undefined}
          inert={pending || undefined}
        >
          <AnnotationToolRail
            tool={props.tool}
            style={props.style}
            variants={props.variants}
            dispatch={props.dispatch}
            actions={actions}
          />
        </HudSurface>
      </div>
      <div
        ref={bar}
        className={`${styles.toolbarSpot} ${styles.rise}`}
        style={spot(placed?.bar)}
        onPointerDown={stop}
        onDoubleClick={stop}
      >
        <HudSurface shape="bar" role="toolbar" aria-label="Actions" data-flyout-obstacle="">
          <ActionIconButton
            action={link ? actions.closeShare : actions.cancel}
            icon={<IconGlyph name="close" size={18} />}
          />
          <HudSeparator />
          <ActionIconButton
            action={actions.save}
            icon={<IconGlyph name="download" size={18} />}
            className={pending ? styles.dim : undefined}
          />
          {uploading ? (
            <ShareProgressRing progress={share.progress} />
          ) : (
            // with its link shown, the button stays pressable as the link's expanded control
            <HudIconButton
              label={actions.share.label}
              shortcut={actions.share.shortcut}
              icon={<IconGlyph name="link" size={18} />}
              disabled={!actions.share.enabled && share === null}
              aria-expanded={share !== null ? true : undefined}
              onClick={press(actions.share)}
            />
          )}
          <KeyHintTooltip label={actions.copy.label} shortcut={actions.copy.shortcut}>
            <HudButton
              variant="primary"
              aria-keyshortcuts="Enter"
              disabled={!actions.copy.enabled}
              className={pending ? styles.dim : undefined}
              onClick={press(actions.copy)}
            >
              <IconGlyph name="copy" size={16} />
              {actions.copy.label}
            </HudButton>
          </KeyHintTooltip>
        </HudSurface>
      </div>
      <SizeLabel rect={selection} scale={scale} at={placed?.label} labelRef={label} hidden={hidden} />
      {link ? (
        <div
          ref={popover}
          className={`${styles.toolbarSpot} ${styles.pop} ${popoverPlace?.above ? styles.popAbove : ""}`}
          style={spot(popoverPlace ?? undefined)}
          onPointerDown={stop}
          onDoubleClick={stop}
        >
          <ShareLinkBar url={link.url} copied={link.step === "copied"} actions={actions} />
        </div>
      ) : null}
    </>
  );
}

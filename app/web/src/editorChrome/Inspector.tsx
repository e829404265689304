// The inspector panel, its rows, and its slider with the adjustment state that lets Escape give
// back the value from before a drag.
import { Slider } from "@base-ui/react/slider";
import { type KeyboardEvent, type ReactNode, useEffect, useRef } from "react";
import { HudIconButton, IconGlyph, isComposing, joinClassNames } from "../ipc";
import styles from "./inspector.module.css";
import { type Adjustment, type AdjustmentEvent, adjust, largeStepOf } from "./sliderAdjustment";

export interface InspectorProps {
  id: string;
  title: string;
  label: string;
  footer?: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

export function Inspector({ id, title, label, footer, onClose, children }: InspectorProps) {
  return (
    <aside id={id} aria-label={label} className={styles.inspector}>
      <div className={styles.header}>
        <h2>{title}</h2>
        <HudIconButton
          label="Close inspector"
          tooltip="below"
          icon={<IconGlyph name="close" size={16} />}
          onClick={onClose}
        />
      </div>
      <div className={styles.content}>{children}</div>
      {footer ? <div className={styles.footer}>{footer}</div> : null}
    </aside>
  );
}

export function InspectorRow({
  label,
  description,
  stacked = false,
  children,
}: {
  label: ReactNode;
  description?: ReactNode;
  stacked?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={joinClassNames(styles.row, stacked && styles.stacked)}>
      <div className={styles.label}>
        {label}
        {description ? <small>{description}</small> : null}
      </div>
      <div className={styles.control}>{children}</div>
    </div>
  );
}

export interface InspectorSliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  text: string;
  disabled?: boolean;
  onChange: (value: number) => void;
  onCommit: () => void;
  onCancel: () => void;
}

export function InspectorSlider({
  label,
  value,
  min,
  max,
  text,
  disabled = false,
  onChange,
  onCommit,
  onCancel,
}: InspectorSliderProps) {
  const state = useRef<Adjustment>("idle");
  const latest = useRef({ onChange, onCommit, onCancel });
  latest.current = { onChange, onCommit, onCancel };
  const step = (event: AdjustmentEvent, value?: number) => {
    const next = adjust(state.current, event);
    state.current = next.state;
    if (next.report === "change" && value !== undefined) latest.current.onChange(value);
    else if (next.report === "commit") latest.current.onCommit();
    else if (next.report === "cancel") latest.current.onCancel();
    return next;
  };
  const stepRef = useRef(step);
  stepRef.current = step;
  useEffect(() => {
    const lost = () => stepRef.current({ type: "lost" });
    window.addEventListener("blur", lost);
    return () => {
      window.removeEventListener("blur", lost);
      lost();
    };
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isComposing(event.nativeEvent)) return;
    const next = step({
      type: "key",
      key: event.key,
      ctrlOrMeta: event.ctrlKey || event.metaKey,
      shift: event.shiftKey,
      alt: event.altKey,
    });
    if (next.consume) {
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
    }
  };
  return (
    <div
      className={styles.sliderRow}
      onPointerDownCapture={(event) => {
        if (event.button === 0) step({ type: "press" });
      }}
      onPointerCancel={() => step({ type: "lost" })}
      onKeyDownCapture={onKeyDown}
    >
      <div className={styles.sliderHeading}>
        <span>{label}</span>
        <output>{text}</output>
      </div>
      <Slider.Root
        className={styles.slider}
        value={value}
        min={min}
        max={max}
        step={1}
        largeStep={largeStepOf(min, max)}
        disabled={disabled}
        onValueChange={(next) => step({ type: "change" }, next)}
        onValueCommitted={() => step({ type: "commit" })}
      >
        <Slider.Control className={styles.sliderControl}>
          <Slider.Track className={styles.sliderTrack}>
            <Slider.Indicator className={styles.sliderFill} />
            <Slider.Thumb className={styles.sliderThumb} getAriaLabel={() => label} getAriaValueText={() => text} />
          </Slider.Track>
        </Slider.Control>
      </Slider.Root>
    </div>
  );
}

// The window family's controls: buttons, the shortcut button, switches, text fields, drop-downs,
// the sidebar navigation, settings groups and rows, and captions.
import {
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
  useLayoutEffect,
  useRef,
} from "react";
import { joinClassNames } from "./classNames";
import styles from "./controls.module.css";
import { IconGlyph } from "./glyphs";

export function Button({
  variant = "default",
  className,
  ...rest
}: {
  variant?: "default" | "primary" | "danger";
  ref?: Ref<HTMLButtonElement>;
} & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      className={joinClassNames(
        styles.button,
        variant === "primary" && styles.primary,
        variant === "danger" && styles.danger,
        className,
      )}
    />
  );
}

export function ShortcutKeyButton({
  recording,
  empty,
  className,
  ...rest
}: { recording?: boolean; empty?: boolean } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <Button
      aria-pressed={Boolean(recording)}
      {...rest}
      className={joinClassNames(styles.key, empty && styles.empty, className)}
    />
  );
}

export function Switch({
  checked,
  onChange,
  className,
  ...rest
}: { checked: boolean; onChange: (next: boolean) => void } & Omit<
  ButtonHTMLAttributes<HTMLButtonElement>,
  "onChange"
>) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      {...rest}
      onClick={() => onChange(!checked)}
      className={joinClassNames(styles.switch, className)}
    />
  );
}

export function TextField({
  invalid,
  className,
  ...rest
}: { invalid?: boolean; ref?: Ref<HTMLInputElement> } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <input
      type="text"
      spellCheck={false}
      aria-invalid={invalid || undefined}
      {...rest}
      className={joinClassNames(styles.field, className)}
    />
  );
}

// The HUD tone draws the chosen option's text itself, copied from the select into the label after
// every render, so the text follows a value the page sets without a user choice. The copy goes
// straight into the label React leaves empty: keeping it in state would cost a second render.
export function Select({
  tone = "window",
  className,
  children,
  ...rest
}: { tone?: "window" | "hud" } & SelectHTMLAttributes<HTMLSelectElement>) {
  const ref = useRef<HTMLSelectElement>(null);
  const label = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (label.current) label.current.textContent = ref.current?.selectedOptions[0]?.textContent ?? "";
  });
  const hud = tone === "hud";
  return (
    <span className={joinClassNames(styles.selectFrame, hud && styles.hudSelectFrame)}>
      <select ref={ref} {...rest} className={joinClassNames(styles.select, hud && styles.hudSelect, className)}>
        {children}
      </select>
      {hud ? <span ref={label} className={styles.selectValue} aria-hidden="true" /> : null}
      <IconGlyph name="chevronDown" className={styles.selectChevron} />
    </span>
  );
}

export interface SidebarItem<Id extends string> {
  id: Id;
  icon: ReactNode;
  label: string;
}

export function Sidebar<Id extends string>({
  label,
  items,
  selected,
  onSelect,
}: {
  label: string;
  items: SidebarItem<Id>[];
  selected: Id;
  onSelect: (id: Id) => void;
}) {
  return (
    <nav aria-label={label} className={styles.sidebar}>
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          className={styles.sidebarItem}
          aria-current={item.id === selected ? "page" : undefined}
          onClick={() => onSelect(item.id)}
        >
          <span className={styles.sidebarIcon}>{item.icon}</span>
          {item.label}
        </button>
      ))}
    </nav>
  );
}

export function SettingsGroup({
  title,
  footer,
  children,
}: {
  title: ReactNode;
  footer?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section>
      <h2 className={styles.groupTitle}>{title}</h2>
      <div className={styles.group}>{children}</div>
      {footer ? <div className={styles.groupFooter}>{footer}</div> : null}
    </section>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  htmlFor?: string;
  help?: ReactNode;
  description?: ReactNode;
  feedback?: ReactNode;
  children?: ReactNode;
}

export function SettingsRow({ label, htmlFor, help, description, feedback, children }: SettingsRowProps) {
  return (
    <div className={styles.row}>
      <div className={styles.rowText}>
        <div className={styles.rowHeading}>
          {htmlFor ? (
            <label htmlFor={htmlFor} className={styles.rowLabel}>
              {label}
            </label>
          ) : (
            <span className={styles.rowLabel}>{label}</span>
          )}
          {help}
        </div>
        {description ? <div className={styles.rowDescription}>{description}</div> : null}
      </div>
      <div className={styles.rowControl}>{children}</div>
      {feedback ? <div className={styles.rowFeedback}>{feedback}</div> : null}
    </div>
  );
}

export function Caption({ tone = "muted", children }: { tone?: "muted" | "error"; children: ReactNode }) {
  return <p className={joinClassNames(styles.caption, tone === "error" && styles.error)}>{children}</p>;
}

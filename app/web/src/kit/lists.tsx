// Lists of stored things: keyboard-navigable rows with thumbnails, tags, detail lines, actions,
// a More menu, an inline question, and the message of an empty, loading or failed list.
import { Menu } from "@base-ui/react/menu";
import type { ButtonHTMLAttributes, HTMLAttributes, KeyboardEvent, LiHTMLAttributes, ReactNode, Ref } from "react";
import { isComposing, joinClassNames } from "./classNames";
import { IconGlyph } from "./glyphs";
import styles from "./lists.module.css";
import { KeyHintTooltip, TooltipGroup } from "./tooltip";

// Up and Down move between rows; a select or a text input keeps its own arrows, and the ends stay.
export function moveInList(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
  const source = event.target as HTMLElement;
  if (source instanceof HTMLSelectElement || source instanceof HTMLTextAreaElement) return;
  if (source instanceof HTMLInputElement && !["button", "checkbox", "radio"].includes(source.type)) return;
  const row = source.closest<HTMLElement>("[data-list-row]");
  if (!row || !event.currentTarget.contains(row)) return;
  const rows = [...event.currentTarget.querySelectorAll<HTMLElement>("[data-list-row]")];
  const at = rows.indexOf(row);
  const next = rows[event.key === "ArrowUp" ? at - 1 : at + 1];
  event.preventDefault();
  if (next) {
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: "nearest" });
  }
}

export function ItemList({ label, large = false, children }: { label: string; large?: boolean; children: ReactNode }) {
  return (
    <TooltipGroup>
      <ul aria-label={label} className={joinClassNames(styles.list, large && styles.large)} onKeyDown={moveInList}>
        {children}
      </ul>
    </TooltipGroup>
  );
}

export interface ItemRowProps extends Omit<LiHTMLAttributes<HTMLLIElement>, "title"> {
  thumbnail?: ReactNode;
  title: ReactNode;
  tag?: ReactNode;
  lines?: ReactNode;
  actions?: ReactNode;
  ref?: Ref<HTMLLIElement>;
}

export function ItemRow({ thumbnail, title, tag, lines, actions, className, ...rest }: ItemRowProps) {
  return (
    <li data-list-row="" tabIndex={0} {...rest} className={joinClassNames(styles.row, className)}>
      {thumbnail}
      <div className={styles.body}>
        <div className={styles.heading}>
          <span className={styles.title}>{title}</span>
          {tag}
        </div>
        {lines}
      </div>
      {actions ? <div className={styles.actions}>{actions}</div> : null}
    </li>
  );
}

export function ItemThumbnail({ badge, children }: { badge?: string; children: ReactNode }) {
  return (
    <div className={styles.thumb}>
      {children}
      {badge ? <span className={styles.badge}>{badge}</span> : null}
    </div>
  );
}

export function ItemLine({
  tone = "muted",
  className,
  ...rest
}: { tone?: "muted" | "error" | "mono" } & HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      {...rest}
      className={joinClassNames(
        styles.line,
        tone === "error" && styles.errorLine,
        tone === "mono" && styles.monoLine,
        className,
      )}
    />
  );
}

export function ItemTag({ tone = "muted", children }: { tone?: "muted" | "error"; children: ReactNode }) {
  return <span className={joinClassNames(styles.tag, tone === "error" && styles.errorTag)}>{children}</span>;
}

export interface ItemActionProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  tone?: "default" | "danger" | "done";
}

export function ItemAction({ label, tone = "default", className, ...rest }: ItemActionProps) {
  return (
    <KeyHintTooltip label={label}>
      <button
        type="button"
        aria-label={label}
        {...rest}
        className={joinClassNames(
          styles.action,
          tone === "danger" && styles.danger,
          tone === "done" && styles.done,
          className,
        )}
      />
    </KeyHintTooltip>
  );
}

export function ItemMoreMenu({ label = "More", children }: { label?: string; children: ReactNode }) {
  return (
    <Menu.Root modal={false}>
      <KeyHintTooltip label={label}>
        <Menu.Trigger aria-label={label} className={styles.action}>
          <IconGlyph name="more" size={16} />
        </Menu.Trigger>
      </KeyHintTooltip>
      <Menu.Portal>
        <Menu.Positioner side="bottom" align="end" sideOffset={4} collisionPadding={8}>
          <Menu.Popup className={styles.menu}>{children}</Menu.Popup>
        </Menu.Positioner>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function ItemMenuItem({
  icon,
  label,
  tone = "default",
  onClick,
}: {
  icon?: ReactNode;
  label: string;
  tone?: "default" | "danger";
  onClick: () => void;
}) {
  return (
    <Menu.Item className={joinClassNames(styles.menuItem, tone === "danger" && styles.danger)} onClick={onClick}>
      <span className={styles.menuIcon}>{icon}</span>
      {label}
    </Menu.Item>
  );
}

export function ItemMenuChoice<V extends string>({
  label,
  value,
  onChange,
  options,
}: {
  label: string;
  value: V;
  onChange: (value: V) => void;
  options: Array<{ value: V; label: string }>;
}) {
  return (
    <Menu.Group>
      <Menu.GroupLabel className={styles.menuLabel}>{label}</Menu.GroupLabel>
      <Menu.RadioGroup value={value} onValueChange={(next) => onChange(next as V)}>
        {options.map((option) => (
          <Menu.RadioItem key={option.value} value={option.value} className={styles.menuItem} closeOnClick>
            <span className={joinClassNames(styles.menuIcon, styles.menuCheck)}>
              <Menu.RadioItemIndicator keepMounted={false}>
                <IconGlyph name="check" size={16} />
              </Menu.RadioItemIndicator>
            </span>
            <span className={undefined}>{option.label}</span>
          </Menu.RadioItem>
        ))}
      </Menu.RadioGroup>
    </Menu.Group>
  );
}

export function ItemMenuSeparator() {
  return <Menu.Separator className={styles.menuSeparator} />;
}

export function InlineQuestion({
  text,
  onCancel,
  children,
}: {
  text: string;
  onCancel: () => void;
  children: ReactNode;
}) {
  return (
    <div
      role="alertdialog"
      aria-label={text}
      className={styles.question}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || isComposing(event.nativeEvent)) return;
        event.preventDefault();
        event.stopPropagation();
        onCancel();
      }}
    >
      <span className={styles.questionText}>{text}</span>
      <div className={styles.answers}>{children}</div>
    </div>
  );
}

export function ListMessage({
  icon,
  title,
  pending = false,
  children,
}: {
  icon?: ReactNode;
  title: ReactNode;
  pending?: boolean;
  children?: ReactNode;
}) {
  return (
    <div role="status" className={joinClassNames(styles.message, pending && styles.pending)}>
      {icon ? <span className={styles.messageIcon}>{icon}</span> : null}
      <span className={styles.messageTitle}>{title}</span>
      {children}
    </div>
  );
}

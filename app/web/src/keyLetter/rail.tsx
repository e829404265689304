// The tool rail: tools in three groups, the variant menus of Arrow and Shape, the colour picker
// with its mixer and custom colours, the size picker, and undo and redo.
import {
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type PointerEvent as ReactPointerEvent,
  Fragment,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";
import {
  commands,
  GlyphFrame,
  HudButton,
  HudIconButton,
  HudSeparator,
  HudSurface,
  IconGlyph,
  isComposing,
  pageLog,
  press,
  useFlyoutPlacement,
  type UserAction,
} from "../ipc";
import { describe } from "../ipc/log";
import { hsvOfTyped, hsvToHex, hexToHsv, isPaletteColor, palette, parseHexInput } from "./colors";
import type { AnnotationDispatch } from "./editor";
import { annotationTools, type ToolEntry } from "./tools";
import {
  type AnnotationSize,
  annotationSizes,
  type AnnotationStyle,
  type AnnotationTool,
  type ArrowHead,
  type ShapeKind,
  sizeMeasures,
  type ToolVariants,
} from "./model";
import styles from "./rail.module.css";

// ---- glyphs ----

const ArrowGlyph = () => (
  <GlyphFrame size={16}>
    <path d="M6 18 17 7" />
    <path d="M9.5 6h8.5v8.5z" fill="currentColor" />
  </GlyphFrame>
);
const DoubleArrowGlyph = () => (
  <GlyphFrame size={16}>
    <path d="M8 16 16 8" />
    <path d="M11 5h8v8zM13 19H5v-8z" fill="currentColor" />
  </GlyphFrame>
);
const EllipseGlyph = () => (
  <GlyphFrame size={16}>
    <ellipse cx="12" cy="12" rx="8.5" ry="7" />
  </GlyphFrame>
);
const StepGlyph = () => (
  <GlyphFrame size={16} stroke="none">
    <path fill="currentColor" fillRule="evenodd" d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm1 4h-2l-2 1.5v2l2-1.3V17h2z" />
  </GlyphFrame>
);
const PixelateGlyph = () => (
  <GlyphFrame size={16} stroke="none">
    {[0, 1, 2].flatMap((row) =>
      [0, 1, 2].map((col) => {
        const solid = (row + col) % 2 === 0;
        return (
          <rect
            key={`${row}${col}`}
            x={3 + col * 6.2}
            y={3 + row * 6.2}
            width={5.3}
            height={5.3}
            rx={1}
            fill="currentColor"
            opacity={solid ? 1 : 0.4}
          />
        );
      }),
    )}
  </GlyphFrame>
);

interface VariantOption<V extends string> {
  value: V;
  label: string;
  glyph: () => ReactNode;
}

export const arrowVariants: VariantOption<ArrowHead>[] = [
  { value: "filled", label: "Arrow", glyph: () => <ArrowGlyph /> },
  { value: "open", label: "Open arrow", glyph: () => <IconGlyph name="arrowUpRight" size={16} /> },
  { value: "double", label: "Double arrow", glyph: () => <DoubleArrowGlyph /> },
  { value: "none", label: "Line", glyph: () => <IconGlyph name="slash" size={16} /> },
];

export const shapeVariants: VariantOption<ShapeKind>[] = [
  { value: "rect", label: "Rectangle", glyph: () => <IconGlyph name="rectangle" size={16} /> },
  { value: "ellipse", label: "Ellipse", glyph: () => <EllipseGlyph /> },
];

const toolGlyphs: Partial<Record<AnnotationTool, () => ReactNode>> = {
  select: () => <IconGlyph name="pointer" size={16} />,
  text: () => <IconGlyph name="text" size={16} />,
  step: () => <StepGlyph />,
  pixelate: () => <PixelateGlyph />,
  highlighter: () => <IconGlyph name="highlighter" size={16} />,
  pen: () => <IconGlyph name="pencil" size={16} />,
};

// ---- shared popover parts ----

// Arrow keys, Home and End move the focus (and, for radios, the choice) through a set, wrapping.
function moveInSet(event: KeyboardEvent<HTMLElement>, selector: string, choose: boolean): void {
  const keys: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
  if (!(event.key in keys) && event.key !== "Home" && event.key !== "End") return;
  if (isComposing(event.nativeEvent)) return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>(selector)];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  else next = (Math.max(at, 0) + keys[event.key]! + items.length) % items.length;
  event.preventDefault();
  items[next]!.focus();
  if (choose) items[next]!.click();
}

function focusChecked(panel: HTMLElement | null): void {
  panel?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus({ preventScroll: true });
}

function usePopover() {
  const flyout = useFlyoutPlacement<HTMLSpanElement, HTMLDivElement>("beside");
  const focusOnOpen = useRef(false);
  const open = useCallback(() => {
    focusOnOpen.current = flyout.anchorRef.current?.contains(document.activeElement) ?? false;
    flyout.show();
  }, [flyout]);
  const { isOpen, panelRef } = flyout;
  useLayoutEffect(() => {
    if (isOpen && focusOnOpen.current) {
      focusOnOpen.current = false;
      focusChecked(panelRef.current);
    }
  }, [isOpen, panelRef]);
  return { ...flyout, open, toggle: () => (flyout.isOpen ? flyout.close() : open()) };
}

// Presses inside a picker keep the focus where it is, except on a text field.
function keepFocus(event: ReactPointerEvent<HTMLElement> | MouseEvent<HTMLElement>) {
  if (!(event.target instanceof HTMLInputElement)) event.preventDefault();
}

// ---- variant menus ----

function VariantToolButton<V extends string>({
  entry,
  current,
  options,
  menuLabel,
  hint,
  active,
  setTool,
  choose,
}: {
  entry: ToolEntry;
  current: V;
  options: VariantOption<V>[];
  menuLabel: string;
  hint?: string;
  active: boolean;
  setTool: () => void;
  choose: (value: V) => void;
}) {
  const popover = usePopover();
  const menuId = useId();
  const option = options.find((o) => o.value === current) ?? options[0]!;
  const { isOpen, close } = popover;
  useEffect(() => {
    if (!active && isOpen) close();
  }, [active, isOpen, close]);
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (
      (event.key !== "ArrowDown" && event.key !== "ArrowUp") ||
      event.altKey ||
      event.ctrlKey ||
      event.metaKey ||
      event.shiftKey
    )
      return;
    if (isComposing(event.nativeEvent)) return;
    event.preventDefault();
    setTool();
    if (popover.isOpen) focusChecked(popover.panelRef.current);
    else popover.open();
  };
  return (
    <span ref={popover.anchorRef} className={styles.anchor}>
      <HudIconButton
        label={option.label}
        shortcut={entry.letter}
        tooltip="beside"
        pressed={active}
        icon={option.glyph()}
        aria-haspopup="menu"
        aria-expanded={popover.isOpen}
        aria-controls={popover.isOpen ? menuId : undefined}
        onClick={() => {
          setTool();
          popover.toggle();
        }}
        onKeyDown={onKeyDown}
      />
      {popover.isOpen &&
        createPortal(
          <div ref={popover.panelRef} className={styles.popover} style={popover.style}>
            <HudSurface
              shape="card"
              id={menuId}
              role="menu"
              aria-label={menuLabel}
              className={styles.menu}
              onKeyDown={(event) => moveInSet(event, '[role="menuitemradio"]', false)}
              onMouseDown={keepFocus}
            >
              {options.map((o) => (
                <button
                  key={o.value}
                  type="button"
                  role="menuitemradio"
                  aria-checked={o.value === current}
                  tabIndex={o.value === current ? 0 : -1}
                  className={styles.menuItem}
                  onClick={() => {
                    choose(o.value);
                    setTool();
                    popover.close();
                  }}
                >
                  {o.glyph()}
                  <span className={styles.menuLabel}>{o.label}</span>
                  {o.value === current ? <IconGlyph name="check" size={14} /> : <span className={styles.checkSpace} />}
                </button>
              ))}
              {hint ? <div className={styles.menuHint}>{hint}</div> : null}
            </HudSurface>
          </div>,
          document.body,
        )}
    </span>
  );
}

// ---- colour mixer ----

export function ColorMixer({
  initial,
  onCancel,
  onAdd,
}: {
  initial: string;
  onCancel: () => void;
  onAdd: (color: string) => void;
}) {
  const [hsv, setHsv] = useState(() => hexToHsv(initial));
  const [text, setText] = useState(initial);
  const [invalid, setInvalid] = useState(false);
  const color = hsvToHex(hsv);
  const change = (next: typeof hsv) => {
    setHsv(next);
    setText(hsvToHex(next));
    setInvalid(false);
  };
  const area = useRef<HTMLDivElement | null>(null);
  const hue = useRef<HTMLDivElement | null>(null);
  const fraction = (element: HTMLElement, event: ReactPointerEvent) => {
    const box = element.getBoundingClientRect();
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    return { x: clamp((event.clientX - box.left) / box.width), y: clamp((event.clientY - box.top) / box.height) };
  };
  const dragArea = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.type === "pointerdown") event.currentTarget.setPointerCapture(event.pointerId);
    else if (!event.currentTarget.hasPointerCapture(event.pointerId)) return;
    const f = fraction(event.currentTarget, event);
    change({ ...hsv, s: f.x, v: 1 - f.y });
  };
  const dragHue = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.type === "pointerdown") event.currentTarget.setPointerCapture(event.pointerId);
    else if (!event.currentTarget.hasPointerCapture(event.pointerId)) return;
    change({ ...hsv, h: Math.min(359, fraction(event.currentTarget, event).x * 360) });
  };
  const areaKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? 0.1 : 0.01;
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    const moves: Record<string, () => typeof hsv> = {
      ArrowLeft: () => ({ ...hsv, s: clamp(hsv.s - step) }),
      ArrowRight: () => ({ ...hsv, s: clamp(hsv.s + step) }),
      ArrowUp: () => ({ ...hsv, v: clamp(hsv.v + step) }),
      ArrowDown: () => ({ ...hsv, v: clamp(hsv.v - step) }),
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    change(move());
  };
  const hueKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? 20 : 2;
    const delta =
      event.key === "ArrowRight" || event.key === "ArrowUp"
        ? step
        : event.key === "ArrowLeft" || event.key === "ArrowDown"
          ? -step
          : 0;
    if (delta === 0) return;
    event.preventDefault();
    event.stopPropagation();
    change({ ...hsv, h: (((Math.round(hsv.h) + delta) % 360) + 360) % 360 });
  };
  const type = (value: string) => {
    setText(value);
    const parsed = parseHexInput(value);
    setInvalid(parsed === null);
    if (parsed) setHsv(hsvOfTyped(parsed, hsv.h));
  };
  const percent = (v: number) => Math.round(v * 100);
  return (
    <div className={styles.mixer}>
      <div
        ref={area}
        role="slider"
        tabIndex={0}
        aria-label="Saturation and brightness"
        aria-valuetext={`Saturation ${percent(hsv.s)}%, brightness ${percent(hsv.v)}%`}
        className={styles.svArea}
        style={{ backgroundColor: hsvToHex({ h: hsv.h, s: 1, v: 1 }) }}
        onPointerDown={dragArea}
        onPointerMove={dragArea}
        onKeyDown={areaKeys}
      >
        <span className={styles.svThumb} style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
      </div>
      <div
        ref={hue}
        role="slider"
        tabIndex={0}
        aria-label="Hue"
        aria-valuemin={0}
        aria-valuemax={359}
        aria-valuenow={Math.round(hsv.h)}
        className={styles.hue}
        onPointerDown={dragHue}
        onPointerMove={dragHue}
        onKeyDown={hueKeys}
      >
        <span className={styles.hueThumb} style={{ left: `${(hsv.h / 359) * 100}%` }} />
      </div>
      <div className={styles.hexRow}>
        <span className={styles.preview} style={{ background: color }} />
        <label className={styles.hexLabel}>
          Hex
          <input
            className={styles.hexField}
            aria-label="Hex"
            aria-invalid={invalid}
            maxLength={7}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            value={text.toUpperCase()}
            onChange={(event) => type(event.target.value)}
            onBlur={() => {
              setText(color);
              setInvalid(false);
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !isComposing(event.nativeEvent)) {
                event.preventDefault();
                onAdd(color);
              }
            }}
          />
        </label>
      </div>
      <div className={styles.mixerButtons}>
        <HudButton onClick={onCancel}>Cancel</HudButton>
        <HudButton variant="primary" onClick={() => onAdd(color)}>
          Add
        </HudButton>
      </div>
    </div>
  );
}

// ---- colour picker ----

async function storeColors(
  name: "add_custom_color" | "remove_custom_color",
  call: () => Promise<{ status: "ok"; data: string[] } | { status: "error"; error: unknown }>,
): Promise<string[] | null> {
  try {
    const answer = await call();
    if (answer.status === "ok") return answer.data;
    pageLog.error(`${name} failed: ${JSON.stringify(answer.error)}`);
  } catch (error) {
    pageLog.error(`${name} failed: ${describe(error)}`);
  }
  return null;
}

function Swatch({
  color,
  name,
  checked,
  onChoose,
  children,
  onKeyDown,
}: {
  color: string;
  name: string;
  checked: boolean;
  onChoose: () => void;
  children?: ReactNode;
  onKeyDown?: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  return (
    <span className={styles.swatchCell}>
      <button
        type="button"
        role="radio"
        aria-label={name}
        aria-checked={checked}
        tabIndex={checked ? 0 : -1}
        className={styles.swatch}
        style={{ background: color }}
        onClick={onChoose}
        onKeyDown={onKeyDown}
      />
      {children}
    </span>
  );
}

export function ColorPicker({ style, dispatch }: { style: AnnotationStyle; dispatch: AnnotationDispatch }) {
  const popover = usePopover();
  const [mixerOpen, setMixerOpen] = useState(false);
  const [custom, setCustom] = useState<string[]>([]);
  const choose = (color: string) => dispatch({ type: "setStyle", style: { color } });
  const toggle = () => {
    if (!popover.isOpen) {
      setMixerOpen(false);
      commands.customColors().then(setCustom, (error) => pageLog.error(`custom_colors failed: ${describe(error)}`));
    }
    popover.toggle();
  };
  const remove = (color: string) =>
    void storeColors("remove_custom_color", () => commands.removeCustomColor(color)).then((list) => {
      if (list) setCustom(list);
    });
  const add = (color: string) => {
    setMixerOpen(false);
    choose(color);
    if (isPaletteColor(color)) return;
    void storeColors("add_custom_color", () => commands.addCustomColor(color)).then((list) => {
      if (list) setCustom(list);
    });
  };
  return (
    <span ref={popover.anchorRef} className={styles.anchor}>
      <HudIconButton
        label="Color"
        tooltip="beside"
        aria-haspopup="dialog"
        aria-expanded={popover.isOpen}
        icon={<span className={styles.colorDisc} style={{ background: style.color }} />}
        onClick={toggle}
      />
      {popover.isOpen &&
        createPortal(
          <div ref={popover.panelRef} className={styles.popover} style={popover.style}>
            <HudSurface
              shape="card"
              role="dialog"
              aria-label="Color"
              className={styles.colorPanel}
              onMouseDown={keepFocus}
            >
              <div
                role="radiogroup"
                aria-label="Color"
                className={styles.palette}
                onKeyDown={(event) => moveInSet(event, '[role="radio"]', true)}
              >
                {palette.map((entry) => (
                  <Swatch
                    key={entry.value}
                    color={entry.value}
                    name={entry.name}
                    checked={style.color === entry.value}
                    onChoose={() => choose(entry.value)}
                  />
                ))}
              </div>
              <div className={styles.customRow}>
                <button
                  type="button"
                  aria-label="Custom color"
                  aria-pressed={mixerOpen}
                  className={styles.addSwatch}
                  onClick={() => setMixerOpen((open) => !open)}
                >
                  <IconGlyph name="plus" size={14} />
                </button>
                {custom.length > 0 ? (
                  <div
                    role="radiogroup"
                    aria-label="Custom colors"
                    className={styles.customList}
                    onKeyDown={(event) => moveInSet(event, '[role="radio"]', true)}
                  >
                    {custom.map((color) => (
                      <Swatch
                        key={color}
                        color={color}
                        name={color}
                        checked={style.color === color}
                        onChoose={() => choose(color)}
                        onKeyDown={(event) => {
                          if (event.key === "Delete" || event.key === "Backspace") {
                            event.preventDefault();
                            remove(color);
                          }
                        }}
                      >
                        <button
                          type="button"
                          tabIndex={-1}
                          aria-label={`Remove ${color}`}
                          className={styles.removeSwatch}
                          onClick={() => remove(color)}
                        >
                          <IconGlyph name="close" size={8} />
                        </button>
                      </Swatch>
                    ))}
                  </div>
                ) : null}
              </div>
              {mixerOpen ? <ColorMixer initial={style.color} onCancel={() => setMixerOpen(false)} onAdd={add} /> : null}
            </HudSurface>
          </div>,
          document.body,
        )}
    </span>
  );
}

// ---- size picker ----

export function SizePicker({ style, dispatch }: { style: AnnotationStyle; dispatch: AnnotationDispatch }) {
  const popover = usePopover();
  const bar = (size: AnnotationSize, width: number) => (
    <span className={styles.sizeBar} style={{ width, height: sizeMeasures[size].stroke }} />
  );
  return (
    <span ref={popover.anchorRef} className={styles.anchor}>
      <HudIconButton
        label="Size"
        tooltip="beside"
        aria-haspopup="dialog"
        aria-expanded={popover.isOpen}
        icon={bar(style.size, 16)}
        onClick={popover.toggle}
      />
      {popover.isOpen &&
        createPortal(
          <div ref={popover.panelRef} className={styles.popover} style={popover.style}>
            <HudSurface
              shape="card"
              role="dialog"
              aria-label="Size"
              className={styles.sizePanel}
              onMouseDown={keepFocus}
            >
              <div role="radiogroup" aria-label="Size" onKeyDown={(event) => moveInSet(event, '[role="radio"]', true)}>
                {annotationSizes.map((size) => (
                  <button
                    key={size}
                    type="button"
                    role="radio"
                    aria-checked={style.size === size}
                    tabIndex={style.size === size ? 0 : -1}
                    className={styles.sizeRow}
                    onClick={() => dispatch({ type: "setStyle", style: { size } })}
                  >
                    {bar(size, 24)}
                    <span>{sizeMeasures[size].name}</span>
                  </button>
                ))}
              </div>
            </HudSurface>
          </div>,
          document.body,
        )}
    </span>
  );
}

// ---- the rail ----

// The editor's own actions behind the rail's tools and its undo and redo buttons, so that they run
// what the editor's keys run.
export interface ToolRailActions {
  setTool: UserAction<[tool: AnnotationTool]>;
  undo?: UserAction;
  redo?: UserAction;
}

export interface AnnotationToolRailProps {
  tool: AnnotationTool;
  style: AnnotationStyle;
  variants: ToolVariants;
  dispatch: AnnotationDispatch;
  tools?: AnnotationTool[];
  actions: ToolRailActions;
}

export function AnnotationToolRail({ tool, style, variants, dispatch, tools, actions }: AnnotationToolRailProps) {
  const pick = (next: AnnotationTool) => () => {
    if (actions.setTool.enabled) actions.setTool.run(next);
  };
  const { undo, redo } = actions;
  const offered = annotationTools.filter((entry) => !tools || tools.includes(entry.tool));
  const groups = [1, 2, 3]
    .map((group) => offered.filter((entry) => entry.group === group))
    .filter((group) => group.length > 0);
  const button = (entry: ToolEntry) => {
    if (entry.tool === "arrow") {
      return (
        <VariantToolButton
          key={entry.tool}
          entry={entry}
          current={variants.arrow}
          options={arrowVariants}
          menuLabel="Arrow style"
          active={tool === "arrow"}
          setTool={pick(entry.tool)}
          choose={(arrow) => dispatch({ type: "setVariant", variant: { arrow } })}
        />
      );
    }
    if (entry.tool === "shape") {
      return (
        <VariantToolButton
          key={entry.tool}
          entry={entry}
          current={variants.shape}
          options={shapeVariants}
          menuLabel="Shape"
          hint="Hold Shift for a square or circle"
          active={tool === "shape"}
          setTool={pick(entry.tool)}
          choose={(shape) => dispatch({ type: "setVariant", variant: { shape } })}
        />
      );
    }
    return (
      <HudIconButton
        key={entry.tool}
        label={entry.label}
        shortcut={entry.letter}
        tooltip="beside"
        pressed={tool === entry.tool}
        icon={toolGlyphs[entry.tool]!()}
        onClick={pick(entry.tool)}
      />
    );
  };
  return (
    <>
      {groups.map((group, i) => (
        <Fragment key={group[0]!.tool}>
          {i > 0 ? <HudSeparator orientation="horizontal" /> : null}
          {group.map(button)}
        </Fragment>
      ))}
      <HudSeparator orientation="horizontal" />
      <ColorPicker style={style} dispatch={dispatch} />
      <SizePicker style={style} dispatch={dispatch} />
      {undo && redo ? (
        <>
          <HudSeparator orientation="horizontal" />
          <HudIconButton
            label="Undo"
            shortcut="Ctrl+Z"
            tooltip="beside"
            icon={<IconGlyph name="undo" size={16} />}
            disabled={!undo.enabled}
            onClick={press(undo)}
          />
          <HudIconButton
            label="Redo"
            shortcut="Ctrl+Shift+Z"
            tooltip="beside"
            icon={<IconGlyph name="redo" size={16} />}
            disabled={!redo.enabled}
            onClick={press(redo)}
          />
        </>
      ) : null}
    </>
  );
}

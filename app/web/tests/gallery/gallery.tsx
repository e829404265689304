// Every shared control on one page, for the kit's browser tests and for people to look at.
import { useRef, useState } from "react";
import {
  Button,
  Caption,
  ConfirmDialog,
  HelpPopover,
  HudButton,
  HudIconButton,
  HudKey,
  HudSeparator,
  HudSurface,
  IconGlyph,
  InfoDialog,
  InlineQuestion,
  ItemAction,
  ItemLine,
  ItemList,
  ItemMenuChoice,
  ItemMenuItem,
  ItemMenuSeparator,
  ItemMoreMenu,
  ItemRow,
  ItemTag,
  ItemThumbnail,
  ListMessage,
  mountPage,
  Select,
  SettingsGroup,
  SettingsRow,
  ShortcutKeyButton,
  Switch,
  TextField,
  TooltipGroup,
  useFlyoutPlacement,
  useOutsideDismissal,
} from "../../src/ipc";
import { AppIconMark } from "../../src/icon/icon";

declare global {
  interface Window {
    gallery: {
      dismissals: string[];
      setHudValue(value: string): void;
      setHudDisabled(disabled: boolean): void;
      setLoading(loading: boolean): void;
      confirmBusy(busy: boolean): void;
    };
  }
}

const dismissals: string[] = [];

function Flyouts() {
  const rail = useFlyoutPlacement<HTMLDivElement, HTMLDivElement>("beside");
  const right = useFlyoutPlacement<HTMLDivElement, HTMLDivElement>("beside");
  const below = useFlyoutPlacement<HTMLDivElement, HTMLDivElement>("below");
  return (
    <>
      <HudSurface shape="rail" id="rail" style={{ position: "fixed", left: 8, top: 120 }}>
        <div ref={rail.anchorRef}>
          <HudIconButton
            id="rail-button"
            label="Shapes"
            icon={<IconGlyph name="rectangle" />}
            aria-expanded={rail.isOpen}
            onClick={rail.toggle}
            tooltip="beside"
          />
        </div>
        <HudSeparator orientation="horizontal" />
        <HudIconButton label="Text" shortcut="T" icon={<IconGlyph name="text" />} pressed />
      </HudSurface>
      {rail.isOpen ? (
        <div id="rail-panel" ref={rail.panelRef} style={{ ...rail.style, width: 200, height: 120 }}>
          <HudSurface shape="card">
            <input id="rail-panel-field" aria-label="Panel field" />
            <HelpPopover label="Shapes" tone="hud">
              Draw shapes.
            </HelpPopover>
          </HudSurface>
        </div>
      ) : null}
      <div ref={right.anchorRef} style={{ position: "fixed", right: 10, top: 300 }}>
        <HudIconButton id="edge-button" label="Edge" icon={<IconGlyph name="sliders" />} onClick={right.toggle} />
      </div>
      {right.isOpen ? (
        <div
          id="edge-panel"
          ref={right.panelRef}
          style={{ ...right.style, width: 160, height: 60, background: "#333" }}
        />
      ) : null}
      <div ref={below.anchorRef} style={{ position: "fixed", right: 60, bottom: 20 }}>
        <HudIconButton id="below-button" label="Below" icon={<IconGlyph name="sliders" />} onClick={below.toggle} />
      </div>
      {below.isOpen ? (
        <div
          id="below-panel"
          ref={below.panelRef}
          style={{ ...below.style, width: 160, height: 60, background: "#333" }}
        />
      ) : null}
    </>
  );
}

function DismissalProbe() {
  const [active, setActive] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  useOutsideDismissal(
    active,
    (event) => {
      dismissals.push(event.type === "keydown" ? `key:${(event as KeyboardEvent).key}` : "pointer");
      setActive(false);
    },
    [panel],
  );
  return (
    <div ref={panel} id="probe" data-active={active}>
      <button id="probe-open" onClick={() => setActive(true)}>
        Open probe
      </button>
      <input id="probe-field" aria-label="Probe field" />
    </div>
  );
}

function Gallery() {
  const [hudValue, setHudValue] = useState("b");
  const [hudDisabled, setHudDisabled] = useState(false);
  const [loading, setLoading] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState(false);
  const [switchOn, setSwitchOn] = useState(true);
  const [question, setQuestion] = useState(true);
  const [expiry, setExpiry] = useState("7d");
  const opener = useRef<HTMLButtonElement>(null);
  window.gallery = { dismissals, setHudValue, setHudDisabled, setLoading, confirmBusy: setBusy };

  return (
    <TooltipGroup>
      <main style={{ padding: "16px 16px 16px 80px", display: "grid", gap: 16, maxWidth: 760 }}>
        <header style={{ display: "flex", alignItems: "center", gap: 12 }}>
          <AppIconMark size={40} />
          <h1 style={{ margin: 0, fontSize: 18 }}>Kit gallery</h1>
        </header>
        <section style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
          <Button>Default</Button>
          <Button variant="primary">Primary</Button>
          <Button variant="danger">Danger</Button>
          <Button disabled>Disabled</Button>
          <ShortcutKeyButton>⌃⇧4</ShortcutKeyButton>
          <ShortcutKeyButton empty>Record Shortcut</ShortcutKeyButton>
          <Switch checked={switchOn} onChange={setSwitchOn} aria-label="Switch" />
          <TextField placeholder="Text field" aria-label="Text" />
          <Select aria-label="Window select" defaultValue="one">
            <option value="one">One</option>
            <option value="two">Two</option>
          </Select>
        </section>
        <SettingsGroup title="Settings group" footer={<Caption>A footer caption.</Caption>}>
          <SettingsRow
            label="A row"
            description="With a description."
            help={<HelpPopover label="Rows">Rows explain themselves.</HelpPopover>}
          >
            <Switch checked={!switchOn} onChange={(v) => setSwitchOn(!v)} aria-label="Row switch" />
          </SettingsRow>
          <SettingsRow label="Another row" feedback={<Caption tone="error">Something went wrong.</Caption>}>
            <Button id="open-confirm" ref={opener} onClick={() => setConfirm(true)}>
              Delete…
            </Button>
            <Button id="open-info" onClick={() => setInfo(true)}>
              Limits…
            </Button>
          </SettingsRow>
        </SettingsGroup>
        <HudSurface shape="bar" id="hud-bar" style={{ width: "fit-content" }}>
          <HudIconButton id="hud-copy" label="Copy" shortcut="⌘C" icon={<IconGlyph name="copy" />} />
          <HudIconButton id="hud-tool" label="Pen" icon={<IconGlyph name="pencil" />} pressed />
          <HudIconButton label="Shapes" icon={<IconGlyph name="rectangle" />} aria-haspopup="menu" />
          <HudSeparator />
          <Select
            id="hud-select"
            tone="hud"
            aria-label="HUD select"
            value={hudValue}
            disabled={hudDisabled}
            onChange={(e) => setHudValue(e.target.value)}
          >
            <option value="a">Alpha</option>
            <option value="b">A rather long option text that does not fit</option>
            <option value="c">Gamma</option>
          </Select>
          <HudButton id="hud-plain">
            <IconGlyph name="download" size={16} /> Save
          </HudButton>
          <HudButton id="hud-primary" variant="primary">
            <IconGlyph name="copy" size={16} /> Copy
          </HudButton>
        </HudSurface>
        <HudSurface shape="pill" style={{ width: "fit-content" }}>
          Press <HudKey>Esc</HudKey> to close
        </HudSurface>
        <div
          data-flyout-obstacle=""
          id="obstacle"
          style={{ position: "fixed", left: 60, top: 150, width: 300, height: 40, border: "1px dashed #999" }}
        />
        <ItemList label="Items" large>
          {["First", "Second", "Third"].map((title, index) => (
            <ItemRow
              key={title}
              id={`row-${index}`}
              thumbnail={
                <ItemThumbnail badge="0:42">
                  <IconGlyph name="video" size={32} />
                </ItemThumbnail>
              }
              title={title}
              tag={index === 1 ? <ItemTag tone="error">Missing</ItemTag> : <ItemTag>Unsaved</ItemTag>}
              lines={
                <>
                  <ItemLine>Today at 14:25</ItemLine>
                  <ItemLine tone="mono">~/Pictures/{title}.png</ItemLine>
                </>
              }
              actions={
                index === 1 ? (
                  <select id="row-select" aria-label="Row select" defaultValue="b">
                    <option value="a">A</option>
                    <option value="b">B</option>
                    <option value="c">C</option>
                  </select>
                ) : (
                  <>
                    <ItemAction
                      id={`copy-${index}`}
                      label={index === 0 ? "Copied" : "Copy"}
                      tone={index === 0 ? "done" : "default"}
                    >
                      <IconGlyph name={index === 0 ? "check" : "copy"} size={16} />
                    </ItemAction>
                    <ItemAction label="Delete" tone="danger">
                      <IconGlyph name="trash" size={16} />
                    </ItemAction>
                    <ItemMoreMenu>
                      <ItemMenuItem
                        icon={<IconGlyph name="folder" size={16} />}
                        label="Show in Folder"
                        onClick={() => undefined}
                      />
                      <ItemMenuSeparator />
                      <ItemMenuChoice
                        label="Link expires in"
                        value={expiry}
                        onChange={setExpiry}
                        options={[
                          { value: "1d", label: "1 day" },
                          { value: "7d", label: "7 days" },
                        ]}
                      />
                      <ItemMenuItem
                        tone="danger"
                        icon={<IconGlyph name="trash" size={16} />}
                        label="Delete"
                        onClick={() => undefined}
                      />
                    </ItemMoreMenu>
                  </>
                )
              }
            />
          ))}
        </ItemList>
        {question ? (
          <InlineQuestion text="Remove 3 unsaved screenshots?" onCancel={() => setQuestion(false)}>
            <Button id="question-cancel" onClick={() => setQuestion(false)}>
              Cancel
            </Button>
            <Button variant="danger">Remove</Button>
          </InlineQuestion>
        ) : null}
        <div id="message-slot">
          {loading ? (
            <ListMessage pending title="Loading…" />
          ) : (
            <ListMessage icon={<IconGlyph name="pictures" size={32} />} title="No captures yet">
              <p>Captures you take show up here.</p>
            </ListMessage>
          )}
        </div>
        <DismissalProbe />
      </main>
      <Flyouts />
      <ConfirmDialog
        open={confirm}
        onCancel={() => setConfirm(false)}
        onConfirm={() => setBusy(true)}
        icon={<IconGlyph name="trash" />}
        title="Delete this screenshot?"
        description="It was never saved, so it is gone for good."
        action="Delete"
        busyAction="Deleting…"
        busy={busy}
        returnFocus={opener}
      />
      <InfoDialog
        open={info}
        onClose={() => setInfo(false)}
        icon={<IconGlyph name="pictures" />}
        title="Recent limits"
        note="Older captures leave the list first."
      >
        <div style={{ padding: 12 }}>Keep 50 captures.</div>
      </InfoDialog>
    </TooltipGroup>
  );
}

mountPage(<Gallery />);

// Recent: the captures the core keeps, in two tabs, with the actions the core allows on each, and
// per kind a dialog for how long Recent keeps it. A screenshot that was only copied exists only
// here, so deleting it, or limits that would drop it, are asked first.
import { type KeyboardEvent, useEffect, useReducer, useRef } from "react";
import {
  Button,
  callAndLog,
  Caption,
  commands,
  ConfirmDialog,
  events,
  IconGlyph,
  InfoDialog,
  InlineQuestion,
  ItemAction,
  ItemLine,
  ItemList,
  ItemMenuItem,
  ItemMoreMenu,
  ItemRow,
  ItemTag,
  ItemThumbnail,
  KeyHintTooltip,
  ListMessage,
  pageLog,
  type RecentAction,
  type RecentItem,
  type RecentLimits,
  scheme,
  Select,
  SettingsRow,
} from "../ipc";
import { describe } from "../ipc/log";
import { endLifetime, keep, settle, startLifetime } from "../shares/pageCalls";
import {
  actionFailureTexts,
  actionLook,
  detailLine,
  inlineActions,
  kindOf,
  kindTexts,
  limitChoices,
  menuActions,
  type RecentKind,
  recentLimitsReducer,
  recentListReducer,
  recentRowReducer,
  recentSectionReducer,
  removeUnsavedQuestion,
} from "./recentModel";
import styles from "./recent.module.css";

function useRecentList() {
  const [{ list, round }, dispatch] = useReducer(recentListReducer, { list: { kind: "loading" }, round: 0 });
  const counter = useRef(0);
  useEffect(() => {
    const lifetime = startLifetime();
    const load = async () => {
      const number = ++counter.current;
      const answer = await settle(() => commands.listRecent());
      if (!lifetime.alive || number !== counter.current) return;
      if (answer.ok && answer.value.status === "ok") {
        dispatch({ kind: "ready", view: answer.value.data });
        return;
      }
      pageLog.error(`Couldn't list the recent captures: ${describe(answer.ok ? answer.value : answer.error)}`);
      dispatch({ kind: "failed" });
    };
    void keep(lifetime, () => events.recentChanged.listen(() => void load())).then(() => {
      if (lifetime.alive) void load();
    });
    return () => {
      endLifetime(lifetime);
      counter.current += 1;
    };
  }, [round]);
  const retry = () => dispatch({ kind: "retry" });
  const setLimits = (limits: RecentLimits) => dispatch({ kind: "limitsSaved", limits });
  return { state: list, retry, setLimits };
}

// The row after this one, or the one before it for the last row.
function neighbourRow(row: HTMLElement | null): HTMLElement | null {
  if (!row) return null;
  const rows = [...(row.closest("ul")?.querySelectorAll<HTMLElement>("[data-list-row]") ?? [])];
  const at = rows.indexOf(row);
  return rows[at + 1] ?? rows[at - 1] ?? null;
}

function RecentThumbnail({ item }: { item: RecentItem }) {
  const [failed, fail] = useReducer(() => true, false);
  if (item.missing)
    return (
      <ItemThumbnail>
        <IconGlyph name="folderX" size={20} />
      </ItemThumbnail>
    );
  return (
    <ItemThumbnail badge={item.duration ?? undefined}>
      {failed ? (
        <IconGlyph name={item.video ? "film" : "picture"} size={20} />
      ) : (
        <img src={scheme.recentThumbnail(item.id)} alt="" loading="lazy" draggable={false} onError={fail} />
      )}
    </ItemThumbnail>
  );
}

function RecentCaptureRow({ item }: { item: RecentItem }) {
  const [state, dispatch] = useReducer(recentRowReducer, { kind: "idle" });
  const row = useRef<HTMLLIElement>(null);
  // Where the question hands the focus back: the row, or after a deletion the row noted for it.
  const returnTo = useRef<HTMLElement | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const running = state.kind === "running";

  // An entry of the row's menu counts as focus inside the row: the menu is drawn outside it.
  const run = async (action: RecentAction, fromMenu = false) => {
    if (!item.actions.includes(action) || running) return;
    const asking = state.kind === "asking";
    if (action === "remove" && item.unsaved && !item.video && !asking) {
      returnTo.current = row.current;
      dispatch({ kind: "asking" });
      return;
    }
    const focusNext =
      (action === "remove" || action === "trash") &&
      (asking || fromMenu || row.current?.contains(document.activeElement))
        ? neighbourRow(row.current)
        : null;
    dispatch({ kind: "running", action });
    const answer = await settle(() => commands.recentAction(item.id, action));
    if (!alive.current && action !== "remove" && action !== "trash") return;
    if (!answer.ok || answer.value.status === "error") {
      pageLog.error(
        `recent_action ${action} failed: ${answer.ok ? JSON.stringify(answer.value) : describe(answer.error)}`,
      );
      dispatch({ kind: "failed", action });
      return;
    }
    dispatch({ kind: action === "copy" ? "copied" : "idle" });
    if (action === "copy") window.setTimeout(() => dispatch({ kind: "copiedShown" }), 1500);
    if (focusNext) {
      returnTo.current = focusNext;
      focusNext.focus();
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLLIElement>) => {
    if (event.target !== event.currentTarget) return;
    const copy = (event.ctrlKey || event.metaKey) && event.code === "KeyC";
    if (event.key === "Enter") {
      event.preventDefault();
      if (item.actions.includes("open")) void run("open");
    } else if (copy) {
      event.preventDefault();
      void run("copy");
    } else if (event.key === "Backspace" || event.key === "Delete") {
      event.preventDefault();
      void run("remove");
    }
  };

  const copied = state.kind === "copied";
  const tag = item.missing ? (
    <ItemTag tone="error">File missing</ItemTag>
  ) : item.unsaved ? (
    <ItemTag>Not saved</ItemTag>
  ) : undefined;
  const detail = detailLine(item);
  return (
    <ItemRow
      ref={row}
      aria-label={`${item.title}, ${item.when}`}
      thumbnail={<RecentThumbnail item={item} />}
      title={item.title}
      tag={tag}
      lines={
        <>
          <ItemLine>{item.when}</ItemLine>
          {state.kind === "failed" ? (
            <ItemLine tone="error" role="alert">
              {actionFailureTexts[state.action]}
            </ItemLine>
          ) : detail ? (
            <ItemLine>{detail}</ItemLine>
          ) : null}
        </>
      }
      actions={
        <>
          {inlineActions
            .filter((action) => item.actions.includes(action))
            .map((action) => {
              const look = actionLook(action, item, copied);
              return (
                <ItemAction
                  key={action}
                  label={look.label}
                  tone={action === "copy" && copied ? "done" : "default"}
                  disabled={running}
                  onClick={() => void run(action)}
                >
                  <IconGlyph name={look.glyph} size={16} />
                </ItemAction>
              );
            })}
          {menuActions.some((action) => item.actions.includes(action)) ? (
            <ItemMoreMenu>
              {menuActions
                .filter((action) => item.actions.includes(action))
                .map((action) => {
                  const look = actionLook(action, item, false);
                  return (
                    <ItemMenuItem
                      key={action}
                      icon={<IconGlyph name={look.glyph} size={16} />}
                      label={look.label}
                      tone={look.danger ? "danger" : "default"}
                      onClick={() => void run(action, true)}
                    />
                  );
                })}
            </ItemMoreMenu>
          ) : null}
          <ConfirmDialog
            open={state.kind === "asking" || (running && state.action === "remove" && item.unsaved)}
            onCancel={() => dispatch({ kind: "idle" })}
            onConfirm={() => void run("remove")}
            icon={<IconGlyph name="trash" size={20} />}
            title="Delete this screenshot?"
            description="It was never saved, so it exists only in Recent. Deleting it can't be undone."
            action="Delete"
            busyAction="Deleting…"
            busy={running}
            returnFocus={returnTo}
          />
        </>
      }
      onKeyDown={onKeyDown}
      onDoubleClick={(event) => {
        if ((event.target as Element).closest("button")) return;
        if (item.actions.includes("open")) void run("open");
      }}
    />
  );
}

function RecentLimitsDialog({
  kind,
  limits,
  open,
  onClose,
  onSaved,
}: {
  kind: RecentKind;
  limits: RecentLimits;
  open: boolean;
  onClose: () => void;
  onSaved: (limits: RecentLimits) => void;
}) {
  const [state, dispatch] = useReducer(recentLimitsReducer, { kind: "idle" });
  const texts = kindTexts[kind];
  const send = async (proposed: RecentLimits, removeUnsaved: boolean) => {
    dispatch({ kind: "saving" });
    const answer = await settle(() => commands.setRecentLimits(proposed, removeUnsaved));
    if (!answer.ok || answer.value.status === "error") {
      dispatch({ kind: "failed" });
      return;
    }
    const change = answer.value.data;
    if (change.kind === "saved") {
      onSaved(proposed);
      dispatch({ kind: "idle" });
    } else dispatch({ kind: "confirming", limits: proposed, unsaved: change.unsaved });
  };
  const cancelQuestion = () => dispatch({ kind: "cancel" });
  const shownDays = state.kind === "confirming" ? state.limits[kind] : limits[kind];
  const id = `recent-limit-${kind}`;
  return (
    <InfoDialog
      open={open}
      onClose={onClose}
      icon={<IconGlyph name={texts.glyph} size={20} />}
      title={texts.dialogTitle}
      description={texts.dialogDescription}
      note={texts.dialogNote}
    >
      <SettingsRow
        label="Keep for"
        htmlFor={id}
        description={texts.rowDescription}
        feedback={
          state.kind === "confirming" ? (
            <InlineQuestion text={removeUnsavedQuestion(state.unsaved)} onCancel={cancelQuestion}>
              <Button onClick={cancelQuestion}>Cancel</Button>
              <Button variant="danger" onClick={() => void send(state.limits, true)}>
                Remove
              </Button>
            </InlineQuestion>
          ) : state.kind === "failed" ? (
            <Caption tone="error">Couldn't save the change. Try again.</Caption>
          ) : null
        }
      >
        <Select
          id={id}
          aria-label={texts.selectName}
          className={styles.limitSelect}
          value={shownDays}
          disabled={state.kind === "saving" || state.kind === "confirming"}
          onChange={(event) => void send({ ...limits, [kind]: Number(event.currentTarget.value) }, false)}
        >
          {limitChoices(limits[kind]).map((choice) => (
            <option key={choice.days} value={choice.days}>
              {choice.label}
            </option>
          ))}
        </Select>
      </SettingsRow>
    </InfoDialog>
  );
}

export function RecentSection() {
  const { state, retry, setLimits } = useRecentList();
  const [{ tab, dialog }, dispatch] = useReducer(recentSectionReducer, { tab: "images", dialog: null });
  const setTab = (kind: RecentKind) => dispatch({ tab: kind });
  const tabs = useRef(new Map<RecentKind, HTMLButtonElement>());

  if (state.kind === "loading") return <ListMessage pending title="Loading recent captures…" />;
  if (state.kind === "failed")
    return (
      <ListMessage title="Couldn't load your recent captures">
        <Button onClick={retry}>Try Again</Button>
      </ListMessage>
    );

  const { captures, limits } = state.view;
  const count = (kind: RecentKind) => captures.filter((item) => kindOf(item) === kind).length;
  const shown = captures.filter((item) => kindOf(item) === tab);
  const texts = kindTexts[tab];
  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const other: RecentKind = tab === "images" ? "videos" : "images";
    setTab(other);
    tabs.current.get(other)?.focus();
  };

  return (
    <>
      <div className={styles.toolbar}>
        <div role="tablist" aria-label="Capture type" className={styles.tabs}>
          {(["images", "videos"] as const).map((kind) => (
            <button
              key={kind}
              ref={(element) => void (element ? tabs.current.set(kind, element) : tabs.current.delete(kind))}
              type="button"
              role="tab"
              id={`recent-tab-${kind}`}
              aria-selected={tab === kind}
              aria-controls="recent-panel"
              tabIndex={tab === kind ? 0 : -1}
              className={styles.tab}
              onClick={() => setTab(kind)}
              onKeyDown={onTabKey}
            >
              {kindTexts[kind].tab} <span className={styles.count}>{count(kind)}</span>
            </button>
          ))}
        </div>
        <div className={styles.tools}>
          <Button onClick={() => callAndLog("openSaveFolder")}>Open Save Folder</Button>
          <KeyHintTooltip label={texts.dialogTitle}>
            <Button
              aria-label={texts.dialogTitle}
              aria-haspopup="dialog"
              className={styles.gear}
              onClick={() => dispatch({ dialog: tab })}
            >
              <IconGlyph name="gear" size={16} />
            </Button>
          </KeyHintTooltip>
        </div>
      </div>
      <div role="tabpanel" id="recent-panel" aria-labelledby={`recent-tab-${tab}`}>
        {shown.length === 0 ? (
          <ListMessage icon={<IconGlyph name={texts.glyph} size={32} />} title={texts.emptyTitle}>
            <p>{texts.emptyText}</p>
          </ListMessage>
        ) : (
          <ItemList label={texts.list} large>
            {shown.map((item) => (
              <RecentCaptureRow key={item.id} item={item} />
            ))}
          </ItemList>
        )}
      </div>
      {(["images", "videos"] as const).map((kind) => (
        <RecentLimitsDialog
          key={kind}
          kind={kind}
          limits={limits}
          open={dialog === kind}
          onClose={() => dispatch({ dialog: null })}
          onSaved={setLimits}
        />
      ))}
    </>
  );
}

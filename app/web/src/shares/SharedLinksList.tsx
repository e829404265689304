// Shared Links: every link the signed-in user made, paged in while the footer comes within reach,
// each copied, opened, given another lifetime or deleted. The list follows the account.
import { type KeyboardEvent, useCallback, useEffect, useRef, useState } from "react";
import {
  Button,
  callAndLog,
  commands,
  ConfirmDialog,
  IconGlyph,
  ItemAction,
  ItemLine,
  ItemList,
  ItemMenuChoice,
  ItemMenuItem,
  ItemMenuSeparator,
  ItemMoreMenu,
  ItemRow,
  ItemThumbnail,
  ListMessage,
  pageLog,
  scheme,
} from "../ipc";
import { describe } from "../ipc/log";
import { appendNew, bareUrl, expiryChoices, expiryText, linkDateText, linkSizeText } from "./linksModel";
import { settle } from "./pageCalls";
import styles from "./shares.module.css";
import { TextLink } from "./TextLink";
import type { ShareExpiry, ShareItem } from "./sharesTypes";
import { useAccountWatch, useSignInStarter } from "./useAccount";

type ListProblem = "signedOut" | "unreachable" | "failed";
type More = "idle" | "loading" | "failed";
type ListState =
  | { kind: "loading" }
  | { kind: "problem"; problem: ListProblem }
  | { kind: "ready"; links: ShareItem[]; next: string | null; more: More };

const problemOf = (error: unknown): ListProblem => {
  const kind = error && typeof error === "object" ? (error as { kind?: unknown }).kind : null;
  return kind === "signedOut" ? "signedOut" : kind === "unreachable" ? "unreachable" : "failed";
};

function useSharedLinks(shown: boolean) {
  const account = useAccountWatch();
  const [state, setState] = useState<ListState>({ kind: "loading" });
  const counter = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      counter.current += 1;
    };
  }, []);
  const stateRef = useRef(state);
  stateRef.current = state;

  const loadFirst = useCallback(async (refresh: boolean) => {
    const number = ++counter.current;
    if (!refresh) setState({ kind: "loading" });
    const answer = await settle(() => commands.listShares(null));
    if (!alive.current || number !== counter.current) return;
    if (answer.ok && answer.value.status === "ok") {
      const page = answer.value.data;
      setState({ kind: "ready", links: appendNew([], page.shares), next: page.next, more: "idle" });
      return;
    }
    if (!answer.ok) pageLog.error(`list_shares threw: ${describe(answer.error)}`);
    const problem = answer.ok && answer.value.status === "error" ? problemOf(answer.value.error) : "failed";
    setState((current) => (refresh && current.kind === "ready" ? current : { kind: "problem", problem }));
  }, []);

  const loadNext = useCallback(async () => {
    const current = stateRef.current;
    if (current.kind !== "ready" || current.more === "loading" || current.next === null) return;
    const number = counter.current;
    const before = current.next;
    setState({ ...current, more: "loading" });
    const answer = await settle(() => commands.listShares(before));
    if (!alive.current || number !== counter.current) return;
    setState((now) => {
      if (now.kind !== "ready") return now;
      if (answer.ok && answer.value.status === "ok")
        return {
          kind: "ready",
          links: appendNew(now.links, answer.value.data.shares),
          next: answer.value.data.next,
          more: "idle",
        };
      return { ...now, more: "failed" };
    });
  }, []);

  // The account decides: unknown or restoring waits, signed out asks to sign in, another profile reloads.
  const phase = account?.phase.kind ?? "unknown";
  const profileId = account?.phase.kind === "signedIn" ? account.phase.profile.id : null;
  useEffect(() => {
    if (profileId !== null) {
      void loadFirst(false);
      return;
    }
    counter.current += 1;
    setState(
      phase === "signedOut" || phase === "signingIn" ? { kind: "problem", problem: "signedOut" } : { kind: "loading" },
    );
  }, [phase, profileId, loadFirst]);

  // Shown again after being hidden, while someone is signed in: refresh or load again.
  const wasShown = useRef(shown);
  useEffect(() => {
    const before = wasShown.current;
    wasShown.current = shown;
    if (!shown || before || profileId === null) return;
    const current = stateRef.current;
    if (current.kind === "ready") void loadFirst(true);
    else if (current.kind === "problem" && current.problem !== "signedOut") void loadFirst(false);
  }, [shown, profileId, loadFirst]);

  const replace = (link: ShareItem) =>
    setState((now) =>
      now.kind === "ready" ? { ...now, links: now.links.map((each) => (each.id === link.id ? link : each)) } : now,
    );
  const remove = (id: string) =>
    setState((now) => (now.kind === "ready" ? { ...now, links: now.links.filter((each) => each.id !== id) } : now));
  return { account, state, loadFirst, loadNext, replace, remove };
}

// Starts the next page whenever the footer comes within 200 px of the visible area; watching
// starts afresh after each page, so pages keep coming while the footer stays in reach.
function PagingFooter({ more, onReach }: { more: More; onReach: () => void }) {
  const footer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (more !== "idle" || !footer.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) onReach();
      },
      { rootMargin: "200px" },
    );
    observer.observe(footer.current);
    return () => observer.disconnect();
  }, [more, onReach]);
  return (
    <div ref={footer} className={styles.footer} data-paging-footer="">
      {more === "loading" ? "Loading…" : null}
      {more === "failed" ? <TextLink onClick={onReach}>Couldn't load more. Try again</TextLink> : null}
    </div>
  );
}

type RowState =
  | { kind: "idle" }
  | { kind: "copying" }
  | { kind: "copied" }
  | { kind: "saving" }
  | { kind: "asking" }
  | { kind: "deleting" }
  | { kind: "failed"; message: string };

function LinkThumbnail({ id }: { id: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <ItemThumbnail>
      {failed ? (
        <IconGlyph name="picture" size={20} />
      ) : (
        <img src={scheme.shareThumbnail(id)} alt="" loading="lazy" draggable={false} onError={() => setFailed(true)} />
      )}
    </ItemThumbnail>
  );
}

const actionFailure = (error: unknown, other: string) =>
  problemOf(error) === "unreachable" ? "Couldn't reach the server. Try again." : other;

function SharedLinkRow({
  link,
  now,
  onReplace,
  onRemove,
}: {
  link: ShareItem;
  now: Date;
  onReplace: (link: ShareItem) => void;
  onRemove: (id: string) => void;
}) {
  const [state, setState] = useState<RowState>({ kind: "idle" });
  const row = useRef<HTMLLIElement>(null);
  const busy = state.kind === "copying" || state.kind === "saving" || state.kind === "deleting";
  const created = linkDateText(new Date(link.createdAt), now);
  const expiry = expiryText(link.expiresAt, now);

  const copy = async () => {
    if (busy) return;
    setState({ kind: "copying" });
    const answer = await settle(() => commands.copyShareLink(link.id));
    if (answer.ok && answer.value.status === "ok") {
      setState({ kind: "copied" });
      window.setTimeout(() => setState((current) => (current.kind === "copied" ? { kind: "idle" } : current)), 1500);
      return;
    }
    pageLog.error(`Couldn't copy share link: ${describe(answer.ok ? answer.value : answer.error)}`);
    setState({ kind: "failed", message: "Couldn't copy the link. Try again." });
  };
  const open = () => callAndLog("openShare", link.id);
  const changeExpiry = async (expiry: ShareExpiry) => {
    if (busy || expiry === link.expiry) return;
    setState({ kind: "saving" });
    const answer = await settle(() => commands.setShareExpiry(link.id, expiry));
    if (answer.ok && answer.value.status === "ok") {
      onReplace(answer.value.data);
      setState({ kind: "idle" });
      return;
    }
    const error = answer.ok && answer.value.status === "error" ? answer.value.error : null;
    pageLog.error(
      `set_share_expiry failed: ${error !== null ? JSON.stringify(error) : describe(answer.ok ? null : answer.error)}`,
    );
    setState({ kind: "failed", message: actionFailure(error, "Couldn't change how long the link works.") });
  };
  const remove = async () => {
    const rows = [...(row.current?.closest("ul")?.querySelectorAll<HTMLElement>("[data-list-row]") ?? [])];
    const at = row.current ? rows.indexOf(row.current) : -1;
    const focusNext = rows[at + 1] ?? rows[at - 1] ?? null;
    setState({ kind: "deleting" });
    const answer = await settle(() => commands.deleteShare(link.id));
    if (answer.ok && answer.value.status === "ok") {
      onRemove(link.id);
      focusNext?.focus();
      return;
    }
    const error = answer.ok && answer.value.status === "error" ? answer.value.error : null;
    pageLog.error(
      `delete_share failed: ${error !== null ? JSON.stringify(error) : describe(answer.ok ? null : answer.error)}`,
    );
    setState({ kind: "failed", message: actionFailure(error, "Couldn't delete the link.") });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLLIElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter") {
      event.preventDefault();
      open();
    } else if ((event.ctrlKey || event.metaKey) && event.code === "KeyC") {
      // Selected text is the user's to copy.
      if (!window.getSelection()?.isCollapsed) return;
      event.preventDefault();
      void copy();
    } else if (event.key === "Backspace" || event.key === "Delete") {
      event.preventDefault();
      setState({ kind: "asking" });
    }
  };

  const copied = state.kind === "copied";
  return (
    <ItemRow
      ref={row}
      aria-label={`Shared ${created}`}
      thumbnail={<LinkThumbnail id={link.id} />}
      title={created}
      lines={
        <>
          <ItemLine tone="mono" title={link.url}>
            {bareUrl(link.url)}
          </ItemLine>
          {state.kind === "failed" ? (
            <ItemLine tone="error" role="alert">
              {state.message}
            </ItemLine>
          ) : (
            <ItemLine title={expiry}>{`${linkSizeText(link.size, link.width, link.height)} · ${expiry}`}</ItemLine>
          )}
        </>
      }
      actions={
        <>
          <ItemAction
            label={copied ? "Copied" : "Copy Link"}
            tone={copied ? "done" : "default"}
            disabled={busy}
            onClick={() => void copy()}
          >
            <IconGlyph name={copied ? "check" : "copy"} size={16} />
          </ItemAction>
          <ItemAction label="Open in Browser" onClick={open}>
            <IconGlyph name="externalLink" size={16} />
          </ItemAction>
          <ItemMoreMenu>
            <ItemMenuChoice
              label="Link expires in"
              value={link.expiry}
              options={expiryChoices}
              onChange={(value) => void changeExpiry(value)}
            />
            <ItemMenuSeparator />
            <ItemMenuItem
              icon={<IconGlyph name="trash" size={16} />}
              label="Delete Link…"
              tone="danger"
              onClick={() => setState({ kind: "asking" })}
            />
          </ItemMoreMenu>
          <ConfirmDialog
            open={state.kind === "asking" || state.kind === "deleting"}
            onCancel={() => setState({ kind: "idle" })}
            onConfirm={() => void remove()}
            icon={<IconGlyph name="trash" size={20} />}
            title="Delete this link?"
            description="Anyone with the link can no longer open it, and its image is deleted."
            action="Delete"
            busyAction="Deleting…"
            busy={state.kind === "deleting"}
            returnFocus={row}
          />
        </>
      }
      onKeyDown={onKeyDown}
      onDoubleClick={(event) => {
        if (!(event.target as Element).closest("button")) open();
      }}
    />
  );
}

export function SharedLinksList({ shown }: { shown: boolean }) {
  const { account, state, loadFirst, loadNext, replace, remove } = useSharedLinks(shown);
  const starter = useSignInStarter({ kind: "sharedLinks" });
  const onReach = useCallback(() => void loadNext(), [loadNext]);
  const now = new Date();
  if (state.kind === "loading") return <ListMessage pending title="Loading your shared links…" />;
  if (state.kind === "problem") {
    if (state.problem === "signedOut") {
      if (account?.phase.kind === "signingIn")
        return (
          <ListMessage title="Continue in your browser">
            <p>Choose your Google account there, then come back here.</p>
          </ListMessage>
        );
      return (
        <ListMessage icon={<IconGlyph name="link" size={32} />} title="Sign in to see your shared links">
          <p>
            {starter.state.kind === "failed"
              ? starter.state.message
              : "Links you share with Ctrl+D on a screenshot are listed here."}
          </p>
          <Button variant="primary" disabled={starter.state.kind === "opening"} onClick={() => void starter.start()}>
            Sign In…
          </Button>
        </ListMessage>
      );
    }
    return (
      <ListMessage
        title={state.problem === "unreachable" ? "Couldn't reach the server" : "Couldn't load your shared links"}
      >
        {state.problem === "unreachable" ? <p>Check your connection and try again.</p> : null}
        <Button onClick={() => void loadFirst(false)}>Try Again</Button>
      </ListMessage>
    );
  }
  if (state.links.length === 0 && state.next === null)
    return (
      <ListMessage icon={<IconGlyph name="link" size={32} />} title="No shared links yet">
        <p>Select an area, then press Ctrl+D or Share link. Every link you make is listed here.</p>
      </ListMessage>
    );
  return (
    <div>
      <ItemList label="Shared links" large>
        {state.links.map((link) => (
          <SharedLinkRow key={link.id} link={link} now={now} onReplace={replace} onRemove={remove} />
        ))}
      </ItemList>
      {state.next !== null ? <PagingFooter more={state.more} onReach={onReach} /> : null}
    </div>
  );
}

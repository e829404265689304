// The Settings window: a sidebar of eight sections and a pane that shows the chosen one. Sections
// render on first showing and stay, hidden, so their state lasts across switches.
import { type ReactNode, useEffect, useRef, useState } from "react";
import { Button, events, IconGlyph, joinClassNames, type SettingsSection, Sidebar } from "../ipc";
import { endLifetime, keep, startLifetime } from "../shares/pageCalls";
import { AccountSection } from "../shares/AccountPanel";
import { SharedLinksList } from "../shares/SharedLinksList";
import { GeneralSection } from "./GeneralSection";
import { PermissionsSection } from "./PermissionsSection";
import { RecentSection } from "./RecentSection";
import { RecordingSection } from "./RecordingSection";
import { SavingSection } from "./SavingSection";
import { initialSection, isSection, sectionEntry, sections, visit } from "./sections";
import styles from "./settings.module.css";
import { ShortcutsSection } from "./ShortcutsSection";
import { useInputLists } from "./useInputLists";
import { useSettingsView } from "./useSettingsView";

const drag = { "data-pimo-drag-region": "" };

export function SettingsPage({ search, className }: { search: string; className?: string }) {
  const [shown, setShown] = useState<SettingsSection>(() => initialSection(search));
  const [visited, setVisited] = useState<readonly SettingsSection[]>(() => [initialSection(search)]);
  const [scrolled, setScrolled] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  const { state, retry, merge } = useSettingsView();
  const inputs = useInputLists();

  const show = (id: SettingsSection) => {
    setShown(id);
    setVisited((current) => visit(current, id));
  };

  useEffect(() => {
    const lifetime = startLifetime();
    void keep(lifetime, () =>
      events.settingsSectionRequested.listen(({ payload }) => {
        if (lifetime.alive && isSection(payload.section)) show(payload.section);
      }),
    );
    return () => endLifetime(lifetime);
  }, []);

  // A changed section starts at its top; the same one asked again keeps its place.
  useEffect(() => {
    body.current?.scrollTo({ top: 0 });
    setScrolled(false);
  }, [shown]);

  const entry = sectionEntry(shown);
  const view = state.kind === "ready" ? state.view : null;

  const contentOf = (id: SettingsSection): ReactNode => {
    if (sectionEntry(id).needsView && !view) {
      if (state.kind === "failed")
        return (
          <div role="alert" className={styles.failure}>
            <p>Couldn't load your preferences.</p>
            <Button onClick={retry}>Try Again</Button>
          </div>
        );
      return (
        <p role="status" className={styles.loading}>
          Loading preferences…
        </p>
      );
    }
    switch (id) {
      case "general":
        return <GeneralSection view={view!} merge={merge} />;
      case "shortcuts":
        return <ShortcutsSection shortcuts={view!.shortcuts} merge={merge} />;
      case "saving":
        return <SavingSection view={view!} merge={merge} />;
      case "recording":
        return <RecordingSection view={view!} inputs={inputs} merge={merge} />;
      case "recent":
        return <RecentSection />;
      case "shared":
        return <SharedLinksList shown={shown === "shared"} />;
      case "permissions":
        return <PermissionsSection />;
      case "account":
        return <AccountSection />;
    }
  };

  return (
    <div className={joinClassNames(styles.window, entry.wide && styles.wide, className)}>
      <div className={styles.sidebar}>
        <div className={styles.sidebarBar} {...drag} />
        <Sidebar
          label="Settings"
          items={sections.map((each) => ({
            id: each.id,
            label: each.label,
            icon: <IconGlyph name={each.glyph} size={16} />,
          }))}
          selected={shown}
          onSelect={show}
        />
      </div>
      <form className={styles.pane} onSubmit={(event) => event.preventDefault()}>
        <div className={joinClassNames(styles.header, scrolled && styles.scrolled)} {...drag}>
          <h1 className={styles.heading} {...drag}>
            {entry.label}
          </h1>
        </div>
        <div ref={body} className={styles.body} onScroll={(event) => setScrolled(event.currentTarget.scrollTop > 0)}>
          <div className={styles.column}>
            {visited.map((id) => (
              <div key={id} className={styles.section} hidden={id !== shown} data-section={id}>
                {contentOf(id)}
              </div>
            ))}
          </div>
        </div>
      </form>
    </div>
  );
}

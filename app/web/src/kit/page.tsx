// Mounting a page into its document's root, and the stand-in of a page whose own work has not
// landed yet.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { HudSurface } from "./hud";

export function mountPage(view: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  createRoot(root).render(<StrictMode>{view}</StrictMode>);
}

export function PagePlaceholder({
  title,
  mark,
  hud = false,
  className,
}: {
  title: string;
  mark?: ReactNode;
  hud?: boolean;
  className?: string;
}) {
  const heading = (
    <>
      {mark}
      <h1 style={{ fontSize: "var(--text-lg)", margin: 0 }}>{title}</h1>
    </>
  );
  return (
    <main
      className={className}
      data-page-placeholder=""
      style={{ display: "flex", alignItems: "center", justifyContent: "center", height: "100%", gap: 12 }}
    >
      {hud ? <HudSurface shape="card">{heading}</HudSurface> : heading}
    </main>
  );
}

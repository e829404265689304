// The application icon as an inline SVG picture: the launcher's brand mark and onboarding show it.
const bracket = "M630 266H382A132 132 0 0 0 250 398V638L356 532V398A26 26 0 0 1 382 372H524Z";

const svg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" role="img" ` +
  `aria-label="Pimo Capture — Kesto flat app icon">` +
  `<rect x="64" y="64" width="896" height="896" rx="210" fill="#d0f347"/>` +
  `<g fill="#182f24"><path d="${bracket}"/>` +
  `<path d="${bracket}" transform="rotate(180 512 512)"/></g></svg>`;

export const appIconUrl = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

export function AppIconMark({ size = 64, className }: { size?: number; className?: string }) {
  return <img src={appIconUrl} alt="" width={size} height={size} className={className} draggable={false} />;
}

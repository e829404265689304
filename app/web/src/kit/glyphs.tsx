// The icon catalogue: stroked line glyphs from the icon set, on a 24-unit square, aria-hidden.
import type { LucideIcon } from "lucide-react";
import {
  AppWindow,
  ArrowUpRight,
  Check,
  ChevronDown,
  CircleCheck,
  CircleMinus,
  CircleHelp,
  Copy,
  Download,
  Ellipsis,
  ExternalLink,
  Film,
  FolderX,
  Folder,
  Highlighter,
  Image,
  Images,
  Keyboard,
  Link,
  Mic,
  Monitor,
  MousePointer2,
  Mouse,
  PaintBucket,
  Pause,
  PencilLine,
  Play,
  Plus,
  RectangleHorizontal,
  Redo2,
  RotateCcw,
  Scan,
  Scissors,
  Settings,
  ShieldCheck,
  SkipBack,
  SkipForward,
  Slash,
  SlidersHorizontal,
  Trash2,
  TriangleAlert,
  Type,
  Undo2,
  Upload,
  CircleUser,
  VideoOff,
  Video,
  Volume2,
  X,
  ZoomIn,
  ZoomOut,
} from "lucide-react";
import type { ReactNode, SVGProps } from "react";

export const glyphs = {
  appWindow: AppWindow,
  arrowUpRight: ArrowUpRight,
  check: Check,
  chevronDown: ChevronDown,
  circleCheck: CircleCheck,
  circleMinus: CircleMinus,
  help: CircleHelp,
  copy: Copy,
  download: Download,
  more: Ellipsis,
  externalLink: ExternalLink,
  film: Film,
  folderX: FolderX,
  folder: Folder,
  highlighter: Highlighter,
  picture: Image,
  pictures: Images,
  keyboard: Keyboard,
  link: Link,
  microphone: Mic,
  monitor: Monitor,
  pointer: MousePointer2,
  mouse: Mouse,
  paintBucket: PaintBucket,
  pause: Pause,
  pencil: PencilLine,
  play: Play,
  plus: Plus,
  rectangle: RectangleHorizontal,
  redo: Redo2,
  rotateBack: RotateCcw,
  scan: Scan,
  scissors: Scissors,
  gear: Settings,
  shieldCheck: ShieldCheck,
  skipBack: SkipBack,
  skipForward: SkipForward,
  slash: Slash,
  sliders: SlidersHorizontal,
  trash: Trash2,
  warning: TriangleAlert,
  text: Type,
  undo: Undo2,
  upload: Upload,
  user: CircleUser,
  videoOff: VideoOff,
  video: Video,
  speaker: Volume2,
  close: X,
  zoomIn: ZoomIn,
  zoomOut: ZoomOut,
} satisfies Record<string, LucideIcon>;

export type GlyphName = keyof typeof glyphs;

const defaultSizes: Partial<Record<GlyphName, number>> = { chevronDown: 12, help: 14 };

export function IconGlyph({ name, size, className }: { name: GlyphName; size?: number; className?: string }) {
  const Glyph = glyphs[name];
  return (
    <Glyph
      size={size ?? defaultSizes[name] ?? 20}
      strokeWidth={2}
      absoluteStrokeWidth={false}
      className={className}
      aria-hidden="true"
      focusable="false"
    />
  );
}

// The empty frame of glyphs the app draws itself; the caller supplies the shapes.
export function GlyphFrame({
  size = 20,
  children,
  ...rest
}: { size?: number; children?: ReactNode } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

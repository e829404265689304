// The page's state for the session shown on its display.
import type { Display, FrameInfo, InitialSelection, CaptureMode, WindowInfo } from "../ipc";
import type { RgbaImage } from "../keyLetter/render";

export interface OverlaySessionView {
  session: number;
  info: FrameInfo;
  pixels: RgbaImage | null;
  windows: WindowInfo[];
  selection: InitialSelection | null;
  recording: number | null;
  recordingMode: CaptureMode | null;
  displays: Display[];
}

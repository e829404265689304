// The capture overlay page, one per display.
import { forwardPageErrors, mountPage } from "../ipc";
// The page (which loads the annotation toolkit) comes before the recording chunk, so the
// document preloads its chunks in the order the page store lists them.
import { OverlayPage } from "./page";
import { recordingSetupClass } from "../recording/recording";
import "./overlay.css";

forwardPageErrors("overlay");
mountPage(
  <div className={recordingSetupClass()}>
    <OverlayPage />
  </div>,
);

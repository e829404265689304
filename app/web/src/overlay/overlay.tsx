// The capture overlay page, one per display.
import { forwardPageErrors, mountPage } from "../ipc";
import { recordingSetupClass } from "../recording/recording";
import { OverlayPage } from "./page";
import "./overlay.css";

forwardPageErrors("overlay");
mountPage(
  <div className={recordingSetupClass()}>
    <OverlayPage />
  </div>,
);

// The Settings page of the window `settings`.
import { forwardPageErrors, mountPage, TooltipGroup } from "../ipc";
// The shared chunks in the order of the document's preloads and sheets.
import { applyTitleBarInsets } from "../titleBar/titleBar";
import { recordingSetupClass } from "../recording/recording";
import { sharesClass } from "../shares/shares";
import { SettingsPage } from "./SettingsPage";
import "./settings.css";

forwardPageErrors("settings");
void applyTitleBarInsets();
mountPage(
  <TooltipGroup>
    <SettingsPage search={window.location.search} className={recordingSetupClass(sharesClass())} />
  </TooltipGroup>,
);

// The capture launcher page of the window `main`.
import { forwardPageErrors, mountPage, TooltipGroup } from "../ipc";
// The launcher's imports come first: they fix the order of the document's preloads.
import { Launcher } from "./Launcher";
import { applyTitleBarInsets } from "../titleBar/titleBar";
import "./main.css";

forwardPageErrors("main");
void applyTitleBarInsets();
mountPage(
  <TooltipGroup>
    <Launcher />
  </TooltipGroup>,
);

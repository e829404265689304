// The Settings page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { titleBarInsets } from "../titleBar/titleBar";
import { recordingSetupClass } from "../recording/recording";
import { sharesClass } from "../shares/shares";
import "./settings.css";

forwardPageErrors("settings");
void titleBarInsets;
const view = <PagePlaceholder title="Settings" className={`${recordingSetupClass()} ${sharesClass()}`} />;
mountPage(view);

// The Settings page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { titleBarClass } from "../titleBar/titleBar";
import { recordingSetupClass } from "../recording/recording";
import { sharesClass } from "../shares/shares";
import "./settings.css";

forwardPageErrors("settings");
const view = <PagePlaceholder title="Settings" className={titleBarClass(`${recordingSetupClass()} ${sharesClass()}`)} />;
mountPage(view);

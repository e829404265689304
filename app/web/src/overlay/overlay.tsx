// The capture overlay page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { recordingSetupClass } from "../recording/recording";
import "./overlay.css";

forwardPageErrors("overlay");
const view = <PagePlaceholder title="Pimo Capture Overlay" hud className={`${annotationToolkitClass()} ${recordingSetupClass()}`} />;
mountPage(view);

// The video editor page: error logging, the title-bar insets, then the root.
import { forwardPageErrors, mountPage } from "../ipc";
import { applyTitleBarInsets, titleBarClass } from "../titleBar/titleBar";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { VideoEditorPage } from "../videoEditor/VideoEditorPage";
import "./editor.css";

forwardPageErrors("editor");
void applyTitleBarInsets();
mountPage(<VideoEditorPage className={titleBarClass(annotationToolkitClass())} />);

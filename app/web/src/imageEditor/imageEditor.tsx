// The image editor page: error logging, the title-bar insets, then the root.
import { forwardPageErrors, mountPage } from "../ipc";
import { applyTitleBarInsets, titleBarClass } from "../titleBar/titleBar";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { ImageEditorPage } from "./ImageEditorPage";
import "./imageEditor.css";

forwardPageErrors("image-editor");
void applyTitleBarInsets();
mountPage(<ImageEditorPage className={titleBarClass(annotationToolkitClass())} />);

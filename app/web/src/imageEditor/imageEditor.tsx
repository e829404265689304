// The image editor page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { titleBarClass } from "../titleBar/titleBar";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { installEditorCloseGuard } from "../useEditorLifecycle/useEditorLifecycle";
import "./imageEditor.css";

forwardPageErrors("image-editor");
void installEditorCloseGuard(async () => true).catch(() => undefined);
const view = <PagePlaceholder title="Image Editor" hud className={titleBarClass(annotationToolkitClass())} />;
mountPage(view);

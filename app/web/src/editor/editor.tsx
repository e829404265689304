// The video editor page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { titleBarClass } from "../titleBar/titleBar";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { installEditorCloseGuard } from "../useEditorLifecycle/useEditorLifecycle";
import "./editor.css";

forwardPageErrors("editor");
void installEditorCloseGuard(async () => true).catch(() => undefined);
const view = <PagePlaceholder title="Video Editor" hud className={titleBarClass(annotationToolkitClass())} />;
mountPage(view);

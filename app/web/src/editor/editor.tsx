// The video editor page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { titleBarInsets } from "../titleBar/titleBar";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { installEditorCloseGuard } from "../useEditorLifecycle/useEditorLifecycle";
import "./editor.css";

forwardPageErrors("editor");
void titleBarInsets;
void installEditorCloseGuard(async () => true).catch(() => undefined);
const view = <PagePlaceholder title="Video Editor" hud className={annotationToolkitClass()} />;
mountPage(view);

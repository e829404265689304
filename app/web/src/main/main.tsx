// The capture launcher page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { AppIconMark } from "../icon/icon";
import { titleBarClass } from "../titleBar/titleBar";
import "./main.css";

forwardPageErrors("main");
const view = <PagePlaceholder className={titleBarClass()} title="Pimo Capture" mark={<AppIconMark size={48} />} />;
mountPage(view);

// The share window page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { sharesClass } from "../shares/shares";
import "./share.css";

forwardPageErrors("share");
const view = <PagePlaceholder title="Share" className={sharesClass()} />;
mountPage(view);

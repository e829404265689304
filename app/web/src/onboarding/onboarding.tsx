// The onboarding page. Placeholder until the page itself lands.
import { forwardPageErrors, mountPage, PagePlaceholder } from "../ipc";
import { AppIconMark } from "../icon/icon";
import "./onboarding.css";

forwardPageErrors("onboarding");
const view = <PagePlaceholder title="Pimo Capture" mark={<AppIconMark size={64} />} />;
mountPage(view);

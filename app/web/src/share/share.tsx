// The share window page of the window `share`.
import { forwardPageErrors, mountPage } from "../ipc";
import { ShareWindow } from "../shares/ShareWindow";
import "./share.css";

forwardPageErrors("share");
mountPage(<ShareWindow />);

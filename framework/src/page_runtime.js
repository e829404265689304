// The page runtime: injected into every page of the application before the page's own scripts.
// It carries commands to the application, brings back their answers and the calls of registered
// handlers, runs the window's close-request handlers, and turns drag-region gestures into
// window commands. The application appends the call with its settings: (runtime)({...}).
(function (config) {
    "use strict";

    // Taken now, so that page scripts replacing them later cannot see or change the traffic.
    const channel = window.webkit.messageHandlers[config.channel];
    const postMessage = channel.postMessage.bind(channel);
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const page = crypto.randomUUID();

    const pending = new Map();
    const callbacks = new Map();
    let nextCall = 1;
    let nextCallback = 1;

    const send = (message) => postMessage(stringify(Object.assign({ page }, message)));

    // A handler error surfaces as an uncaught page error without stopping the delivery.
    const report = (error) => setTimeout(() => { throw error; });

    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            let text;
            try {
                text = stringify(args === undefined ? {} : args);
                if (text === undefined) throw new TypeError("the arguments cannot be written as JSON");
            } catch (error) {
                reject(error instanceof Error ? error : new Error(String(error)));
                return;
            }
            const id = nextCall++;
            pending.set(id, { resolve, reject });
            try {
                send({ kind: "invoke", id, command: String(command), args: text });
            } catch (error) {
                pending.delete(id);
                reject(error instanceof Error ? error : new Error(String(error)));
            }
        });
    }

    function registerCallback(handler, once = false) {
        const id = nextCallback++;
        callbacks.set(id, once ? (value) => { callbacks.delete(id); handler(value); } : handler);
        return id;
    }

    function unregisterCallback(id) {
        callbacks.delete(id);
    }

    // Called by the application only; answers for an earlier page of this view are ignored.
    function deliver(token, kind, id, text) {
        if (token !== page) return false;
        const value = parse(text);
        if (kind === "resolve" || kind === "reject") {
            const call = pending.get(id);
            if (!call) return false;
            pending.delete(id);
            (kind === "resolve" ? call.resolve : call.reject)(value);
            return true;
        }
        const handler = callbacks.get(id);
        if (!handler) return false;
        try {
            handler(value);
        } catch (error) {
            report(error);
        }
        return true;
    }

    Object.defineProperty(window, config.deliver, { value: deliver });

    // Close requests: every handler runs, any may prevent; the application closes the window
    // unless one did.
    const closeHandlers = new Set();
    let closeListener = null;

    function closeRequested(message) {
        let prevented = false;
        const event = {
            event: message.event,
            id: message.id,
            payload: message.payload,
            preventDefault() { prevented = true; },
            isDefaultPrevented() { return prevented; },
        };
        for (const handler of [...closeHandlers]) {
            try {
                handler(event);
            } catch (error) {
                report(error);
            }
        }
        send({ kind: "close-verdict", request: message.payload.request, prevented });
    }

    function onCloseRequested(handler) {
        closeHandlers.add(handler);
        if (!closeListener) {
            closeListener = invoke("plugin:event|listen", {
                event: config.closeEvent,
                target: { kind: "WebviewWindow", label: config.windowLabel },
                handler: registerCallback(closeRequested),
            });
            closeListener.catch(() => { closeListener = null; });
        }
        return closeListener.then(
            () => () => { closeHandlers.delete(handler); },
            (error) => { closeHandlers.delete(handler); throw error; });
    }

    // Drag regions: pressing the primary button on an element marked with the drag attribute and
    // moving moves the window; a double click released without moving toggles maximisation.
    // Controls inside a region keep their own clicks.
    const dragAttribute = config.dragAttribute;
    const controls = "a,button,input,select,textarea,[contenteditable]:not([contenteditable=false])";
    let press = null;

    function inDragRegion(target) {
        if (!(target instanceof Element)) return false;
        const region = target.closest(`[${dragAttribute}]`);
        if (!region || region.getAttribute(dragAttribute) === "false") return false;
        const control = target.closest(controls);
        return !(control && region.contains(control));
    }

    const ignore = () => {};

    document.addEventListener("mousedown", (event) => {
        press = event.button === 0 && inDragRegion(event.target)
            ? { x: event.screenX, y: event.screenY, clicks: event.detail, moved: false }
            : null;
    }, true);

    document.addEventListener("mousemove", (event) => {
        if (!press || press.moved) return;
        if (!(event.buttons & 1)) {
            press = null;
            return;
        }
        if (Math.abs(event.screenX - press.x) + Math.abs(event.screenY - press.y) < 3) return;
        press.moved = true;
        invoke("plugin:window|start_dragging").catch(ignore);
    }, true);

    document.addEventListener("mouseup", (event) => {
        const released = press;
        press = null;
        if (released && !released.moved && event.button === 0 && released.clicks === 2) {
            invoke("plugin:window|internal_toggle_maximize").catch(ignore);
        }
    }, true);

    // The window keeps the page out of sight until this: two frames after the load, the first of
    // them painted. Frames only run once the window is on screen.
    window.addEventListener("load", () => {
        requestAnimationFrame(() => requestAnimationFrame(() => send({ kind: "painted" })));
    }, { once: true });

    // The address of a route of one of the application's URL schemes.
    function schemeUrl(path, scheme) {
        return `${scheme}://localhost/${encodeURIComponent(path)}`;
    }

    Object.defineProperty(window, "pimoFramework", {
        enumerable: true,
        value: Object.freeze({
            invoke,
            registerCallback,
            unregisterCallback,
            onCloseRequested,
            schemeUrl,
            windowLabel: config.windowLabel,
            webviewLabel: config.webviewLabel,
        }),
    });
})

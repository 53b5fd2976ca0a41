/*
 * Holds the page's half of the bridge as one JavaScript text and hands it out as a view. In the
 * script, `invoke` posts a command as JSON and turns the `{ok, value}` answer into a resolved or
 * rejected promise. `listen` registers through `invoke` and files the handler under the id it gets
 * back, and `deliver` parses a payload once and passes the value to that event's handlers. Link
 * clicks, alert and confirm also go through `invoke`.
 */
#include "platform/linux/shell_bridge.hpp"

namespace brindlecove::platform::linux_layer::bridge {

namespace {

// The handler name after `messageHandlers` is spelled out here and must stay equal to
// kHandlerName, just as `deliver` must keep the parameter order kDeliverEvent uses. One handler
// that throws is logged and does not keep the event from the others. `confirm` answers a promise,
// not a boolean, so the page has to await it.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.brindlecove;
  const listeners = new Map();

  function invoke(cmd, args = {}) {
    return channel.postMessage(JSON.stringify({ cmd, args })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) {
        return answer.value;
      }
      throw answer.value;
    });
  }

  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event });
    if (!listeners.has(event)) {
      listeners.set(event, new Map());
    }
    listeners.get(event).set(id, handler);
    return () => {
      listeners.get(event)?.delete(id);
      return invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) {
      return;
    }
    const value = JSON.parse(payload);
    for (const handler of handlers.values()) {
      try {
        handler(value);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__BRINDLECOVE__", {
    value: Object.freeze({ invoke, listen, deliver }),
    writable: false,
    configurable: false,
  });

  // Links that leave the page (a new browsing context, or Ctrl/Shift held) open in the
  // system's default application, unless the page handled the click itself.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || !(link.target === "_blank" || event.ctrlKey || event.shiftKey)) {
      return;
    }
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });

  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => invoke("plugin:dialog|confirm", { message: String(message) });
})();
)js";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view script() {
    return kScript;
}

}  // namespace brindlecove::platform::linux_layer::bridge

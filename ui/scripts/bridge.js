// The bridge to the native side, which the shell installs before the page's module runs: calls
// to commands (the one the document made early, in first.js, taken once), the notices at the
// top of the window, and the events the native side sends.

const bridge = window.__BRINDLECOVE__;

function call(command, args = {}) {
  return bridge.invoke(command, args);
}

// The answer to a call that the document made before this module ran (first.js), taken once;
// else the call made now.
const earlyCalls = new Map(Object.entries(window.__BRINDLECOVE_EARLY__ ?? {}));
function early(command) {
  const pending = earlyCalls.get(command);
  earlyCalls.delete(command);
  return pending ?? call(command);
}

// ---------------------------------------------------------------------------------------------
// Notices: short lines at the top of the window

const notices = h("div", { class: "notices", id: "notices", role: "log", "aria-live": "polite" });

function notice(text, kind = "info") {
  // A group that its text names, so that each "Dismiss" says which notice it dismisses.
  const said = h("span", { id: uniqueId("notice") }, text);
  const item = h(
    "div",
    { class: `notice ${kind}`, role: "group", "aria-labelledby": said.id },
    said,
    h("button", { type: "button", class: "link", "aria-label": "Dismiss", onclick: () => item.remove() }, "×"),
  );
  notices.prepend(item);
  while (notices.children.length > 4) {
    notices.lastElementChild.remove();
  }
  setTimeout(() => item.remove(), 12000);
}

// ---------------------------------------------------------------------------------------------
// Events from the native side

function listenToEvents() {
  bridge.listen("connector-local-token-refresh", (provider) => {
    const card = cards.get(String(provider));
    const name = card?.card.getAttribute("aria-label") ?? words(String(provider ?? "An account"));
    notice(`${name} renewed its sign-in.`);
    card?.refresh();
  });
  bridge.listen("security://system-resumed", () => {
    notice("Welcome back. Checking your accounts…");
    for (const card of cards.values()) {
      card.refresh();
    }
  });
}

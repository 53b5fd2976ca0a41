// Start-up, the last part of the page's module: the top bar and the tabs, each section built
// the first time it is shown.

const TABS = [
  ["accounts", "Accounts", accountsView],
  ["publish", "Publish", publishingView],
  ["cloud", "Brindlecove Cloud", cloudView],
  ["security", "Security", securityView],
  ["diagnostics", "Diagnostics", diagnosticsView],
];

let showTab = () => {};

// What each section answered when it was built: `refresh`, when it has one, reads again what
// the section shows.
const views = new Map();

// The account data on this computer changed (all of it removed, accounts brought from the
// cloud): every section built so far reads again what it shows.
function dataChanged() {
  for (const view of views.values()) {
    Promise.resolve()
      .then(() => view?.refresh?.())
      .catch(() => {});
  }
}

function main() {
  const root = document.getElementById("root");
  const nav = h("nav", { class: "tabs", role: "tablist", "aria-label": "Sections" });
  const panels = h("main", { class: "panels" });
  const buttons = [];
  const built = new Set();
  const cloudBadge = h("button", { type: "button", class: "cloud-badge link", id: "cloud-badge", onclick: () => select("cloud") });

  // A section is built the first time it is shown, so its reads wait until they are wanted.
  function build(id) {
    if (built.has(id)) {
      return;
    }
    built.add(id);
    const [, , make] = TABS.find(([name]) => name === id);
    const panel = document.getElementById(`panel-${id}`);
    Promise.resolve()
      .then(() => make(panel))
      .then((view) => views.set(id, view))
      .catch((error) => append(panel, h("p", { class: "message error" }, errorText(error))));
  }

  // A section shown again reads again what it shows (an account connected meanwhile, a job
  // finished, a connector's settings as the program reports them).
  function select(id) {
    const again = built.has(id) && document.getElementById(`panel-${id}`).hidden;
    build(id);
    if (again) {
      Promise.resolve()
        .then(() => views.get(id)?.refresh?.())
        .catch(() => {});
    }
    for (const tab of buttons) {
      const chosen = tab.dataset.tab === id;
      tab.setAttribute("aria-selected", String(chosen));
      tab.tabIndex = chosen ? 0 : -1;
      document.getElementById(`panel-${tab.dataset.tab}`).hidden = !chosen;
    }
  }
  showTab = select;

  for (const [id, label] of TABS) {
    const panel = h("section", { class: "panel", id: `panel-${id}`, role: "tabpanel", "aria-labelledby": `tab-${id}`, hidden: true });
    const tab = h("button", { type: "button", role: "tab", id: `tab-${id}`, "aria-controls": `panel-${id}`, "data-tab": id }, label);
    tab.addEventListener("click", () => select(id));
    tab.addEventListener("keydown", (event) => {
      const index = TABS.findIndex(([name]) => name === id);
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key] ?? 0;
      if (step !== 0) {
        event.preventDefault();
        const next = TABS[(index + step + TABS.length) % TABS.length][0];
        select(next);
        document.getElementById(`tab-${next}`).focus();
      }
    });
    buttons.push(tab);
    append(nav, tab);
    append(panels, panel);
  }
  append(
    root,
    h("header", { class: "top" }, h("img", { src: ICON, alt: "", width: "32", height: "32" }), h("h1", {}, "Brindlecove"), nav, cloudBadge),
    notices,
    panels,
  );
  select("accounts");
  listenToEvents();
  refreshCloudBadge();
}

// The top bar says whether a Brindlecove Cloud session is stored, or why it cannot tell.
async function refreshCloudBadge() {
  const badge = document.getElementById("cloud-badge");
  try {
    const { signedIn: available, checked, unreadable } = await cloud.sessionState();
    badge.textContent = available
      ? checked
        ? "Brindlecove Cloud: signed in"
        : "Brindlecove Cloud: not checked"
      : unreadable
        ? unreadable.locked
          ? "Brindlecove Cloud: keyring locked"
          : "Brindlecove Cloud: session unreadable"
        : "Sign in to Brindlecove Cloud";
    badge.dataset.state = available && checked ? "good" : "muted";
  } catch {
    badge.textContent = "";
  }
}

main();

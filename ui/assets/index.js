// The Brindlecove page: the registered connectors with their status and health, their
// actions and cached snapshots, the diagnostics export and the events the native side sends.
// Everything native goes through the bridge the shell installs before this module runs.

const bridge = window.__BRINDLECOVE__;
const ICON = "/assets/brindlecove-icon.svg";

// The connectors that keep a cached snapshot, each read by its own command.
const SNAPSHOTS = new Map(
  ["facebook", "instagram", "threads", "youtube", "tiktok", "x", "spotify"].map((id) => [
    id,
    `${id}_cached_snapshot`,
  ]),
);

const EVENTS = [
  "tiktok_publish_progress",
  "tiktok_direct_post_progress",
  "connector-local-token-refresh",
  "security://system-resumed",
];

function invoke(command, args = {}) {
  return bridge.invoke(command, args);
}

function describeError(error) {
  if (error && typeof error === "object" && "kind" in error) {
    return error.message ? `${error.kind}: ${error.message}` : error.kind;
  }
  return typeof error === "string" ? error : JSON.stringify(error);
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "onclick") {
      node.addEventListener("click", value);
    } else {
      node.setAttribute(name, value);
    }
  }
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

const output = element("pre", { class: "output", id: "output" });
const eventLog = element("ol", { class: "events", id: "events" });

function show(title, value) {
  output.textContent = `${title}\n${typeof value === "string" ? value : JSON.stringify(value, null, 2)}`;
}

async function run(title, command, args) {
  try {
    const answer = await invoke(command, args);
    show(title, answer);
    return answer;
  } catch (error) {
    show(`${title} failed`, describeError(error));
    return undefined;
  }
}

function healthText(health) {
  const parts = [`token ${health.tokenExpiryState ?? "unknown"}`];
  if (health.cacheState) {
    parts.push(`cache ${health.cacheState}`);
  }
  return parts.join(" · ");
}

function connectorRow(manifest) {
  const status = element("span", { class: "status" }, "…");
  const health = element("span", { class: "health" }, "");
  const refresh = async () => {
    try {
      status.textContent = await invoke("connector_status", { connectorId: manifest.id });
      health.textContent = healthText(await invoke("connector_health", { connectorId: manifest.id }));
    } catch (error) {
      status.textContent = describeError(error);
    }
  };
  const action = (label, command, title) =>
    element("button", {
      type: "button",
      onclick: async () => {
        await run(`${manifest.displayName}: ${title}`, command, { connectorId: manifest.id });
        await refresh();
      },
    }, label);
  const row = element(
    "li",
    { class: "connector", "data-connector": manifest.id },
    element("div", { class: "name" }, manifest.displayName),
    element("div", { class: "description" }, manifest.description),
    element("div", { class: "state" }, status, " ", health),
    element(
      "div",
      { class: "actions" },
      action("Connect", "connector_connect", "connect"),
      action("Sync", "connector_sync", "sync"),
      action("Restore", "connector_restore", "restore"),
      action("Disconnect", "connector_disconnect", "disconnect"),
      ...(SNAPSHOTS.has(manifest.id)
        ? [
            element("button", {
              type: "button",
              onclick: () => run(`${manifest.displayName}: cached snapshot`, SNAPSHOTS.get(manifest.id)),
            }, "Snapshot"),
          ]
        : []),
    ),
  );
  refresh();
  return row;
}

async function exportDiagnostics() {
  const report = await run("Diagnostics", "connector_diagnostics");
  return report === undefined ? undefined : JSON.stringify(report, null, 2);
}

async function saveDiagnostics() {
  const contents = await exportDiagnostics();
  if (contents === undefined) {
    return;
  }
  try {
    const path = await invoke("plugin:dialog|save", {
      options: {
        title: "Save diagnostics report",
        defaultPath: "brindlecove-diagnostics.txt",
        filters: [{ name: "Report", extensions: ["txt", "log"] }],
      },
    });
    if (path === null) {
      return;
    }
    await invoke("diagnostics_save_report", { path, contents });
    show("Report saved", path);
  } catch (error) {
    show("Saving the report failed", describeError(error));
  }
}

function recordEvent(name, payload) {
  const text = payload === null || payload === undefined ? "" : ` ${JSON.stringify(payload)}`;
  eventLog.prepend(element("li", {}, `${new Date().toLocaleTimeString()} ${name}${text}`));
}

async function main() {
  const list = element("ul", { class: "connectors", id: "connectors" });
  const root = document.getElementById("root");
  root.append(
    element(
      "header",
      {},
      element("img", { src: ICON, alt: "", width: "32", height: "32" }),
      element("h1", {}, "Brindlecove"),
    ),
    element("section", {}, element("h2", {}, "Connectors"), list),
    element(
      "section",
      {},
      element("h2", {}, "Diagnostics"),
      element("button", { type: "button", onclick: exportDiagnostics }, "Export"),
      element("button", { type: "button", onclick: saveDiagnostics }, "Save report…"),
      output,
    ),
    element("section", {}, element("h2", {}, "Events"), eventLog),
  );

  for (const name of EVENTS) {
    bridge.listen(name, (payload) => recordEvent(name, payload));
  }
  try {
    const manifests = await invoke("connector_list");
    if (manifests.length === 0) {
      list.append(element("li", { class: "empty" }, "No connectors are registered."));
    }
    for (const manifest of manifests) {
      list.append(connectorRow(manifest));
    }
  } catch (error) {
    list.append(element("li", { class: "empty" }, `Connectors unavailable: ${describeError(error)}`));
  }
}

main();

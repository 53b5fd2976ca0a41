// Diagnostics: the report of this computer's accounts and recent problems, shown or saved, and
// removing all account data from this computer.

// A logged problem's text: its first line as it is, each later line on a line of its own, and a
// command to run (the line after one that ends in a colon) as code, so that what is copied is the
// command alone.
function problemText(message) {
  const lines = message.split("\n");
  return lines.map((text, i) => {
    if (i === 0) return text;
    if (lines[i - 1].endsWith(":")) return commandNode(text);
    return h("span", { class: "problem-line" }, text);
  });
}

function diagnosticsView(root) {
  const line = messageLine();
  const removeLine = messageLine();
  // The report shown takes the focus from the button that asked for it, so that a screen reader
  // reads it.
  const report = h("div", { class: "report", id: "diagnostics", role: "region", "aria-label": "Diagnostics report", tabindex: "-1" });
  let lastReport = null;

  async function exportReport() {
    lastReport = await call("connector_diagnostics");
    clear(report, renderDiagnostics(lastReport));
    return lastReport;
  }

  append(
    root,
    h("h2", {}, "Diagnostics"),
    h("p", { class: "hint" }, "A report of this computer's accounts and recent problems, without any sign-in secrets."),
    h(
      "div",
      { class: "actions" },
      actionButton("Show report", "Reading…", exportReport, line, { done: () => takeFocus(report) }),
      actionButton(
        "Save report…",
        "Saving…",
        async () => {
          const contents = JSON.stringify(await exportReport(), null, 2);
          const path = await call("plugin:dialog|save", {
            options: {
              title: "Save diagnostics report",
              defaultPath: "brindlecove-diagnostics.txt",
              filters: [{ name: "Report", extensions: ["txt", "log"] }],
            },
          });
          if (typeof path !== "string") {
            return null;
          }
          try {
            await call("diagnostics_save_report", { path, contents });
          } catch (error) {
            throw REPORT_REFUSALS[errorText(error)] ?? error;
          }
          return path;
        },
        line,
        { done: (path) => path && line.ok(`Saved to ${path}.`) },
      ),
    ),
    line.node,
    report,
    h(
      "section",
      { class: "view danger-zone" },
      h("h3", {}, "Remove all account data from this computer"),
      h("p", { class: "hint" }, "Disconnects every account and deletes what Brindlecove read. Your accounts themselves stay as they are."),
      confirmButton(
        "Remove everything",
        "Press again to remove everything",
        "Removing…",
        () => call("local_account_data_clear", { identityIds: knownIdentities() }),
        removeLine,
        {
          done: (failures) => {
            if (Array.isArray(failures) && failures.length > 0) {
              // A step that met the keyring locked says so beside its message: the line then says
              // how to unlock it, the steps' own words under its details.
              const said = failures.map((f) => `${words(f.connectorId ?? "")}: ${(isKeyringLocked(f.error) ? f.error.message : f.error) ?? ""}`).join(" · ");
              removeLine.error(failures.some((f) => isKeyringLocked(f.error)) ? { message: said, locked: true } : said);
            } else {
              removeLine.ok("Everything was removed from this computer.");
            }
            dataChanged();
          },
        },
      ),
      removeLine.node,
    ),
  );
  return {
    // A report already shown is read again; one not asked for stays unasked.
    refresh: async () => {
      if (lastReport) {
        await exportReport();
      }
    },
  };
}

// The refusals of a report's name that the person mends in the save dialog, in words.
const REPORT_REFUSALS = {
  "the report must be saved as a .txt or .log file":
    "A report is saved as a text file: save it again with a name that ends in .txt or .log.",
};

// A connector's state in the report, as its card says it: the health reads signed out while the
// keyring is locked, which the card has found out.
function reportedState(c) {
  if (c.manifest?.enabled === false) {
    return "Not available in this build yet, so the Accounts tab has no card for it";
  }
  return cards.get(c.manifest?.id)?.keyringLocked() ? LOCKED_STATE.text : plainState(c.health?.connectionState, c.health).text;
}

function renderDiagnostics(d) {
  return h(
    "div",
    {},
    h(
      "dl",
      { class: "facts" },
      h("dt", {}, "Version"),
      h("dd", {}, d?.appVersion ?? ""),
      h("dt", {}, "Computer"),
      h("dd", {}, d?.deviceLabel ?? ""),
      h("dt", {}, "Log folder"),
      h("dd", { class: "mono" }, d?.logDir ?? "none"),
    ),
    h("h3", {}, "Accounts"),
    h(
      "table",
      { class: "table" },
      h("thead", {}, h("tr", {}, h("th", { scope: "col" }, "Account"), h("th", { scope: "col" }, "State"))),
      h(
        "tbody",
        {},
        (d?.connectors ?? []).map((c) =>
          h(
            "tr",
            { "data-connector": c.manifest?.id ?? "" },
            h("td", {}, c.manifest?.displayName ?? c.manifest?.id ?? ""),
            h(
              "td",
              {},
              reportedState(c),
            ),
          ),
        ),
        // The Facebook profile has a card but is not one of the connectors this report reads:
        // its row is its card's state, and the saved report does not hold it.
        cards.has("facebook_personal")
          ? h(
              "tr",
              { "data-connector": "facebook_personal" },
              h("td", {}, PROVIDERS.facebook_personal.title),
              h(
                "td",
                {},
                cards.get("facebook_personal").card.querySelector(".state-text")?.textContent ?? "",
                h("small", { class: "hint" }, " · as on the Accounts tab; not included in a saved report"),
              ),
            )
          : null,
      ),
    ),
    h("h3", {}, "Recent problems"),
    // The list holds what was logged, which is not every failure a person has seen.
    h(
      "p",
      { class: "hint" },
      "The warnings and errors Brindlecove logged since it started, the latest first. A failure " +
        "shown beside what you did, a sync or a publish say, is told there and may not be listed here.",
    ),
    (d?.recentErrors ?? []).length === 0
      ? h("p", { class: "empty" }, "Nothing was logged as a warning or an error since Brindlecove started.")
      : h(
          "ul",
          { class: "errors", id: "recent-errors" },
          [...d.recentErrors].reverse().map((e) =>
            h(
              "li",
              { class: e.level === "ERROR" ? "error" : "warning" },
              h("time", {}, formatDate(e.timestamp, true) ?? ""),
              " ",
              e.connectorId ? h("strong", {}, `${words(e.connectorId)}: `) : null,
              ...problemText(e.message ?? ""),
              e.moreOfKind > 0
                ? h("small", { class: "hint more-of-kind" }, ` (and ${e.moreOfKind} more like it, not listed)`)
                : null,
            ),
          ),
        ),
  );
}

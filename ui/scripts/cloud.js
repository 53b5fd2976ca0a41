// Brindlecove Cloud: the session kept in the encrypted local store with the address and the
// workspace that the cloud commands take, and the panel that signs in, brings the accounts from
// the cloud and moves a sign-in to it.

const CLOUD_SESSION = "cloud_auth_session";

const cloud = {
  async session() {
    const stored = await call("secure_local_store_load", { namespace: CLOUD_SESSION });
    if (typeof stored !== "string") {
      return null;
    }
    try {
      const parsed = JSON.parse(stored);
      return typeof parsed?.token === "string" && parsed.token.trim() !== "" ? parsed.token : null;
    } catch {
      return null;
    }
  },
  async address() {
    return call("cloud_api_url");
  },
  workspace() {
    return remembered("workspaceId");
  },
  // The address, session and workspace that the cloud commands take from the page.
  async context({ needWorkspace = true } = {}) {
    const [cloudApiUrl, sessionToken] = await Promise.all([cloud.address(), cloud.session()]);
    if (!cloudApiUrl) {
      throw "No Brindlecove Cloud address is configured on this computer.";
    }
    if (!sessionToken) {
      throw "Sign in to Brindlecove Cloud first.";
    }
    const workspaceId = cloud.workspace();
    if (needWorkspace && !workspaceId) {
      throw "Choose your Brindlecove workspace in the Brindlecove Cloud panel first.";
    }
    return { cloudApiUrl, sessionToken, workspaceId };
  },
};

// ---------------------------------------------------------------------------------------------
// Brindlecove Cloud panel

function cloudView(root) {
  const line = messageLine();
  const state = h("p", { class: "state", id: "cloud-state", "data-state": "muted" }, "Checking…");
  const address = h("p", { class: "hint" });
  const token = h("input", { type: "password", name: "sessionToken", autocomplete: "off", id: "cloud-token" });
  const workspace = h("input", { type: "text", name: "workspaceId", value: cloud.workspace(), autocomplete: "off" });
  const pullResult = h("div", { class: "pull-result" });
  workspace.addEventListener("change", () => remember("workspaceId", workspace.value.trim()));

  async function refresh() {
    const [available, url] = await Promise.all([call("oauth_broker_available"), call("cloud_api_url")]);
    state.textContent = available ? "Signed in to Brindlecove Cloud" : "Not signed in to Brindlecove Cloud";
    state.dataset.state = available ? "good" : "muted";
    address.textContent = url ? `Brindlecove Cloud at ${url}` : "No Brindlecove Cloud address is configured on this computer.";
    signOut.hidden = !available;
    refreshCloudBadge();
  }

  const signIn = actionButton(
    "Sign in",
    "Signing in…",
    async () => {
      const value = token.value.trim();
      if (!value) {
        throw "Paste the session token from the Brindlecove web app first.";
      }
      await call("secure_local_store_save", { namespace: CLOUD_SESSION, value: JSON.stringify({ token: value }) });
      token.value = "";
    },
    line,
    {
      kind: "primary",
      done: async () => {
        line.ok("Signed in. Your accounts can now connect through Brindlecove Cloud.");
        await refresh();
      },
    },
  );
  const signOut = confirmButton(
    "Sign out",
    "Click again to sign out",
    "Signing out…",
    () => call("secure_local_store_clear", { namespace: CLOUD_SESSION }),
    line,
    {
      done: async () => {
        line.ok("Signed out.");
        await refresh();
      },
    },
  );

  const migrateProvider = h(
    "select",
    { name: "provider" },
    Object.entries({
      youtube: "YouTube",
      facebook: "Facebook",
      instagram: "Instagram",
      threads: "Threads",
      x: "X",
      tiktok: "TikTok",
      spotify: "Spotify",
    }).map(([value, label]) => h("option", { value }, label)),
  );
  const migrateType = h(
    "select",
    { name: "identityType" },
    h("option", { value: "account" }, "Account"),
    h("option", { value: "page" }, "Facebook Page"),
    h("option", { value: "personal_profile" }, "Facebook profile"),
  );
  const migrateItem = h("input", { type: "text", name: "itemId", autocomplete: "off" });
  const migrateName = h("input", { type: "text", name: "displayName", autocomplete: "off" });
  const migrateLine = messageLine();

  append(
    root,
    h("h2", {}, "Brindlecove Cloud"),
    state,
    address,
    h(
      "form",
      { class: "cloud-form", onsubmit: (event) => event.preventDefault() },
      field("Session token", token, "Copy it from Settings → Desktop app in the Brindlecove web app."),
      h("div", { class: "actions" }, signIn, signOut),
      line.node,
    ),
    field("Workspace ID", workspace, "The workspace your accounts are added to."),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Bring your accounts from Brindlecove Cloud"),
      h("p", { class: "hint" }, "Accounts connected in the web app are stored on this computer too."),
      actionButton("Bring my accounts", "Bringing…", () => call("cloud_pull_identities"), line, {
        done: (report) => {
          clear(pullResult, renderPull(report));
          for (const card of cards.values()) {
            card.refresh();
          }
        },
      }),
      pullResult,
    ),
    h(
      "details",
      { class: "view" },
      h("summary", {}, "Move a sign-in to Brindlecove Cloud"),
      field("Provider", migrateProvider),
      field("Kind", migrateType),
      field("Migration item ID", migrateItem),
      field("Name shown in the web app", migrateName),
      actionButton(
        "Move sign-in",
        "Moving…",
        async () => {
          const context = await cloud.context({ needWorkspace: false });
          return call("migration_upload_credential", {
            cloudApiUrl: context.cloudApiUrl,
            sessionToken: context.sessionToken,
            itemId: migrateItem.value.trim(),
            provider: migrateProvider.value,
            identityType: migrateType.value,
            displayName: migrateName.value.trim(),
          });
        },
        migrateLine,
        { done: () => migrateLine.ok("The sign-in was moved.") },
      ),
      migrateLine.node,
    ),
  );
  refresh().catch((error) => line.error(error));
  return { refresh };
}

function renderPull(report) {
  if (!report || typeof report !== "object") {
    return h("p", { class: "hint" }, "Done.");
  }
  if (report.skippedReason) {
    const reasons = {
      no_cloud_session: "Sign in to Brindlecove Cloud first.",
      session_changed: "The Brindlecove session changed while bringing your accounts; try again.",
    };
    return h("p", { class: "notice-inline" }, reasons[report.skippedReason] ?? words(report.skippedReason));
  }
  const facts = Object.entries(report).filter(([, value]) => typeof value === "number");
  return h(
    "dl",
    { class: "facts" },
    facts.map(([key, value]) => [h("dt", {}, words(key)), h("dd", {}, numberFormat.format(value))]),
  );
}

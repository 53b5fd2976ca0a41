// Brindlecove Cloud: the session kept in the encrypted local store with the address and the
// workspace that the cloud commands take, and the panel that signs in, brings the accounts from
// the cloud and moves a sign-in to it.

const CLOUD_SESSION = "cloud_auth_session";
// Remembered once Brindlecove Cloud has answered a request made with the session saved here;
// forgotten when another is saved or the session is signed out of.
const SESSION_CHECKED = "cloudSessionChecked";

// Brindlecove Cloud accepted the session: what the page shows of it says so from now on.
function cloudSessionAnswered() {
  if (remembered(SESSION_CHECKED) === "yes") {
    return;
  }
  remember(SESSION_CHECKED, "yes");
  Promise.resolve()
    .then(() => views.get("cloud")?.refresh?.())
    .catch(() => {});
  refreshCloudBadge();
}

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
  // Whether a session is stored and whether Brindlecove Cloud has accepted it since it was
  // saved, and when the store could not be read, why (the session is then neither there nor
  // known to be missing: a locked keyring, say).
  async sessionState() {
    if (await call("oauth_broker_available")) {
      return { signedIn: true, checked: remembered(SESSION_CHECKED) === "yes", unreadable: null };
    }
    try {
      await cloud.session();
      return { signedIn: false, checked: false, unreadable: null };
    } catch (error) {
      return {
        signedIn: false,
        checked: false,
        unreadable: {
          message: `The Brindlecove Cloud session stored on this computer could not be read: ${errorText(error)}`,
          about: "cloud-session-unreadable",
          locked: isKeyringLocked(error),
        },
      };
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
      throw problem("Sign in to Brindlecove Cloud first.", "no-cloud-session", { label: "Sign in", go: () => goToCloud("cloud-token") });
    }
    const workspaceId = cloud.workspace();
    if (needWorkspace && !workspaceId) {
      throw problem("Choose your Brindlecove workspace in the Brindlecove Cloud panel first.", "no-workspace", {
        label: "Choose it",
        go: () => goToCloud("cloud-workspace"),
      });
    }
    return { cloudApiUrl, sessionToken, workspaceId };
  },
};

// The Brindlecove Cloud tab, with the field `id` ready to be filled.
function goToCloud(id) {
  showTab("cloud");
  setTimeout(() => document.getElementById(id)?.focus(), 0);
}

// ---------------------------------------------------------------------------------------------
// Brindlecove Cloud panel

function cloudView(root) {
  const line = messageLine();
  const state = h("p", { class: "state", id: "cloud-state", "data-state": "muted" }, "Checking…");
  const address = h("p", { class: "hint" });
  const token = h("input", { type: "password", name: "sessionToken", autocomplete: "off", id: "cloud-token" });
  const workspace = h("input", { type: "text", name: "workspaceId", value: cloud.workspace(), autocomplete: "off", id: "cloud-workspace" });
  // What a pull brought takes the focus from its button, so that a screen reader reads it.
  const pullResult = h("div", {
    class: "pull-result",
    role: "region",
    "aria-label": "What Bring my accounts found",
    tabindex: "-1",
  });
  const pullLine = messageLine();
  workspace.addEventListener("change", () => {
    remember("workspaceId", workspace.value.trim());
    if (workspace.value.trim()) {
      forgetMessagesAbout("no-workspace");
    }
  });
  let signedIn = null;

  async function refresh() {
    const [{ signedIn: available, checked, unreadable }, url] = await Promise.all([
      cloud.sessionState(),
      call("cloud_api_url"),
    ]);
    state.textContent = available
      ? checked
        ? "Signed in to Brindlecove Cloud"
        : "Brindlecove Cloud session saved, not yet checked"
      : unreadable
        ? "The Brindlecove Cloud session on this computer could not be read"
        : "Not signed in to Brindlecove Cloud";
    state.dataset.state = available && checked ? "good" : unreadable ? "warning" : "muted";
    if (unreadable) {
      line.error(unreadable);
    } else {
      forgetMessagesAbout("cloud-session-unreadable");
    }
    address.textContent = url ? shownText(`Brindlecove Cloud at ${url}`) : "No Brindlecove Cloud address is configured on this computer.";
    signOut.hidden = !available;
    if (signedIn !== null && signedIn !== Boolean(available)) {
      // What was shown about the session before belongs to that session.
      clear(pullResult);
      pullLine.clear();
    }
    signedIn = Boolean(available);
    if (available) {
      forgetMessagesAbout("no-cloud-session");
    }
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
      try {
        remember(SESSION_CHECKED, "");
        await call("secure_local_store_save", { namespace: CLOUD_SESSION, value: JSON.stringify({ token: value }) });
      } catch (error) {
        throw {
          message: `The session token could not be saved on this computer: ${errorText(error)}`,
          locked: isKeyringLocked(error),
        };
      }
      token.value = "";
    },
    line,
    {
      kind: "primary",
      done: async () => {
        line.ok("Your session token is saved on this computer. Brindlecove Cloud checks it the first time it is used.");
        await refresh();
      },
    },
  );
  const signOut = confirmButton(
    "Sign out",
    "Press again to sign out",
    "Signing out…",
    () => call("secure_local_store_clear", { namespace: CLOUD_SESSION }),
    line,
    {
      done: async () => {
        remember(SESSION_CHECKED, "");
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
  const migrateItem = h("input", { type: "text", name: "itemId", autocomplete: "off", required: true });
  const migrateName = h("input", { type: "text", name: "displayName", autocomplete: "off", required: true });
  const migrateLine = messageLine();
  const migrateForm = h(
    "div",
    { class: "migrate-form" },
    field("Provider", migrateProvider),
    field("Kind", migrateType, "Which of the provider's sign-ins: Facebook keeps its Pages and its profile apart; for every other provider choose Account."),
    field("Migration item ID", migrateItem, "Copy it from the Brindlecove web app, where it asks you to move this sign-in from the desktop app."),
    field("Name shown in the web app", migrateName),
  );

  // The migration item and the name are required: empty ones are marked before anything is sent.
  function migrationFindings() {
    return markEmptyFields(migrateForm, [
      [migrateItem, "Enter the migration item ID from the Brindlecove web app."],
      [migrateName, "Enter the name the web app shows for this sign-in."],
    ]);
  }

  function migrationOutcome(outcome) {
    const provider = migrateProvider.selectedOptions[0]?.textContent ?? migrateProvider.value;
    const kind = migrateType.selectedOptions[0]?.textContent ?? migrateType.value;
    if (outcome?.uploaded === true) {
      cloudSessionAnswered();
      const id = outcome.platformIdentityId;
      migrateLine.ok(`The ${provider} sign-in was moved to Brindlecove Cloud.${id ? ` Its identity there is ${id}.` : ""}`);
      return;
    }
    migrateLine.warn(
      `No ${provider} sign-in of the kind “${kind}” is stored on this computer, so nothing was sent. ` +
        "Connect that account on the Accounts tab first, or choose another provider or kind.",
    );
  }

  append(
    root,
    h("h2", {}, "Brindlecove Cloud"),
    state,
    address,
    h(
      "form",
      {
        class: "cloud-form",
        // Enter in the token field signs in, as the button does.
        onsubmit: (event) => {
          event.preventDefault();
          signIn.click();
        },
      },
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
      actionButton("Bring my accounts", "Bringing…", () => call("cloud_pull_identities"), pullLine, {
        done: async (report) => {
          if (pullReachedTheCloud(report)) {
            cloudSessionAnswered();
          }
          const missing = report?.skippedReason === "no_cloud_session" ? await missingForCloud() : null;
          clear(pullResult, renderPull(report, missing));
          takeFocus(pullResult);
          dataChanged();
        },
      }),
      pullLine.node,
      pullResult,
    ),
    h(
      "details",
      { class: "view", "data-view": "migrate" },
      h("summary", {}, "Move a sign-in to Brindlecove Cloud"),
      migrateForm,
      actionButton(
        "Move sign-in",
        "Moving…",
        async () => {
          if (migrationFindings().length > 0) {
            throw "Fill in the marked fields first.";
          }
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
        { done: migrationOutcome },
      ),
      migrateLine.node,
    ),
  );
  for (const input of [migrateItem, migrateName]) {
    input.addEventListener("input", () => {
      if (input.getAttribute("aria-invalid") === "true") {
        migrationFindings();
      }
    });
  }
  refresh().catch((error) => line.error(error));
  return { refresh };
}

// Marks each empty field of `required` ([input, what to do] pairs) in its finding slot inside
// `scope`, and clears the marks of those filled in; answers what the marks say.
function markEmptyFields(scope, required) {
  const findings = [];
  for (const [input, text] of required) {
    const slot = scope.querySelector(`.finding[data-finding-for="${input.name}"]`);
    const empty = input.value.trim() === "";
    slot.textContent = empty ? shownText(text) : "";
    input.setAttribute("aria-invalid", String(empty));
    if (empty) {
      findings.push(text);
    }
  }
  return findings;
}

// A pull that stopped for want of a session or an address: what of them is missing, as the page
// reads them now ({address, session}: whether each is missing).
async function missingForCloud() {
  const [url, stored] = await Promise.all([
    cloud.address().catch(() => null),
    call("oauth_broker_available").catch(() => null),
  ]);
  return { address: !url, session: stored === false };
}

// Why a pull without a session or an address stopped, naming only what is missing.
function noCloudSession(missing) {
  const signIn = "Sign in above with a session token from the web app, then bring your accounts again.";
  if (missing?.address && missing?.session) {
    return `No Brindlecove Cloud address is configured on this computer and no Brindlecove Cloud session is stored on it, so there is nowhere to bring your accounts from.`;
  }
  if (missing?.address) {
    return "No Brindlecove Cloud address is configured on this computer, so there is nowhere to bring your accounts from.";
  }
  if (missing?.session) {
    return `No Brindlecove Cloud session is stored on this computer. ${signIn}`;
  }
  return `No usable Brindlecove Cloud session was found on this computer. ${signIn}`;
}

// Whether Brindlecove Cloud listed the workspaces for the pull, so took its session.
function pullReachedTheCloud(report) {
  if (!report || typeof report !== "object") {
    return false;
  }
  return !["no_cloud_session", "network_client_failed", "workspace_list_failed"].includes(report.skippedReason);
}

// Why a pull stopped before its end, and what to do about it.
const PULL_STOPPED = {
  network_client_failed:
    "This computer could not prepare a connection to Brindlecove Cloud. Restart Brindlecove and try again; if it keeps happening, save a diagnostics report from the Diagnostics tab.",
  workspace_list_failed:
    "Brindlecove Cloud did not list your workspaces. Check the connection, or sign in again with a new session token from the web app.",
  session_changed:
    "The Brindlecove Cloud session changed while your accounts were being brought, so the rest was not saved. Bring your accounts again.",
  signed_in_meanwhile:
    "An account was signed in on this computer while your accounts were being brought: that sign-in was kept, and the rest was not saved. Bring your accounts again.",
  disconnected_meanwhile:
    "An account was disconnected on this computer while your accounts were being brought: it stays disconnected, and the rest was not saved. Bring your accounts again.",
  pulled_meanwhile:
    "Your accounts were being brought from Brindlecove Cloud twice at once: the other bringing brought them, so this one stopped.",
};

// Why one account could not be brought.
const PULL_FAILED = {
  missing_identity_type: "Brindlecove Cloud does not say what kind of account it is.",
  unsupported_identity_type: "This kind of Facebook account cannot be kept on this computer.",
  network_error: "Brindlecove Cloud could not be reached; check the connection and try again.",
  device_not_verified: "Brindlecove Cloud does not trust this computer yet; pair it on the Security tab, then try again.",
  download_rejected: "Brindlecove Cloud refused to hand over its sign-in; sign in again with a new session token.",
  bad_response: "Brindlecove Cloud answered something this computer cannot read; try again later.",
  no_access_token: "Brindlecove Cloud holds no usable sign-in for it; reconnect the account in the web app.",
  expired_token: "Its sign-in in Brindlecove Cloud has expired; reconnect the account in the web app.",
  keychain_write_failed: "Its sign-in could not be stored in this computer's keyring; check the keyring on the Security tab.",
  keyring_locked: `The keyring that holds this computer's sign-ins is locked, so it was left as it is. ${UNLOCK_KEYRING} Then bring your accounts again.`,
  keyring_unreadable: "The keyring that holds this computer's sign-ins could not be read, so it was left as it is. Check the keyring on the Security tab, then bring your accounts again.",
};

// Why a pull stopped, in words: a failure the page reads (an unreachable cloud, a locked
// keyring) as it reads any other, with its raw text under "Details"; else what the reason says.
function pullStopped(reason, detail, missing) {
  if (typeof detail === "string" && readError(detail)) {
    return errorNodes(detail);
  }
  if (reason === "no_cloud_session") {
    return noCloudSession(missing);
  }
  return PULL_STOPPED[reason] ?? "Bringing your accounts stopped before its end. Try again.";
}

function pulledName(entry) {
  const provider = words(entry?.provider ?? "An account");
  const account = entry?.providerAccountId ? ` ${entry.providerAccountId}` : "";
  return `${provider}${entry?.identityType === "page" ? " Page" : ""}${account}`;
}

function renderPull(report, missing = null) {
  if (!report || typeof report !== "object") {
    return h("p", { class: "hint" }, "Done.");
  }
  const pulled = report.pulled ?? [];
  const kept = report.skippedExisting ?? [];
  const failed = report.failed ?? [];
  const count = (n, one, many) => `${numberFormat.format(n)} ${n === 1 ? one : many}`;
  const summary =
    pulled.length + kept.length + failed.length === 0
      ? "Brindlecove Cloud holds no accounts that this computer keeps."
      : `${count(pulled.length, "account was", "accounts were")} brought to this computer, ` +
        `${count(kept.length, "was", "were")} already here and stayed as ${kept.length === 1 ? "it was" : "they were"}` +
        (failed.length ? `, ${count(failed.length, "could", "could")} not be brought.` : ".");
  return h(
    "div",
    {},
    report.skippedReason
      ? h(
          "p",
          { class: "notice-inline", "data-reason": report.skippedReason },
          pullStopped(report.skippedReason, report.skippedDetail, missing),
        )
      : null,
    report.skippedReason && pulled.length + kept.length + failed.length === 0 ? null : h("p", {}, summary),
    failed.length
      ? h(
          "ul",
          { class: "pull-failed" },
          failed.map((f) =>
            h("li", {}, h("strong", {}, `${pulledName(f)}: `), PULL_FAILED[f.reason] ?? "It could not be brought; try again."),
          ),
        )
      : null,
  );
}

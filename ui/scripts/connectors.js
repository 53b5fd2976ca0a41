// The accounts: one card per connector with its state in words and the actions that apply, the
// providers' own commands beside the framework's connector_* ones, and handing an account to
// Brindlecove Cloud.

// The state of one connector as a person reads it, from its status and health: what is stored
// and configured, never the cache alone (a cache left without a sign-in reads as signed out).
function plainState(status, health) {
  const state = health?.connectionState ?? status;
  const synced = ago(health?.lastSuccessfulSyncUnix);
  switch (state) {
    case "not_configured":
      return { text: "Not set up on this computer", tone: "muted", actions: [] };
    case "disconnected":
      return synced
        ? { text: `Signed out · last read ${synced}`, tone: "muted", actions: ["connect"] }
        : { text: "Not connected", tone: "muted", actions: ["connect"] };
    case "reauthentication_required":
      return { text: "Sign-in expired — reconnect", tone: "warning", actions: ["reconnect", "disconnect"] };
    case "permission_required":
      return { text: "Needs more permission — reconnect", tone: "warning", actions: ["reconnect", "disconnect"] };
    case "connecting":
      return { text: "Connecting…", tone: "busy", actions: [] };
    case "syncing":
      return { text: "Syncing…", tone: "busy", actions: [] };
    case "rate_limited":
      return { text: "Paused by the provider for a while", tone: "warning", actions: ["disconnect"] };
    case "temporarily_unavailable":
      return { text: "Temporarily unavailable", tone: "warning", actions: ["sync", "disconnect"] };
    case "error":
      return { text: "Something went wrong — try syncing again", tone: "warning", actions: ["sync", "disconnect"] };
    case "connected":
    case "synced":
    case "partial_sync": {
      const parts = [state === "partial_sync" ? "Partly synced" : "Connected"];
      parts.push(synced ? `synced ${synced}` : "not synced yet");
      const text = parts.join(" · ");
      const expiring = health?.tokenExpiryState === "expiring_soon";
      return {
        text: expiring ? `${text} · sign-in renews soon` : text,
        tone: health?.cacheState === "stale" ? "stale" : "good",
        actions: ["sync", "check", "disconnect"],
      };
    }
    default:
      return { text: "State unknown", tone: "muted", actions: ["connect"] };
  }
}

// ---------------------------------------------------------------------------------------------
// Providers: their commands, beside the framework's connector_* ones. A provider whose sign-in
// runs in the browser against this computer's own callback names, in `browserSignIn`, whose page
// the person finishes or refuses it on; every other one signs in through Brindlecove Cloud.

const PROVIDERS = {
  youtube: {
    snapshot: "youtube_cached_snapshot",
    login: "youtube_login",
    sync: "youtube_sync",
    restore: "youtube_try_restore",
    renew: "youtube_refresh_token",
    disconnect: "youtube_disconnect",
    cloud: { provider: "youtube", identityType: "account", accountId: (d) => d.channelId, name: (d) => d.title },
    extra: youtubeViews,
  },
  facebook: {
    snapshot: "facebook_cached_snapshot",
    login: "facebook_login",
    sync: "facebook_sync",
    restore: "facebook_try_restore",
    renew: "facebook_refresh_token",
    disconnect: "facebook_disconnect",
    cloud: { provider: "facebook", identityType: "page", accountId: (d) => d.pageId, name: (d) => d.name },
    extra: facebookViews,
  },
  facebook_personal: {
    title: "Facebook profile",
    description: "Your own Facebook profile: posts, photos and videos.",
    snapshot: "facebook_personal_cached_snapshot",
    // Outside the connector list: its own answers in the forms of connector_health and
    // connector_settings_problem.
    health: "facebook_personal_health",
    settingsProblem: "facebook_personal_settings_problem",
    login: "facebook_personal_login",
    sync: "facebook_personal_sync",
    restore: "facebook_personal_try_restore",
    renew: "facebook_personal_refresh_token",
    disconnect: "facebook_personal_disconnect",
    browserSignIn: "Facebook",
    cloud: {
      provider: "facebook",
      identityType: "personal_profile",
      accountId: (d) => d.userId,
      name: (d) => d.name,
    },
    extra: facebookPersonalViews,
  },
  instagram: {
    snapshot: "instagram_cached_snapshot",
    login: "instagram_login",
    sync: "instagram_sync",
    restore: "instagram_try_restore",
    renew: "instagram_refresh_token",
    disconnect: "instagram_disconnect",
    cloud: {
      provider: "instagram",
      identityType: "account",
      accountId: (d) => d.profile?.instagramUserId,
      name: (d) => d.profile?.username,
    },
  },
  threads: {
    snapshot: "threads_cached_snapshot",
    login: "threads_login",
    sync: "threads_sync",
    restore: "threads_try_restore",
    renew: "threads_refresh_token",
    disconnect: "threads_disconnect",
    browserSignIn: "Threads",
    cloud: {
      provider: "threads",
      identityType: "account",
      accountId: (d) => d.profile?.threadsUserId,
      name: (d) => d.profile?.username,
    },
  },
  x: {
    snapshot: "x_cached_snapshot",
    login: "x_login",
    sync: "x_sync",
    restore: "x_try_restore",
    renew: "x_refresh_token",
    disconnect: "x_disconnect",
    browserSignIn: "X",
    cloud: { provider: "x", identityType: "account", accountId: (d) => d.profile?.id, name: (d) => d.profile?.username },
  },
  tiktok: {
    snapshot: "tiktok_cached_snapshot",
    login: "tiktok_login",
    sync: "tiktok_sync",
    restore: "tiktok_try_restore",
    renew: "tiktok_refresh_token",
    disconnect: "tiktok_disconnect",
    cloud: {
      provider: "tiktok",
      identityType: "account",
      accountId: (d) => d.profile?.openId,
      name: (d) => d.profile?.displayName,
    },
  },
  spotify: {
    snapshot: "spotify_cached_snapshot",
    login: "spotify_login",
    sync: "spotify_sync",
    restore: "spotify_try_restore",
    renew: "spotify_refresh_token",
    disconnect: "spotify_disconnect",
    cloud: { provider: "spotify", identityType: "account", accountId: (d) => d.userId, name: (d) => d.displayName },
    extra: spotifyArtistViews,
    alwaysExtra: true,
  },
};

// The cards by connector id, so events can refresh them.
const cards = new Map();

// What a connector says of its missing settings, asked anew on every read of its card (the
// page keeps none of it): {keys, message, settingsFile, settingsFileRead, couldNotUse,
// exampleFile} from its settings report; the keys are every setting it misses, those it listed
// and those named in its message.
const SETTING_NAME = /\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\b/g;

function settingsReport(answer) {
  const message = typeof answer === "string" ? answer : answer?.message;
  if (typeof message !== "string" || message === "") {
    return null;
  }
  const text = (value) => (typeof value === "string" && value !== "" ? value : null);
  const listed = Array.isArray(answer?.missingSettings) ? answer.missingSettings.filter((key) => text(key)) : [];
  const unusable = answer?.couldNotUse;
  return {
    keys: [...new Set([...listed, ...(message.match(SETTING_NAME) ?? [])])],
    message,
    settingsFile: text(answer?.settingsFile),
    settingsFileRead: answer?.settingsFileRead === true,
    couldNotUse:
      text(unusable?.file) && text(unusable?.reason)
        ? {
            file: unusable.file,
            shellFile: text(unusable.shellFile),
            reason: unusable.reason,
            kind: text(unusable.kind),
            fix: text(unusable.fix),
          }
        : null,
    exampleFile: text(answer?.exampleFile),
  };
}

// Where the missing settings go and what applies them, as the program says: the file this run
// really reads (or, when it read none, the one its next start reads), never one it could not
// use; a file it could not use is named with why and how to put it right first. This is the
// only advice on the card: the connector's own words, written for a run from the source tree,
// are not shown beside it.
const NAMED_SETTINGS_FILE = "BRINDLECOVE_ENV_PATH";
// The configuration folder, which the program refuses before it looks at any file in it.
const CONFIG_FOLDER = /(^|\/)com\.brindlecove\.desktop\/?$/;

// A command to run, set apart from the sentence before it (which ends in a colon): nothing follows
// it that a copy would take along.
function commandNode(command) {
  return h("code", { class: "command" }, command);
}

// The advice, as the nodes of the card's line: text, and a command in a code element of its own.
function settingsAdvice(keys, reported) {
  const what = keys.length > 0 ? keys.join(" and ") : "its settings";
  const example = reported?.exampleFile ? ` Every setting is described in ${reported.exampleFile}.` : "";
  const secret = keys.some((key) => key.includes("SECRET"))
    ? " An app secret is your own app's, from the provider's developer dashboard."
    : "";
  const unusable = reported?.couldNotUse;
  if (unusable) {
    const { file, reason, kind, fix, shellFile } = unusable;
    const read =
      reported.settingsFileRead && reported.settingsFile && reported.settingsFile !== file ? reported.settingsFile : null;
    const used = read ? ` This time it read ${read}, which does not set ${what}.` : "";
    const told = `Brindlecove could not use ${file}: ${reason}.`;
    if (kind === "others_can_write" && shellFile) {
      // Its modes, not its contents, are at fault: narrowing them keeps every setting in it.
      const mode = CONFIG_FOLDER.test(file) ? "700" : "600";
      return [
        `${told}${used}${example} Make it yours alone with this command, then restart Brindlecove:`,
        commandNode(`chmod ${mode} ${shellFile}`),
      ];
    }
    if (kind === "missing" || kind === "folder") {
      // Only the file that BRINDLECOVE_ENV_PATH names is worth telling of for these, and once it
      // is there it is read instead of every other.
      return (
        `${told}${used} ${NAMED_SETTINGS_FILE} names it, so once it is there it is the only settings file ` +
        `Brindlecove reads: put ${what} and every other setting you use in it, then restart Brindlecove.${secret}${example}`
      );
    }
    if (fix) {
      return [`${told}${used}${example} To put it right, run this, then restart Brindlecove:`, commandNode(fix)];
    }
    return `${told} Fix it, then restart Brindlecove.${used}${example}`;
  }
  const where = reported?.settingsFile ?? "the .env file Brindlecove reads";
  return `To set it up, add ${what} to ${where}, then restart Brindlecove.${secret}${example}`;
}

// A card whose sign-in is kept in a locked keyring: nothing can be read, stored or removed until
// it is unlocked, so it offers nothing; the page reads every card again once it is.
const LOCKED_STATE = { text: "The keyring is locked", tone: "warning", actions: [] };
const LOCKED_ADVICE =
  `Whether this account is signed in cannot be read while the keyring that holds the sign-ins is locked. ` +
  `${UNLOCK_KEYRING} The card reads it again once the keyring is unlocked.`;

// Whether the keyring that holds the sign-ins is locked, as `read` (a read of a stored sign-in,
// which the health does not report the failure of) answers.
async function keyringLocked(read) {
  try {
    await read();
    return false;
  } catch (error) {
    return isKeyringLocked(error);
  }
}

// While the keyring is locked, the page looks every few seconds, and whenever the window comes
// back into focus, whether it was unlocked (through `read`, the read of a card that found it
// locked); then every section reads again what it shows.
const UNLOCK_CHECK_MS = 3000;
let unlockWatch = null;

function watchForUnlock(read) {
  if (unlockWatch) {
    unlockWatch.read = read;
    return;
  }
  let checking = false;
  const check = async () => {
    if (checking || !unlockWatch) {
      return;
    }
    checking = true;
    try {
      if (!(await keyringLocked(unlockWatch.read)) && unlockWatch) {
        clearInterval(unlockWatch.timer);
        window.removeEventListener("focus", check);
        unlockWatch = null;
        dataChanged();
        refreshCloudBadge();
      }
    } finally {
      checking = false;
    }
  };
  unlockWatch = { read, timer: setInterval(check, UNLOCK_CHECK_MS) };
  window.addEventListener("focus", check);
  refreshCloudBadge();
}

// The keyring may also be locked while the window is open (a screen lock locks it, or a person
// does): as often as an unlock is looked for, each card that shows a stored sign-in asks its
// health again, which reads the keyring, and a card whose state moved reads again.
let lockWatch = null;

function watchForLock() {
  lockWatch ??= setInterval(() => {
    if (!unlockWatch) {
      for (const card of cards.values()) {
        card.recheck();
      }
    }
  }, UNLOCK_CHECK_MS);
}

// Earlier versions of the page kept what a connector said of its settings; nothing reads it now.
function forgetKeptSettings() {
  try {
    for (const key of Object.keys(localStorage)) {
      if (key.startsWith("brindlecove.missingSettings.")) {
        localStorage.removeItem(key);
      }
    }
  } catch {
    // No storage for the page: nothing was kept either.
  }
}

// The states in which a sign-in is stored, so that what needs one (reading again, checking or
// renewing it, removing it) can work. A signed-out card keeps its cached data, not these.
const SIGNED_IN_STATES = new Set([
  "connected",
  "synced",
  "partial_sync",
  "connecting",
  "syncing",
  "reauthentication_required",
  "permission_required",
  "rate_limited",
  "temporarily_unavailable",
  "error",
]);

function providerIcon(id, name) {
  return h("span", { class: `provider-icon provider-${id}`, "aria-hidden": "true" }, (name ?? id).charAt(0));
}

// One card: the connector's state in words, the actions that apply, its snapshot and views.
// `manifest` is a connector_list entry; a provider outside the list (the Facebook profile) has
// a manifest made here and drives its own commands.
function connectorCard(manifest, { framework = true } = {}) {
  const id = manifest.id;
  const provider = PROVIDERS[id];
  // The state line is read out when it changes (politely, after what is being said), as the
  // eyes see it change: each change says the line anew (`sayAgain`). It takes the focus when the
  // button that had it goes.
  const state = h("div", { class: "state", "data-state": "muted", "aria-live": "polite", tabindex: "-1" });
  const stateText = h("span", { class: "state-text" }, "Checking…");
  // Read out whole when part of it changes: the wait of a sign-in as it ends, say.
  const detail = h("span", { class: "state-detail", "aria-atomic": "true" });
  sayInto(state, stateText, detail);
  // What to do about missing settings, or about a keyring that is locked.
  const settingsAdviceLine = h("small", { class: "hint settings-advice" });
  const actions = h("div", { class: "actions" });
  const line = messageLine();
  const snapshotArea = h("div", { class: "snapshot-area" });
  const extraArea = h("div", { class: "extra-area" });
  let current = null;
  let shownState = null;
  // Whether the provider's views were drawn for a stored sign-in; null before they are drawn.
  let viewsSignedIn = null;
  // Whether the card last found its sign-in kept in a locked keyring.
  let shownLocked = false;

  const card = h(
    "article",
    { class: "card", "data-connector": id, "aria-label": manifest.displayName },
    h(
      "header",
      { class: "card-head" },
      providerIcon(id, manifest.displayName),
      h("div", { class: "card-title" }, h("h3", {}, manifest.displayName), state, settingsAdviceLine),
      actions,
    ),
    line.node,
    manifest.description ? h("p", { class: "hint description" }, manifest.description) : null,
    snapshotArea,
    extraArea,
  );

  // The provider's own views, offering what needs a sign-in only while one is stored (drawn
  // again when that changes).
  function showExtra(signedIn) {
    if (!provider?.extra) {
      return;
    }
    const redraw = !provider.alwaysExtra && viewsSignedIn !== null && viewsSignedIn !== signedIn;
    if (!extraArea.hasChildNodes() || redraw) {
      clear(extraArea);
      provider.extra(extraArea, { id, card: api, snapshot: () => current, signedIn });
      viewsSignedIn = signedIn;
    }
  }

  // The account tools all need a stored sign-in: offered only while there is one.
  function showTools(signedIn) {
    const tools = card.querySelector(".account-tools");
    if (!signedIn) {
      tools?.remove();
    } else if (provider && !tools) {
      card.append(accountTools(id, provider, (s) => refresh({ snapshot: s })));
    }
  }

  async function showSnapshot(snapshot, signedIn) {
    if (snapshot && snapshot === current && snapshotArea.hasChildNodes()) {
      showExtra(signedIn);
      return;
    }
    current = snapshot ?? null;
    if (!current) {
      clear(snapshotArea);
      // The provider's views of the cached data go with it.
      if (!provider?.alwaysExtra) {
        clear(extraArea);
      }
      return;
    }
    clear(snapshotArea, renderSnapshot(id, current));
    showExtra(signedIn);
  }

  // A sign-in waits for the browser. Through Brindlecove Cloud the person can give up on it; one
  // against this computer's own callback has no cancel: it ends when the person finishes or
  // refuses it on the provider's page, or by itself when its wait has passed. One sign-in waits
  // at a time (the program refuses a second, and a sign-in while the keyring is locked).
  async function connect() {
    if (waitingSignIn) {
      throw new Error(signInWaits(waitingSignIn, manifest.displayName));
    }
    const browserRoad = Boolean(provider?.browserSignIn);
    const mine = {
      name: manifest.displayName,
      browserRoad,
      ends: Date.now() + BROWSER_SIGN_IN_WAIT_SECONDS * 1000,
    };
    waitingSignIn = mine;
    const stopWaiting = browserRoad ? waitForBrowser(detail, provider.browserSignIn) : waitForBroker(detail);
    try {
      const answer = framework ? await call("connector_connect", { connectorId: id }) : await call(provider.login);
      if (!browserRoad) {
        // Brindlecove Cloud handed over the sign-in: it has accepted the session.
        cloudSessionAnswered();
      }
      return answer;
    } catch (error) {
      stopWaiting();
      if (error?.kind === "NotConfigured" || error?.kind === "ConfigMissing") {
        // The card asks the program again and shows what its settings report says.
        await refresh({ snapshot: current });
        if (shownState === "not_configured") {
          throw new Shown();
        }
        throw error;
      }
      // A brokered sign-in that failed without words of its own, not cancelled or run out, may
      // come of signing in without Brindlecove Cloud; a sign-in in the browser does not use it.
      if (
        !browserRoad &&
        error?.kind !== "Cancelled" &&
        !readError(error) &&
        !(await call("oauth_broker_available").catch(() => true))
      ) {
        throw problem(errorText(error), "no-cloud-session", { label: "Sign in to Brindlecove Cloud", go: () => showTab("cloud") });
      }
      // A sign-in this page did not start (another window's) still waits.
      if (SIGN_IN_IN_PROGRESS.test(errorText(error))) {
        throw new Error(
          `Another sign-in is still waiting in the browser: finish or refuse it there, or let it end by itself. Then connect ${manifest.displayName} again.`,
        );
      }
      throw error;
    } finally {
      stopWaiting();
      if (waitingSignIn === mine) {
        waitingSignIn = null;
      }
    }
  }

  const ACTIONS = {
    connect: ["Connect", "Connecting…", "primary"],
    reconnect: ["Reconnect", "Connecting…", "primary"],
    sync: ["Sync", "Syncing…", ""],
    check: ["Check", "Checking…", ""],
  };

  function button(kind) {
    if (kind === "disconnect") {
      return confirmButton(
        "Disconnect",
        "Press again to disconnect",
        "Disconnecting…",
        () => (framework ? call("connector_disconnect", { connectorId: id }) : call(provider.disconnect)),
        line,
        {
          done: async () => {
            line.ok("Disconnected. Its data was removed from this computer.");
            clear(extraArea);
            card.querySelector(".account-tools")?.remove();
            await refresh({ snapshot: null });
          },
        },
      );
    }
    const [label, busy, style] = ACTIONS[kind];
    const run = {
      connect,
      reconnect: connect,
      sync: () => (framework ? call("connector_sync", { connectorId: id }) : call(provider.sync)),
      check: () => (framework ? call("connector_restore", { connectorId: id }) : call(provider.restore)),
    }[kind];
    return actionButton(label, busy, run, line, {
      kind: style,
      done: async (answer) => {
        if (framework && kind === "sync") {
          line.ok(syncSummary(answer ?? {}));
        } else if (framework && answer && typeof answer === "object" && "connected" in answer) {
          line.ok(answer.connected ? `Signed in${answer.label ? ` as ${answer.label}` : ""}.` : "No stored sign-in was found.");
        } else {
          line.ok(kind === "sync" ? "Synced." : "Connected.");
        }
        // The card reads its state again: an answer is shown only while it is what the
        // connector keeps, never one of a sign-in that was replaced while it ran.
        await refresh(framework ? {} : { answer });
      },
    });
  }

  // The actions that now apply. A button that had the focus hands it to the first of them (or to
  // the state line when none applies), so that a keyboard user stays on the card.
  function showActions(buttons) {
    const focused = actions.contains(document.activeElement);
    clear(actions, buttons);
    if (focused) {
      (actions.querySelector("button") ?? state).focus();
    }
  }

  // Reads the stored sign-in itself, as Check does: it fails while the keyring is locked.
  const readStoredSignIn = () =>
    framework ? call("connector_restore", { connectorId: id }) : call(provider.restore);

  // `snapshot`: undefined reads the cached one, null shows none, a value shows that value.
  // `answer`: what an action answered, shown instead of reading the cached one only when it is
  // that cache (written when the health says the last sync was); an answer of a sign-in that was
  // replaced meanwhile wrote no cache, so the cached one is read.
  async function refresh({ snapshot, answer } = {}) {
    if (manifest.enabled === false) {
      changeText(stateText, "Coming later");
      state.dataset.state = "muted";
      clear(actions);
      return;
    }
    let status = null;
    let health = null;
    let reported = null;
    let locked = false;
    try {
      if (framework) {
        [status, health] = await Promise.all([
          call("connector_status", { connectorId: id }),
          call("connector_health", { connectorId: id }),
        ]);
      } else {
        health = await call(provider.health);
        status = health?.connectionState;
      }
      if (snapshot === undefined) {
        // A cache written when the one shown was is the one shown: it is not read again.
        const cached = Boolean(health?.cacheState && health.cacheState !== "empty" && provider);
        const written = (shown) => Boolean(shown) && shown.cachedAtUnix === health.lastSuccessfulSyncUnix;
        snapshot = !cached
          ? null
          : written(answer)
            ? answer
            : written(current)
              ? current
              : await call(provider.snapshot);
      }
      if (health?.connectionState === "not_configured") {
        // The connector says which settings it misses, in the words its sign-in would answer.
        const said = await (framework
          ? call("connector_settings_problem", { connectorId: id })
          : call(provider.settingsProblem)
        ).catch(() => null);
        reported = settingsReport(said);
      }
      // A sign-in kept in a locked keyring cannot be read, which the health counts as none: the
      // card says the keyring is locked rather than that the account is signed out.
      locked = health?.connectionState === "disconnected" && (await keyringLocked(readStoredSignIn));
    } catch (error) {
      changeText(stateText, errorSentence(error));
      state.dataset.state = "warning";
      showActions([button("connect")]);
      return;
    }
    shownLocked = locked;
    const plain = locked ? LOCKED_STATE : plainState(status, health);
    const setUp = health?.connectionState !== "not_configured";
    const signedIn = SIGNED_IN_STATES.has(health?.connectionState ?? status);
    // A failure told of one state goes when the card moves to another.
    const shown = locked ? "keyring_locked" : (health?.connectionState ?? status);
    if (shownState !== null && shown !== shownState && line.node.classList.contains("error")) {
      line.clear();
    }
    shownState = shown;
    changeText(stateText, plain.text);
    state.dataset.state = plain.tone;
    // The settings the connector itself said it misses; the manifest's list when it said none.
    const keys = reported?.keys?.length ? reported.keys : (manifest.requiredConfigKeys ?? []);
    clear(settingsAdviceLine, !setUp ? settingsAdvice(keys, reported) : locked ? LOCKED_ADVICE : "");
    // While a sign-in waits, the card keeps saying so and keeps its busy button.
    if (!detail.dataset.waiting) {
      changeText(detail, !setUp && keys.length ? ` · needs ${keys.join(", ")} in its settings` : "");
      showActions(plain.actions.map(button));
    }
    if (locked) {
      watchForUnlock(readStoredSignIn);
    }
    await showSnapshot(snapshot, signedIn);
    if (provider?.alwaysExtra) {
      showExtra(signedIn);
    }
    showTools(signedIn);
  }

  // Asks the health again and draws nothing: the card reads again only when its state moved
  // (a keyring locked under the window reads as no sign-in). A card busy with an action or a
  // sign-in is left to it.
  let rechecking = false;
  async function recheck() {
    const busy = detail.dataset.waiting || card.querySelector('[aria-busy="true"]');
    if (rechecking || busy || !SIGNED_IN_STATES.has(shownState)) {
      return;
    }
    rechecking = true;
    try {
      const health = framework ? await call("connector_health", { connectorId: id }) : await call(provider.health);
      if (health?.connectionState && health.connectionState !== shownState) {
        await refresh();
      }
    } catch {
      // The next look, or the next read of the card, tells.
    } finally {
      rechecking = false;
    }
  }

  const api = { card, refresh, recheck, line, keyringLocked: () => shownLocked };
  cards.set(id, api);
  refresh();
  return card;
}

// Puts `text` in `node` of the state line when it differs, and says the line anew: a line read
// again unchanged is not read out again.
function changeText(node, text) {
  if (node.textContent !== text) {
    node.textContent = text;
    sayAgain(node);
  }
}

// How long a sign-in in the browser waits for the provider's page to come back, as the
// program's callback server waits.
const BROWSER_SIGN_IN_WAIT_SECONDS = 180;

// The sign-in that waits in the browser while one does: the card's name, its road and when a
// sign-in in the browser ends by itself. The program runs one sign-in at a time.
let waitingSignIn = null;
// The program's words for a sign-in refused because another one waits.
const SIGN_IN_IN_PROGRESS = /authorization flow is already in progress/;

// Why `name` cannot be connected while `waiting` waits, and how that one ends.
function signInWaits(waiting, name) {
  if (!waiting.browserRoad) {
    return `The ${waiting.name} sign-in is still waiting in the browser: finish it there, or cancel it on the ${waiting.name} card. Then connect ${name}.`;
  }
  const minutes = Math.max(1, Math.ceil((waiting.ends - Date.now()) / 60000));
  return `The ${waiting.name} sign-in is still waiting in the browser: finish or refuse it there; otherwise it ends by itself within ${minutes} min. Then connect ${name}.`;
}

// While a sign-in in the browser waits, `detail` says how it ends, with the time left; answers
// what stops saying it. The time left counts down for the eyes only: a screen reader hears the
// wait once as it starts ("3 minutes"), and once more as it ends. The digits are drawn by the
// style sheet from an attribute (`data-left`), so they are in no text that the line exposes.
function waitForBrowser(detail, site) {
  const ends = Date.now() + BROWSER_SIGN_IN_WAIT_SECONDS * 1000;
  const left = h("span", { class: "time-left", "aria-hidden": "true" });
  const minutes = Math.round(BROWSER_SIGN_IN_WAIT_SECONDS / 60);
  const spoken = h("span", { class: "time-left-spoken sr-only" }, `${minutes} minute${minutes === 1 ? "" : "s"}`);
  const tick = () => {
    const seconds = Math.max(0, Math.ceil((ends - Date.now()) / 1000));
    const minutes = Math.floor(seconds / 60);
    left.dataset.left =
      seconds === 0 ? "a moment" : minutes > 0 ? `${minutes} min ${seconds % 60} s` : `${seconds} s`;
    if (seconds === 0) {
      changeText(spoken, "a moment");
    }
  };
  tick();
  const timer = setInterval(tick, 1000);
  detail.replaceChildren(
    ` · waiting for the browser: sign in to ${site} there, or refuse; otherwise the sign-in ends by itself in `,
    left,
    spoken,
  );
  detail.dataset.waiting = "browser";
  sayAgain(detail);
  return () => {
    clearInterval(timer);
    stopSayingWaiting(detail);
  };
}

function stopSayingWaiting(detail) {
  if (detail.dataset.waiting) {
    detail.replaceChildren();
    delete detail.dataset.waiting;
    sayAgain(detail);
  }
}

// While a sign-in through Brindlecove Cloud waits, `detail` offers to give up on it.
function waitForBroker(detail) {
  const cancel = h(
    "button",
    {
      type: "button",
      class: "link",
      onclick: () => {
        detail.replaceChildren(" · cancelling the sign-in…");
        sayAgain(detail);
        call("oauth_broker_cancel").catch(() => {});
      },
    },
    "Cancel sign-in",
  );
  detail.replaceChildren(" · waiting for the browser: finish signing in on the page there. ", cancel);
  detail.dataset.waiting = "broker";
  sayAgain(detail);
  return () => stopSayingWaiting(detail);
}

function syncSummary(result) {
  // The count keys name their items in the plural ("recent_videos"): one is "1 recent video".
  const parts = Object.entries(result.countsByType ?? {}).map(([type, n]) => {
    const plural = words(type).toLowerCase();
    return `${numberFormat.format(n)} ${n === 1 && plural.endsWith("s") ? plural.slice(0, -1) : plural}`;
  });
  const base = result.partial ? "Partly synced" : "Synced";
  const warnings = (result.warnings ?? []).join(" ");
  return `${base}${parts.length ? `: ${parts.join(", ")}` : ""}.${warnings ? ` ${warnings}` : ""}`;
}

// The provider's own commands: read again, check or renew the sign-in, and hand the account to
// Brindlecove Cloud.
function accountTools(id, provider, show) {
  const line = messageLine();
  const cloudLine = messageLine();
  const tools = h(
    "details",
    { class: "account-tools" },
    h("summary", {}, "Account tools"),
    h(
      "div",
      { class: "actions" },
      actionButton("Read again now", "Reading…", () => call(provider.sync), line, {
        done: (snapshot) => {
          line.ok("Read again.");
          return show(snapshot);
        },
      }),
      actionButton("Check sign-in", "Checking…", () => call(provider.restore), line, {
        done: (snapshot) => {
          line.ok("The stored sign-in works.");
          return show(snapshot);
        },
      }),
      actionButton("Renew access now", "Renewing…", () => call(provider.renew), line, {
        done: () => line.ok("Access renewed."),
      }),
      actionButton("Sign in again", "Waiting for the browser…", () => call(provider.login), line, {
        done: (snapshot) => {
          line.ok("Signed in.");
          return show(snapshot);
        },
      }),
      confirmButton(
        "Remove sign-in",
        "Press again to remove",
        "Removing…",
        () => call(provider.disconnect),
        line,
        {
          done: () => {
            line.ok("Removed from this computer.");
            return cards.get(id)?.refresh({ snapshot: null });
          },
        },
      ),
    ),
    line.node,
    provider.cloud
      ? h(
          "div",
          { class: "actions" },
          actionButton(
            "Add to my Brindlecove workspace",
            "Adding…",
            async () => {
              const snapshot = await call(provider.snapshot);
              return addToWorkspace(id, provider, snapshot);
            },
            cloudLine,
            { done: (text) => cloudLine.ok(text) },
          ),
        )
      : null,
    cloudLine.node,
  );
  return tools;
}

// Registers the connected account in the cloud workspace with its sign-in; YouTube then checks
// the cloud's copy of the sign-in live.
async function addToWorkspace(id, provider, snapshot) {
  if (!snapshot) {
    throw "Sync the account first.";
  }
  const context = await cloud.context();
  const outcome = await call("cloud_upsert_account", {
    ...context,
    provider: provider.cloud.provider,
    providerAccountId: String(provider.cloud.accountId(snapshot) ?? ""),
    identityType: provider.cloud.identityType,
    displayName: String(provider.cloud.name(snapshot) ?? ""),
  });
  cloudSessionAnswered();
  if (id === "youtube" && outcome?.identityId) {
    const check = await call("youtube_reconnect_sync_to_cloud", {
      cloudApiUrl: context.cloudApiUrl,
      sessionToken: context.sessionToken,
      workspaceId: context.workspaceId,
      platformIdentityId: String(outcome.identityId),
    });
    const said = {
      healthy: " Brindlecove Cloud can use its sign-in.",
      reconnect_required: " Brindlecove Cloud cannot use its sign-in: reconnect YouTube in the web app.",
    }[check?.health];
    return `Added to your workspace.${said ?? ""}${check?.detail ? ` ${check.detail}` : ""}`;
  }
  return outcome?.uploaded === false ? "Added to your workspace; its sign-in was not uploaded." : "Added to your workspace.";
}

// ---------------------------------------------------------------------------------------------
// Accounts view

async function accountsView(root) {
  forgetKeptSettings();
  watchForLock();
  const list = h("div", { class: "cards", id: "connectors" });
  append(root, h("h2", {}, "Your accounts"), list);
  const view = {
    refresh: () => Promise.all([...cards.values()].map((card) => card.refresh())),
  };
  let manifests = [];
  try {
    manifests = await early("connector_list");
  } catch (error) {
    append(list, h("p", { class: "message error" }, `Your accounts cannot be shown: ${errorText(error)}`));
    return view;
  }
  if (manifests.length === 0) {
    append(list, h("p", { class: "empty" }, "No accounts can be connected in this build."));
  }
  for (const manifest of manifests) {
    append(list, connectorCard(manifest));
    if (manifest.id === "facebook") {
      append(list, connectorCard(facebookPersonalManifest(), { framework: false }));
    }
  }
  if (!manifests.some((m) => m.id === "facebook")) {
    append(list, connectorCard(facebookPersonalManifest(), { framework: false }));
  }
  return view;
}

function facebookPersonalManifest() {
  return {
    id: "facebook_personal",
    displayName: PROVIDERS.facebook_personal.title,
    description: PROVIDERS.facebook_personal.description,
    enabled: true,
  };
}

// Spotify for Artists: consent, session, harvested metrics and monthly listeners.

function spotifyArtistViews(area) {
  const line = messageLine();
  const identity = h("input", { type: "text", name: "identityId", value: remembered("s4aIdentity"), autocomplete: "off" });
  const artist = h("input", { type: "text", name: "artistId", value: remembered("spotifyArtistId"), autocomplete: "off" });
  const consent = h("input", { type: "checkbox", name: "consented" });
  const session = h("p", { class: "state", "data-state": "muted" }, "Not checked yet");
  const metrics = h("div", { class: "metrics" });
  const listeners = h("div", { class: "listeners" });
  identity.addEventListener("change", () => {
    remember("s4aIdentity", identity.value.trim());
    rememberIdentity(identity.value.trim());
  });
  artist.addEventListener("change", () => remember("spotifyArtistId", artist.value.trim()));
  const listenersLine = messageLine();
  const listenersField = field("Spotify artist ID", artist);
  const artistFindings = () => markEmptyFields(listenersField, [[artist, "Enter the artist's Spotify ID first."]]);
  artist.addEventListener("input", () => {
    if (artist.getAttribute("aria-invalid") === "true") {
      artistFindings();
    }
  });
  const identityId = () => {
    const value = identity.value.trim();
    if (!value) {
      throw "Enter your Spotify for Artists profile first.";
    }
    rememberIdentity(value);
    return value;
  };
  // Sign out is offered once there is a session to sign out of.
  const signOut = confirmButton(
    "Sign out of Spotify for Artists",
    "Press again to sign out",
    "Signing out…",
    () => call("spotify_artist_session_disconnect", { identityId: identityId() }),
    line,
    { done: () => showSession({ state: "notConnected" }) },
  );
  signOut.hidden = true;
  const showSession = (status) => {
    signOut.hidden = status?.state !== "connected" && status?.state !== "expired";
    const text = {
      connected: "Signed in to Spotify for Artists",
      expired: "Spotify for Artists sign-in expired — sign in again",
      notConnected: "Not signed in to Spotify for Artists",
    }[status?.state] ?? "Unknown";
    const since = status?.capturedAtIso ? ` · since ${formatDate(status.capturedAtIso, true)}` : "";
    session.textContent = text + since;
    session.dataset.state = status?.state === "connected" ? "good" : status?.state === "expired" ? "warning" : "muted";
  };
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "spotify-artists" },
      h("h4", {}, "Spotify for Artists"),
      field("Your Spotify for Artists profile", identity, "The name Brindlecove keeps this artist session under."),
      h(
        "label",
        { class: "check" },
        consent,
        " I agree that Brindlecove opens Spotify for Artists in its own window and keeps that session on this computer.",
      ),
      session,
      h(
        "div",
        { class: "actions" },
        actionButton(
          "Sign in to Spotify for Artists",
          "Waiting for the sign-in window…",
          () => {
            if (!consent.checked) {
              throw "Tick the consent box first.";
            }
            return call("spotify_artist_session_login", { identityId: identityId(), consented: true });
          },
          line,
          { kind: "primary", done: showSession },
        ),
        actionButton("Check session", "Checking…", () => call("spotify_artist_session_status", { identityId: identityId() }), line, {
          done: showSession,
        }),
        actionButton(
          "Read my figures",
          "Reading…",
          () => call("spotify_artist_harvest", { identityId: identityId(), manualRefresh: true }),
          line,
          { done: (result) => clear(metrics, renderHarvest(result)) },
        ),
        actionButton(
          "Record page shapes for support",
          "Recording…",
          () => call("spotify_artist_capture_shapes", { identityId: identityId() }),
          line,
          {
            done: (outcome) => {
              const entries = numberFormat.format(outcome?.entriesCaptured ?? 0);
              line.ok(`Recorded ${entries} entries in ${outcome?.filePath ?? "a file"}.`);
            },
          },
        ),
        signOut,
      ),
      line.node,
      metrics,
      h("h5", {}, "Monthly listeners"),
      listenersField,
      actionButton(
        "Read monthly listeners",
        "Reading…",
        () => {
          // An empty ID is said by its field; a failed read beside this button.
          if (artistFindings().length > 0) {
            throw new Shown();
          }
          return call("spotify_read_monthly_listeners", { artistId: artist.value.trim(), manualRefresh: true });
        },
        listenersLine,
        {
          done: (reading) =>
            clear(
              listeners,
              h(
                "p",
                {},
                h("strong", { class: "count-value" }, formatCount(reading?.monthlyListeners) ?? "—"),
                " monthly listeners",
                reading?.worldRank ? ` · world rank ${numberFormat.format(reading.worldRank)}` : "",
                formatDate(reading?.readAtIso, true) ? ` · read ${formatDate(reading.readAtIso, true)}` : "",
              ),
            ),
        },
      ),
      listenersLine.node,
      listeners,
    ),
  );
  // A profile used before: its session's state, read from this computer without a window.
  if (identity.value.trim()) {
    call("spotify_artist_session_status", { identityId: identity.value.trim() })
      .then(showSession)
      .catch(() => {});
  }
}

function renderHarvest(result) {
  const rows = result?.metrics ?? [];
  return h(
    "div",
    {},
    h(
      "dl",
      { class: "facts" },
      rows.map((m) => [
        h("dt", {}, words(m.key)),
        h(
          "dd",
          {},
          m.resolved
            ? typeof m.value === "number"
              ? numberFormat.format(m.value)
              : Array.isArray(m.value)
                ? m.value.map((v) => (typeof v === "object" && v !== null ? first(v, "name", "title", "label") ?? "" : String(v))).join(", ")
                : typeof m.value === "object" && m.value !== null
                  ? Object.entries(m.value)
                      .filter(([, v]) => typeof v !== "object")
                      .map(([k, v]) => `${words(k)}: ${v}`)
                      .join(" · ")
                  : String(m.value ?? "—")
            : h("span", { class: "hint" }, m.reason ?? "Not read"),
        ),
      ]),
    ),
    result?.capturedAtIso ? h("p", { class: "hint" }, `Read ${formatDate(result.capturedAtIso, true)}`) : null,
  );
}

function rememberIdentity(id) {
  if (!id) {
    return;
  }
  const known = knownIdentities();
  if (!known.includes(id)) {
    remember("s4aIdentities", JSON.stringify([...known, id]));
  }
}

function knownIdentities() {
  try {
    const list = JSON.parse(remembered("s4aIdentities", "[]"));
    return Array.isArray(list) ? list.filter((v) => typeof v === "string") : [];
  } catch {
    return [];
  }
}
